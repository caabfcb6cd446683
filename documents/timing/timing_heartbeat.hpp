#pragma once

// The heartbeat of a task-timing log: while the turn runs, a "heartbeat"
// line every period lists the stages still open, so a log cut short by a
// hang or a kill still shows what the turn was doing.
//
// The loop runs on its own detached thread, started when the log opens. It
// holds the log only weakly and ends on the stop message that finishing the
// turn sends, when the log's stop sender is dropped, or when the log is gone.

#include "common/concurrency/channel.hpp"
#include "documents/timing/task_timing.hpp"
#include "documents/timing/timing_clock.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

namespace tarvo::documents {

// One entry of a heartbeat's "active_stages": elapsed_ms, round, span_id,
// stage and tool (null when the stage has none).
nlohmann::json heartbeat_event_json(uint64_t span_id, const OpenStage& stage,
                                    std::chrono::steady_clock::time_point now);

// Waits one period at a time on `stop` (each period from the start of its
// own wait) and writes a heartbeat after each time-out, unless the log's
// lock is unusable or the log is finished.
void task_timing_heartbeat_loop(common::Receiver<HeartbeatStop> stop, std::weak_ptr<TaskTimingLog> log,
                                std::shared_ptr<TimingClock> clock, std::chrono::nanoseconds period);

// Starts the loop on a detached thread named "tarvo-task-timing". False when
// the thread could not be started; the log then runs without heartbeats.
bool start_task_timing_heartbeat(common::Receiver<HeartbeatStop> stop, std::weak_ptr<TaskTimingLog> log,
                                 std::shared_ptr<TimingClock> clock, std::chrono::nanoseconds period);

}  // namespace tarvo::documents
