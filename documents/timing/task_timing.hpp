#pragma once

// The task-timing log of one chat turn: where the time of the turn went.
//
// Each turn gets a folder <logs>/<trace id>/ holding `events.jsonl`, one
// compact JSON line per event (turn start and context, stage starts and ends,
// marks, heartbeats, turn end), and, once the turn is over, `summary.json`.
// The log is a diagnostic record and never stops the turn: a folder or line
// that cannot be written is reported once in the program log and the turn
// carries on.
//
// Code deep inside a turn times its work without a log argument: the thread's
// current log (set by the turn, adopted by worker threads) receives its stages
// and marks.
//
//   auto handle = task_timing_open(logs_folder, "chat", conversation_id, model);
//   auto scope = task_timing_set_current(handle.log());
//   task_timing_set_round(1);
//   {
//     auto stage = task_timing_stage("http.wait_headers", {{"attempt", 1}});
//     TRY(send());                        // an early return ends it "interrupted"
//     stage.finish("ok", {{"request_id", id}});
//   }
//   task_timing_mark("model.first_text_delta", {{"chars", 12}});
//   handle.finish("ok");                  // turn.end, summary.json, diagnostics
//
// Every JSON object of the log is an nlohmann::json, whose members come out in
// ascending key order.

#include "common/concurrency/channel.hpp"
#include "common/concurrency/poison_mutex.hpp"
#include "documents/timing/timing_clock.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvo::documents {

inline constexpr int kTaskTimingSchemaVersion = 1;
inline constexpr std::chrono::seconds kHeartbeatPeriod{5};
// Backend request ids kept per log for the diagnostics.
inline constexpr std::size_t kMaxTimingRequestIds = 128;

inline constexpr std::string_view kEventsFileName = "events.jsonl";
inline constexpr std::string_view kSummaryFileName = "summary.json";
inline constexpr std::string_view kHeartbeatThreadName = "tarvo-task-timing";

// Stage names and outcomes the log itself gives a meaning to.
inline constexpr std::string_view kStageToolExecute = "tool.execute";
inline constexpr std::string_view kStageModelRequest = "model.request";
inline constexpr std::string_view kOutcomeOk = "ok";
inline constexpr std::string_view kOutcomeInterrupted = "interrupted";
inline constexpr std::string_view kOutcomeAborted = "aborted";

// Receives the diagnostics of every finished turn.
using DiagnosticsSink = std::function<void(nlohmann::json)>;

struct TaskTimingOptions {
  // Null: the machine's clocks.
  std::shared_ptr<TimingClock> clock;
  // Time between the start of one heartbeat wait and the heartbeat.
  std::chrono::nanoseconds heartbeat_period = kHeartbeatPeriod;
  // Null: account::submit_turn_diagnostics, the backend uploader.
  DiagnosticsSink submit_diagnostics;
};

// events.jsonl, open for writing; closed with the log.
class EventsFile {
 public:
  // Takes ownership of an open, writable descriptor.
  explicit EventsFile(int fd) : fd_(fd) {}
  EventsFile(EventsFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  EventsFile& operator=(EventsFile&& other) noexcept;
  EventsFile(const EventsFile&) = delete;
  EventsFile& operator=(const EventsFile&) = delete;
  ~EventsFile();

  // Creates the file; fails when it already exists. The error is the
  // system's text.
  static tl::expected<EventsFile, std::string> create_new(const std::filesystem::path& path);

  // All of `bytes` in as many writes as it takes; no buffering layer.
  tl::expected<void, std::string> write_all(std::string_view bytes);

 private:
  int fd_ = -1;
};

// A stage that has started and not yet ended.
struct OpenStage {
  std::string stage;
  std::optional<std::string> tool;  // the start metadata's "tool" when a string
  std::chrono::steady_clock::time_point start;
  uint64_t round = 0;
};

struct StageStats {
  uint64_t count = 0;
  uint64_t total_ms = 0;
  uint64_t max_ms = 0;
  uint64_t non_ok_count = 0;
};

// Everything of a log that changes, behind the log's one lock.
struct TaskTimingState {
  std::optional<EventsFile> events_file;
  std::optional<common::Sender<HeartbeatStop>> heartbeat_stop;
  std::vector<nlohmann::json> model_requests;  // one per ended "model.request"
  std::vector<std::string> request_ids;        // distinct, first seen first
  std::optional<std::filesystem::path> folder;
  nlohmann::json context = nlohmann::json::object();
  std::unordered_map<uint64_t, OpenStage> open_stages;
  uint64_t event_count = 0;  // lines attempted; the seq of the last one
  uint64_t span_counter = 0;
  std::map<std::string, StageStats> stage_stats;
  std::map<std::string, StageStats> tool_stats;
  bool finished = false;
  bool write_failed = false;
};

// One per turn, shared between the threads that time work of the turn. The
// heartbeat thread holds it only weakly.
class TaskTimingLog {
 public:
  TaskTimingLog(std::string trace_id, std::chrono::steady_clock::time_point start, uint64_t started_at_ms,
                std::shared_ptr<TimingClock> clock, DiagnosticsSink submit_diagnostics);

  const std::string trace_id;
  const std::chrono::steady_clock::time_point start;
  const uint64_t started_at_ms;
  const std::shared_ptr<TimingClock> clock;
  const DiagnosticsSink submit_diagnostics;

  // Poisoned when a holder failed; writers then skip their event.
  common::PoisonMutex<TaskTimingState> state;
};

// What opening gives the owner of the turn. Dropping it unfinished finishes
// the turn with the outcome "aborted".
class TaskTimingHandle {
 public:
  explicit TaskTimingHandle(std::shared_ptr<TaskTimingLog> log) : log_(std::move(log)) {}
  TaskTimingHandle(TaskTimingHandle&& other) noexcept
      : log_(std::move(other.log_)), finished_(std::exchange(other.finished_, true)) {}
  TaskTimingHandle& operator=(TaskTimingHandle&& other) noexcept;
  TaskTimingHandle(const TaskTimingHandle&) = delete;
  TaskTimingHandle& operator=(const TaskTimingHandle&) = delete;
  ~TaskTimingHandle();

  const std::shared_ptr<TaskTimingLog>& log() const { return log_; }
  bool finished() const { return finished_; }

  // task_timing_finish_turn, then marks the handle finished.
  void finish(std::string_view outcome);
  // The same, with summary.json written by `write_later` (given the write),
  // so that a reply need not wait for it; everything it holds is fixed now.
  void finish(std::string_view outcome, const std::function<void(std::function<void()>)>& write_later);

 private:
  std::shared_ptr<TaskTimingLog> log_;
  bool finished_ = false;
};

// Returned by every stage start; ends its stage at most once. Dropping it
// unfinished ends the stage "interrupted" with details {}. An empty guard
// (no current log, or a finished log) writes nothing at all.
class StageGuard {
 public:
  StageGuard() = default;
  StageGuard(std::shared_ptr<TaskTimingLog> log, uint64_t span_id) : log_(std::move(log)), span_id_(span_id) {}
  StageGuard(StageGuard&& other) noexcept
      : log_(std::move(other.log_)), span_id_(other.span_id_), finished_(std::exchange(other.finished_, true)) {}
  StageGuard& operator=(StageGuard&& other) noexcept;
  StageGuard(const StageGuard&) = delete;
  StageGuard& operator=(const StageGuard&) = delete;
  ~StageGuard();

  // Outcome "ok", details {}.
  void finish_ok();
  // Ends the stage the first time; later calls only drop the details.
  void finish(std::string_view outcome, nlohmann::json details);

  bool empty() const { return log_ == nullptr; }
  uint64_t span_id() const { return span_id_; }

 private:
  std::shared_ptr<TaskTimingLog> log_;
  uint64_t span_id_ = 0;
  bool finished_ = false;
};

// Restores the thread's previous current log and round when it goes out of
// scope. Must end on the thread that made it.
class TaskTimingScope {
 public:
  TaskTimingScope(std::shared_ptr<TaskTimingLog> previous_log, uint64_t previous_round)
      : previous_log_(std::move(previous_log)), previous_round_(previous_round) {}
  TaskTimingScope(TaskTimingScope&& other) noexcept
      : previous_log_(std::move(other.previous_log_)),
        previous_round_(other.previous_round_),
        active_(std::exchange(other.active_, false)) {}
  TaskTimingScope& operator=(TaskTimingScope&&) = delete;
  TaskTimingScope(const TaskTimingScope&) = delete;
  TaskTimingScope& operator=(const TaskTimingScope&) = delete;
  ~TaskTimingScope();

 private:
  std::shared_ptr<TaskTimingLog> previous_log_;
  uint64_t previous_round_ = 0;
  bool active_ = true;
};

// ---- the log ----

// Opens the turn's log; never fails. With a logs folder, creates
// <logs>/<trace id>/events.jsonl and starts the heartbeat thread; when that
// cannot be done (or without a folder) the log runs without a file. The
// first line is always "turn.start".
TaskTimingHandle task_timing_open(const std::optional<std::filesystem::path>& logs_folder, std::string_view source,
                                  std::optional<int64_t> conversation_id, std::optional<std::string> model,
                                  TaskTimingOptions options = {});

// Records the conversation and model once they are known ("turn.context").
void task_timing_turn_context(TaskTimingLog& log, int64_t conversation_id, std::string_view model, bool streaming);

// The turn's folder; absent when it or its events file could not be made.
std::optional<std::filesystem::path> task_timing_folder(TaskTimingLog& log);

// Builds and appends one line; the caller holds the log's lock (`state`).
void task_timing_write_event(TaskTimingLog& log, TaskTimingState& state, std::string_view event,
                             const nlohmann::json& data);

// The same, taking the lock; nothing when the log is finished or its lock
// unusable.
void task_timing_event(TaskTimingLog& log, std::string_view event, const nlohmann::json& data);

// Ends the turn once: closes the open stages "interrupted", writes
// "turn.end", stops the heartbeat, hands the diagnostics over and writes
// summary.json, in place or through `write_later` when one is given. A
// second call does nothing.
void task_timing_finish_turn(TaskTimingLog& log, std::string_view outcome,
                             const std::function<void(std::function<void()>)>& write_later = {});

// ---- the thread's current log ----

// Makes `log` the thread's current log with round 0 until the returned scope
// ends.
[[nodiscard]] TaskTimingScope task_timing_set_current(std::shared_ptr<TaskTimingLog> log);

// Sets the thread's round; nothing when the thread has no current log.
void task_timing_set_round(uint64_t round);

// What a worker thread needs to adopt the turn's log.
std::shared_ptr<TaskTimingLog> task_timing_current_log();
uint64_t task_timing_current_round();

// ---- stages and marks ----

// Starts a stage on the thread's current log, in the thread's round; an
// empty guard without a current log.
[[nodiscard]] StageGuard task_timing_stage(std::string_view stage, nlohmann::json metadata);

// Starts a stage on a given log; an empty guard when the log is finished or
// its lock unusable.
[[nodiscard]] StageGuard task_timing_stage_start(const std::shared_ptr<TaskTimingLog>& log, std::string_view stage,
                                                 uint64_t round, nlohmann::json metadata);

// Ends the stage `span_id`; nothing when it is not open.
void task_timing_stage_end(TaskTimingLog& log, uint64_t span_id, std::string_view outcome,
                           const nlohmann::json& details);

// Ends the guard kept under `key`, if any, with "ok" and removes it (the
// per-call "tool.wait_dispatch" stages).
template <class GuardMap, class Key>
void end_timing_stage_ok(GuardMap& guards, const Key& key) {
  auto found = guards.find(key);
  if (found == guards.end()) return;
  StageGuard guard = std::move(found->second);
  guards.erase(found);
  guard.finish_ok();
}

// A one-off event on the thread's current log; nothing without one.
void task_timing_mark(std::string_view event, const nlohmann::json& data);

// Records a stored chat message of the roles "user" and "assistant".
void task_timing_message_persisted(std::string_view role, int64_t message_id);

// Whole milliseconds since the start of the thread's current log, or since
// `fallback_start` when the thread has none.
uint64_t turn_elapsed(std::chrono::steady_clock::time_point fallback_start);

// A request id the log collects: exactly 36 ASCII hex digits or "-".
bool is_timing_request_id(std::string_view text);

}  // namespace tarvo::documents
