/*
 * Supplies the real clocks behind a timing log and turns time points into the unsigned
 * milliseconds its lines carry, with negative spans becoming 0.
 */
#include "documents/timing/timing_clock.hpp"

namespace tarvo::documents {
namespace {

class SystemTimingClock final : public TimingClock {
 public:
  std::chrono::steady_clock::time_point monotonic_now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall_now() override { return std::chrono::system_clock::now(); }

  HeartbeatWake wait_until(common::Receiver<HeartbeatStop>& stop,
                           std::chrono::steady_clock::time_point deadline) override {
    // Every status other than a timeout counts as a stop, so a closed channel ends the heartbeat
    // too.
    return stop.recv_until(deadline).status == common::RecvStatus::Timeout ? HeartbeatWake::kDeadline
                                                                           : HeartbeatWake::kStopped;
  }
};

}  // namespace

std::shared_ptr<TimingClock> system_timing_clock() {
  // Created on first use, which the language makes thread-safe for a local static.
  static const auto clock = std::make_shared<SystemTimingClock>();
  return clock;
}

uint64_t elapsed_ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  // Tested before the cast, which would turn a negative count into a huge unsigned one. A span of
  // 1,999,999 ns gives 1.
  if (to <= from) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

uint64_t wall_ms(std::chrono::system_clock::time_point time) {
  const auto since_epoch = time.time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace tarvo::documents
