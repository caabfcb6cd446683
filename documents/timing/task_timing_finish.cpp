// The end of a turn's task-timing log: the last line, the diagnostics handed
// to the backend uploader, and summary.json.

#include "common/files/atomic_file.hpp"
#include "common/json/json_writer.hpp"
#include "common/logging/logging.hpp"
#include "documents/timing/task_timing.hpp"

#include <algorithm>
#include <utility>

namespace tarvo::documents {
namespace {

// The name under which this file's warning and info lines go to the program log.
constexpr std::string_view kLogTarget = "tarvo::assistant::task_timing";
constexpr std::string_view kSummaryNote =
    "Stage durations are inclusive; nested stages overlap and must not be summed as wall time.";

// Bounds of the diagnostics payload, which the backend stores per turn.
constexpr uint64_t kDiagnosticsMaxDurationMs = 604'800'000;  // 7 days
constexpr uint64_t kDiagnosticsMaxToolCount = 100'000;
// Further tools are left out of the payload, though summary.json still lists them.
constexpr std::size_t kDiagnosticsMaxTools = 128;

// Builds one object per map entry, in ascending name order. The array is made explicitly, so an
// empty map gives [] and not null. `name_key` is "stage" or "tool", which lets both summary lists
// share this code.
nlohmann::json stats_entries(const std::map<std::string, StageStats>& stats, std::string_view name_key) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& [name, entry] : stats) {
    nlohmann::json object = nlohmann::json::object();
    object["count"] = entry.count;
    object["max_ms"] = entry.max_ms;
    object["non_ok_count"] = entry.non_ok_count;
    object[std::string(name_key)] = name;
    object["total_ms"] = entry.total_ms;
    entries.push_back(std::move(object));
  }
  return entries;
}

// Reads `state`, so the caller must hold the log's lock. `tool_stats` is ordered by name, so
// beyond the limit the alphabetically first tools are kept, not the slowest.
nlohmann::json diagnostics_payload(const TaskTimingLog& log, const TaskTimingState& state, std::string_view outcome,
                                   uint64_t duration_ms) {
  nlohmann::json tools = nlohmann::json::array();
  for (const auto& [name, entry] : state.tool_stats) {
    if (tools.size() == kDiagnosticsMaxTools) break;
    nlohmann::json tool = nlohmann::json::object();
    // Clamped, not rejected: 150,000 calls are reported as 100,000.
    tool["count"] = std::min(entry.count, kDiagnosticsMaxToolCount);
    tool["duration_ms"] = std::min(entry.total_ms, kDiagnosticsMaxDurationMs);
    tool["errors"] = entry.non_ok_count;
    tool["name"] = name;
    tools.push_back(std::move(tool));
  }
  nlohmann::json payload = nlohmann::json::object();
  payload["duration_ms"] = std::min(duration_ms, kDiagnosticsMaxDurationMs);
  payload["outcome"] = std::string(outcome);
  payload["request_ids"] = state.request_ids;
  payload["tools"] = std::move(tools);
  payload["trace_id"] = log.trace_id;
  return payload;
}

// Unlike the diagnostics, these figures are not clamped. `duration_ms` comes from the monotonic
// clock and the two timestamps from the wall clock, so their difference need not equal it if the
// wall clock was adjusted during the turn.
nlohmann::json summary_object(const TaskTimingLog& log, const TaskTimingState& state, std::string_view outcome,
                              uint64_t duration_ms, uint64_t finished_at_ms) {
  nlohmann::json summary = nlohmann::json::object();
  summary["context"] = state.context;
  summary["duration_ms"] = duration_ms;
  summary["finished_at_ms"] = finished_at_ms;
  summary["log_write_failed"] = state.write_failed;
  summary["model_requests"] = state.model_requests;
  summary["note"] = std::string(kSummaryNote);
  summary["outcome"] = std::string(outcome);
  summary["schema_version"] = kTaskTimingSchemaVersion;
  summary["stages"] = stats_entries(state.stage_stats, "stage");
  summary["started_at_ms"] = log.started_at_ms;
  summary["tools"] = stats_entries(state.tool_stats, "tool");
  summary["trace_id"] = log.trace_id;
  return summary;
}

// Copies the ids and releases the lock on return, because task_timing_stage_end takes that lock
// itself and removes entries from the map being walked here.
std::vector<uint64_t> open_span_ids(TaskTimingLog& log) {
  std::vector<uint64_t> spans;
  auto guard = log.state.lock();
  if (!guard) return spans;
  for (const auto& entry : (**guard).open_stages) spans.push_back(entry.first);
  // The map's order is arbitrary; closing in start order keeps logs comparable.
  std::sort(spans.begin(), spans.end());
  return spans;
}

}  // namespace

void task_timing_finish_turn(TaskTimingLog& log, std::string_view outcome,
                             const std::function<void(std::function<void()>)>& write_later) {
  nlohmann::json interrupted = nlohmann::json::object();
  interrupted["turn_outcome"] = std::string(outcome);
  // Ended one by one without holding the lock across them: a stage another
  // thread starts meanwhile is left to end on its own.
  for (const uint64_t span_id : open_span_ids(log)) task_timing_stage_end(log, span_id, kOutcomeInterrupted, interrupted);

  auto guard = log.state.lock();
  if (!guard) return;
  TaskTimingState& state = **guard;
  // Tested and set under one hold of the lock, so when two threads finish the turn together only
  // one gets past this point.
  if (state.finished) return;

  const uint64_t duration_ms = elapsed_ms(log.start, log.clock->monotonic_now());
  nlohmann::json end = nlohmann::json::object();
  end["duration_ms"] = duration_ms;
  end["outcome"] = std::string(outcome);
  task_timing_write_event(log, state, "turn.end", end);
  // From here task_timing_stage_start returns empty guards. task_timing_stage_end does not test
  // the flag, so a stage left open can still end later, but too late for the summary built below.
  state.finished = true;

  // Takes the sender out of the state, so it is destroyed when this function returns; the
  // heartbeat's wait reports a stop for the message and for a closed channel alike.
  auto stop = std::exchange(state.heartbeat_stop, std::nullopt);
  // A heartbeat that never started has closed the channel; the send then fails quietly.
  if (stop) stop->send(HeartbeatStop{});

  // Called with the log's lock still held, so the sink must not time stages or write events on
  // this log.
  log.submit_diagnostics(diagnostics_payload(log, state, outcome, duration_ms));

  // Without a folder there is no summary, but the diagnostics have already been handed over.
  if (state.folder) {
    const auto summary = summary_object(log, state, outcome, duration_ms, wall_ms(log.clock->wall_now()));
    // The closure owns the path, the rendered text and the trace id and refers to neither the log
    // nor its state. It can therefore run on another thread, after the lock is released or the log
    // is gone.
    auto write = [file = *state.folder / kSummaryFileName, text = common::write_json(summary, common::JsonLayout::kPretty),
                  trace_id = log.trace_id] {
      common::AtomicWriteOptions options;
      options.temp_prefix = std::string(kSummaryFileName) + ".";
      options.what = "summary";
      // A failed write costs only the summary: it is logged and the turn still counts as finished.
      if (!common::replace_file_atomically(file, text, options)) {
        common::logger(kLogTarget)->warn("Task timing summary write failed trace_id={}", trace_id);
      }
    };
    if (write_later) {
      write_later(std::move(write));
    } else {
      write();
    }
  }
  common::logger(kLogTarget)->info("Task timing log completed trace_id={} outcome={} duration_ms={}", log.trace_id,
                                   outcome, duration_ms);
}

}  // namespace tarvo::documents
