// Stages of a task-timing log: their start and end lines, and the statistics,
// model requests and request ids that ended stages feed.

#include "documents/timing/task_timing.hpp"

#include <algorithm>
#include <cctype>

namespace tarvo::documents {
namespace {

constexpr std::size_t kRequestIdLength = 36;

void add_to(StageStats& stats, uint64_t duration_ms, bool ok) {
  ++stats.count;
  stats.total_ms += duration_ms;
  stats.max_ms = std::max(stats.max_ms, duration_ms);
  if (!ok) ++stats.non_ok_count;
}

// `details` may be any JSON value, so its type is checked before the lookup. Ids that are
// malformed, repeated or over the limit are dropped silently; the linear search stays cheap
// because the list is bounded.
void collect_request_id(TaskTimingState& state, const nlohmann::json& details) {
  if (!details.is_object()) return;
  const auto found = details.find("request_id");
  if (found == details.end() || !found->is_string()) return;
  const auto& id = found->get_ref<const std::string&>();
  if (!is_timing_request_id(id) || state.request_ids.size() >= kMaxTimingRequestIds) return;
  if (std::find(state.request_ids.begin(), state.request_ids.end(), id) != state.request_ids.end()) return;
  state.request_ids.push_back(id);
}

std::optional<std::string> tool_of(const nlohmann::json& metadata) {
  if (!metadata.is_object()) return std::nullopt;
  const auto found = metadata.find("tool");
  if (found == metadata.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

// Checks length and characters, not where the dashes stand. A UUID in its usual form fits: 32 hex
// digits and 4 dashes make 36.
bool is_timing_request_id(std::string_view text) {
  return text.size() == kRequestIdLength && std::all_of(text.begin(), text.end(), [](char c) {
           // isxdigit is undefined for negative values, which a plain char can hold for non-ASCII
           // bytes, hence the cast.
           return c == '-' || std::isxdigit(static_cast<unsigned char>(c));
         });
}

// Ends the stage this guard still holds before taking over the other one; otherwise that stage
// would stay open until the turn ends. The source is marked finished, so its destructor leaves the
// moved stage alone.
StageGuard& StageGuard::operator=(StageGuard&& other) noexcept {
  if (this != &other) {
    if (!finished_ && log_) task_timing_stage_end(*log_, span_id_, kOutcomeInterrupted, nlohmann::json::object());
    log_ = std::move(other.log_);
    span_id_ = other.span_id_;
    finished_ = std::exchange(other.finished_, true);
  }
  return *this;
}

StageGuard::~StageGuard() {
  if (!finished_ && log_) task_timing_stage_end(*log_, span_id_, kOutcomeInterrupted, nlohmann::json::object());
}

void StageGuard::finish_ok() { finish(kOutcomeOk, nlohmann::json::object()); }

void StageGuard::finish(std::string_view outcome, nlohmann::json details) {
  if (finished_ || !log_) return;
  // Set before the call, so the destructor will not end the stage again even if the call throws.
  finished_ = true;
  task_timing_stage_end(*log_, span_id_, outcome, details);
}

StageGuard task_timing_stage(std::string_view stage, nlohmann::json metadata) {
  auto log = task_timing_current_log();
  if (!log) return {};
  return task_timing_stage_start(log, stage, task_timing_current_round(), std::move(metadata));
}

// `log` must not be null. The lock is held until the line is written, so start lines appear in
// span id order.
StageGuard task_timing_stage_start(const std::shared_ptr<TaskTimingLog>& log, std::string_view stage,
                                   uint64_t round, nlohmann::json metadata) {
  auto guard = log->state.lock();
  if (!guard) return {};
  TaskTimingState& state = **guard;
  if (state.finished) return {};
  // Ids start at 1, so the 0 of a default guard never matches an open stage.
  const uint64_t span_id = ++state.span_counter;
  // tool_of must read the metadata before it is moved into the line below. The clock is also read
  // before the write, so writing the start line counts towards the stage's duration.
  state.open_stages.emplace(span_id, OpenStage{std::string(stage), tool_of(metadata), log->clock->monotonic_now(), round});

  nlohmann::json data = nlohmann::json::object();
  data["metadata"] = std::move(metadata);
  data["round"] = round;
  data["span_id"] = span_id;
  data["stage"] = std::string(stage);
  task_timing_write_event(*log, state, "stage.start", data);
  return StageGuard(log, span_id);
}

// A guard and task_timing_finish_turn may both try to end the same span. Whichever gets the lock
// first extracts the entry, and the other finds nothing and returns.
void task_timing_stage_end(TaskTimingLog& log, uint64_t span_id, std::string_view outcome,
                           const nlohmann::json& details) {
  auto guard = log.state.lock();
  if (!guard) return;
  TaskTimingState& state = **guard;
  auto node = state.open_stages.extract(span_id);
  if (!node) return;
  // Refers into the extracted node, which lives until the function returns.
  const OpenStage& open = node.mapped();

  collect_request_id(state, details);
  const uint64_t duration_ms = elapsed_ms(open.start, log.clock->monotonic_now());
  const bool ok = outcome == kOutcomeOk;
  // The first use of a name creates a zeroed entry. Ends of 40 ms "ok" and 100 ms "interrupted"
  // give count 2, total 140, max 100 and non-ok 1.
  add_to(state.stage_stats[open.stage], duration_ms, ok);
  // A tool stage started without a string "tool" counts only in the stage statistics.
  if (open.stage == kStageToolExecute && open.tool) add_to(state.tool_stats[*open.tool], duration_ms, ok);
  if (open.stage == kStageModelRequest) {
    nlohmann::json record = nlohmann::json::object();
    record["duration_ms"] = duration_ms;
    // These are the details given at the end of the request, not its start metadata.
    record["metadata"] = details;
    record["outcome"] = std::string(outcome);
    record["round"] = open.round;
    state.model_requests.push_back(std::move(record));
  }

  nlohmann::json data = nlohmann::json::object();
  data["duration_ms"] = duration_ms;
  data["metadata"] = details;
  data["outcome"] = std::string(outcome);
  data["round"] = open.round;
  data["span_id"] = span_id;
  data["stage"] = open.stage;
  task_timing_write_event(log, state, "stage.end", data);
}

}  // namespace tarvo::documents
