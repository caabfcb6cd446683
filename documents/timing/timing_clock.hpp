#pragma once

// The clocks of a task-timing log, and the wait of its heartbeat.
//
// A log reads two clocks: the monotonic one measures every elapsed time and
// duration, the wall clock stamps lines and the summary. Both sit behind this
// interface so that tests can hold a stage for "six seconds" without waiting
// six seconds: the heartbeat waits through the same object, so a test clock
// decides when a period has passed.

#include "common/concurrency/channel.hpp"

#include <chrono>
#include <cstdint>
#include <memory>

namespace tarvo::documents {

// The one message of the heartbeat's stop channel.
struct HeartbeatStop {};

enum class HeartbeatWake {
  kDeadline,  // the period passed: time for a heartbeat
  kStopped,   // a stop message arrived, or every sender is gone
};

class TimingClock {
 public:
  virtual ~TimingClock() = default;

  virtual std::chrono::steady_clock::time_point monotonic_now() = 0;
  virtual std::chrono::system_clock::time_point wall_now() = 0;

  // Waits on `stop` until this clock's monotonic time reaches `deadline`.
  virtual HeartbeatWake wait_until(common::Receiver<HeartbeatStop>& stop,
                                   std::chrono::steady_clock::time_point deadline) = 0;
};

// The machine's steady and system clocks; one shared object.
std::shared_ptr<TimingClock> system_timing_clock();

// Whole milliseconds from `from` to `to`: seconds times 1000 plus nanoseconds
// divided by 1,000,000, rounded down; 0 when `to` is earlier.
uint64_t elapsed_ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to);

// Milliseconds since the Unix epoch; 0 for a time before it.
uint64_t wall_ms(std::chrono::system_clock::time_point time);

}  // namespace tarvo::documents
