/*
 * Appends a snapshot of the open stages to a timing log at a steady interval until told to stop.
 * The starter moves the stop receiver, the weak log reference and the clock into a detached
 * thread, whose loop alternates between waiting on the receiver and writing one event.
 */
#include "documents/timing/timing_heartbeat.hpp"

#include "common/concurrency/thread.hpp"

#include <string>
#include <utility>

namespace tarvo::documents {

nlohmann::json heartbeat_event_json(uint64_t span_id, const OpenStage& stage,
                                    std::chrono::steady_clock::time_point now) {
  nlohmann::json entry = nlohmann::json::object();
  entry["elapsed_ms"] = elapsed_ms(stage.start, now);
  entry["round"] = stage.round;
  entry["span_id"] = span_id;
  entry["stage"] = stage.stage;
  entry["tool"] = stage.tool ? nlohmann::json(*stage.tool) : nlohmann::json(nullptr);
  return entry;
}

namespace {

void write_heartbeat(TaskTimingLog& log) {
  // The guard covers both the finished check and the write, so code that sets the flag under this
  // lock cannot slip in between.
  auto guard = log.state.lock();
  if (!guard) return;
  TaskTimingState& state = **guard;
  if (state.finished) return;
  // One clock reading serves every stage, so the elapsed times within an event can be compared.
  const auto now = log.clock->monotonic_now();
  nlohmann::json active = nlohmann::json::array();
  for (const auto& [span_id, stage] : state.open_stages) active.push_back(heartbeat_event_json(span_id, stage, now));
  nlohmann::json data = nlohmann::json::object();
  data["active_stages"] = std::move(active);
  task_timing_write_event(log, state, "heartbeat", data);
}

}  // namespace

void task_timing_heartbeat_loop(common::Receiver<HeartbeatStop> stop, std::weak_ptr<TaskTimingLog> log,
                                std::shared_ptr<TimingClock> clock, std::chrono::nanoseconds period) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    const auto now = clock->monotonic_now();
    // Comparing against max minus the period avoids overflowing now + period. With nanosecond
    // ticks and a period of nanoseconds::max(), the right side is the epoch, so any later now
    // takes this branch.
    if (now > Clock::time_point::max() - std::chrono::duration_cast<Clock::duration>(period)) {
      // No deadline can be formed: wait for the end of the turn instead.
      stop.recv();
      return;
    }
    if (clock->wait_until(stop, now + period) == HeartbeatWake::kStopped) return;
    // The strong reference lives for one pass of the loop and is dropped before the next wait;
    // held longer, it would keep the log alive.
    const auto strong = log.lock();
    if (!strong) return;
    write_heartbeat(*strong);
  }
}

bool start_task_timing_heartbeat(common::Receiver<HeartbeatStop> stop, std::weak_ptr<TaskTimingLog> log,
                                 std::shared_ptr<TimingClock> clock, std::chrono::nanoseconds period) {
  // The thread body must be copyable, the receiver is not.
  auto receiver = std::make_shared<common::Receiver<HeartbeatStop>>(std::move(stop));
  auto thread = common::spawn_thread(
      std::string(kHeartbeatThreadName), 0,
      [receiver, log = std::move(log), clock = std::move(clock), period](std::stop_token) mutable {
        // Moving out of the captures leaves them spent, so this body can run only once.
        task_timing_heartbeat_loop(std::move(*receiver), std::move(log), std::move(clock), period);
      });
  if (!thread) return false;
  thread->detach();
  return true;
}

}  // namespace tarvo::documents
