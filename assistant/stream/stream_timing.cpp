/*
 * Measures a streamed response by updating one ModelStreamTiming for each event and writing marks
 * and stages to the timing log. record_stream_event_timing counts the event and its gap, then
 * dispatches on its kind. Stages are held in maps by item or call id, so a later event can end
 * what an earlier one opened. Argument sizes gather beside them until the item is done.
 * finish_model_stream_timing closes leftover item stages after completion, and the destructor
 * writes the summary.
 */
#include "assistant/stream/stream_timing.hpp"

#include "assistant/stream/response_event_kind.hpp"
#include "common/json/json_member.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>
#include <utility>

namespace tarvo::assistant {
namespace {

using json = nlohmann::json;

json string_or_null(const json& value, std::string_view name) {
  const auto* text = common::json_string_member(value, name);
  return text ? json(*text) : json(nullptr);
}

// Counts UTF-8 bytes, not characters: "é" adds 2. An absent or non-string member adds 0.
std::uint64_t string_bytes(const json& value, std::string_view name) {
  const auto* text = common::json_string_member(value, name);
  return text ? text->size() : 0;
}

std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration gap) {
  // A negative gap would turn into a huge number in the unsigned result. Fractions are dropped, so
  // 1.9 ms counts as 1.
  if (gap.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count());
}

// Item types that get no stage, such as a plain message, give nullopt, and item_added then ignores
// them.
std::optional<std::string_view> item_stage_name(const std::string* type) {
  if (!type) return std::nullopt;
  if (*type == "reasoning") return "provider.reasoning_item";
  if (*type == "function_call" || *type == "apply_patch_call") return "model.tool_arguments";
  if (*type == "web_search_call") return "provider.web_search";
  return std::nullopt;
}

void item_added(ModelStreamTiming& timing, const json& item) {
  const auto* id = common::json_string_member(item, "id");
  // The id is the key under which item_done finds the stage again, so an item without one is not
  // timed. A repeated event keeps the first stage and its start time.
  if (!id || id->empty() || timing.open_item_stages.contains(*id)) return;
  const auto* type = common::json_string_member(item, "type");
  const auto stage = item_stage_name(type);
  if (!stage) return;
  json tool = string_or_null(item, "name");
  // type can be dereferenced here because item_stage_name gives no stage for a null type.
  if (tool.is_null() && *type == "apply_patch_call") tool = "apply_patch";
  timing.open_item_stages.emplace(
      *id, documents::task_timing_stage(*stage, {{"item_id", *id}, {"call_id", string_or_null(item, "call_id")}, {"tool", tool}}));
}

void item_done(ModelStreamTiming& timing, const json& item) {
  const auto* id_text = common::json_string_member(item, "id");
  const std::string id = id_text ? *id_text : std::string();
  if (auto open = timing.open_item_stages.find(id); open != timing.open_item_stages.end()) {
    // The guard is moved out before the erase, since destroying it in the map would end the stage
    // as interrupted instead of "ok".
    documents::StageGuard stage = std::move(open->second);
    timing.open_item_stages.erase(open);
    // Stays null when no argument deltas were counted for the item, which tells that case apart
    // from a count of 0.
    json bytes = nullptr;
    if (auto counted = timing.argument_bytes.find(id); counted != timing.argument_bytes.end()) {
      bytes = counted->second;
      timing.argument_bytes.erase(counted);
    }
    stage.finish("ok", {{"argument_bytes", bytes}});
  }
  const auto* type = common::json_string_member(item, "type");
  const auto* call_id = common::json_string_member(item, "call_id");
  // Runs whether or not a stage was open for the item, so a call whose added event never came
  // still has its wait for dispatch timed.
  if (type && (*type == "function_call" || *type == "apply_patch_call") && call_id) {
    start_wait_dispatch_stage(timing, *call_id, string_or_null(item, "name"));
  }
}

// A count copied only when it is a non-negative integer.
json count_at(const json& root, std::initializer_list<std::string_view> path) {
  // Walks one object member per name, so {"usage", "input_tokens"} reads
  // response.usage.input_tokens. A step that is absent gives null.
  const json* at = &root;
  for (auto name : path) {
    at = common::json_member(*at, name);
    if (!at) return nullptr;
  }
  // Two checks because the JSON library stores unsigned and signed integers as separate types. 12
  // is copied in either form; -1, 3.5 and "12" give null.
  if (at->is_number_unsigned()) return *at;
  if (at->is_number_integer() && at->get<std::int64_t>() >= 0) return *at;
  return nullptr;
}

}  // namespace

// The members still exist while this body runs, so the summary is recorded before the stages left
// in the maps are destroyed.
ModelStreamTiming::~ModelStreamTiming() { record_stream_summary(*this); }

json response_usage_details(const json& response) {
  return {
      {"response_id", string_or_null(response, "id")},
      {"input_tokens", count_at(response, {"usage", "input_tokens"})},
      {"output_tokens", count_at(response, {"usage", "output_tokens"})},
      {"total_tokens", count_at(response, {"usage", "total_tokens"})},
      {"cached_input_tokens", count_at(response, {"usage", "input_tokens_details", "cached_tokens"})},
      {"cache_write_tokens", count_at(response, {"usage", "input_tokens_details", "cache_write_tokens"})},
      {"cache_write_30m_tokens",
       count_at(response, {"usage", "input_tokens_details", "cache_write_tokens_details", "ttl_30m_tokens"})},
      {"cache_write_12h_tokens",
       count_at(response, {"usage", "input_tokens_details", "cache_write_tokens_details", "ttl_12h_tokens"})},
      {"reasoning_tokens", count_at(response, {"usage", "output_tokens_details", "reasoning_tokens"})},
  };
}

void start_wait_dispatch_stage(ModelStreamTiming& timing, const std::string& call_id, const json& tool) {
  // A second done event for the same call must not restart the wait, so the first start time
  // stands.
  if (timing.wait_dispatch_stages.contains(call_id)) return;
  timing.wait_dispatch_stages.emplace(call_id, documents::task_timing_stage("tool.wait_dispatch", {{"call_id", call_id}, {"tool", tool}}));
}

void record_stream_event_timing(ModelStreamTiming& timing, const json& event) {
  // The count and the gap come before the type check, so events without a type are included.
  // Events at 0, 40 and 1040 ms leave a longest gap of 1000.
  timing.events += 1;
  const auto now = std::chrono::steady_clock::now();
  if (timing.last_event_at) {
    timing.max_event_gap_ms = std::max(timing.max_event_gap_ms, whole_milliseconds(now - *timing.last_event_at));
  }
  timing.last_event_at = now;

  const auto* type = common::json_string_member(event, "type");
  if (!type) return;
  const ResponseEventKind kind = response_event_type_kind(*type);
  if (kind == ResponseEventKind::kOutputTextDelta) {
    timing.text_bytes += string_bytes(event, "delta");
    // The exchange sets the flag and returns its old value, so the mark is written once per
    // stream. An empty delta sets it too.
    if (!std::exchange(timing.first_text_delta_seen, true)) documents::task_timing_mark("model.first_text_delta", json::object());
  }
  // Matches on the text of the type rather than the kind, so reasoning deltas that have no kind of
  // their own count as well.
  if (type->find("reasoning") != std::string::npos && type->ends_with(".delta") &&
      !std::exchange(timing.first_reasoning_delta_seen, true)) {
    documents::task_timing_mark("model.first_reasoning_delta", json::object());
  }

  // Stands in for an absent "item" or "response" member, so the helpers can take a reference and
  // report nulls.
  static const json kNull = nullptr;
  switch (kind) {
    case ResponseEventKind::kOutputItemAdded: {
      const json* item = common::json_member(event, "item");
      item_added(timing, item ? *item : kNull);
      break;
    }
    case ResponseEventKind::kFunctionCallArgumentsDelta: {
      const auto* item_id = common::json_string_member(event, "item_id");
      // Deltas of 5 and 7 bytes for one item add up to 12, which item_done reports and removes.
      // Deltas without an item id share the empty key.
      timing.argument_bytes[item_id ? *item_id : std::string()] += string_bytes(event, "delta");
      break;
    }
    case ResponseEventKind::kWebSearchCallInProgress: {
      const auto* item_id = common::json_string_member(event, "item_id");
      // The item's added event may have opened this stage already; keeping that one preserves the
      // earlier start.
      if (item_id && !timing.open_item_stages.contains(*item_id)) {
        timing.open_item_stages.emplace(*item_id, documents::task_timing_stage("provider.web_search", {{"item_id", *item_id}}));
      }
      break;
    }
    case ResponseEventKind::kOutputItemDone: {
      const json* item = common::json_member(event, "item");
      item_done(timing, item ? *item : kNull);
      break;
    }
    case ResponseEventKind::kCompleted:
    case ResponseEventKind::kIncomplete:
    case ResponseEventKind::kFailed:
    case ResponseEventKind::kCancelled: {
      const json* response = common::json_member(event, "response");
      documents::task_timing_mark("model.response_usage", response_usage_details(response ? *response : kNull));
      break;
    }
    default:
      break;
  }
}

void finish_model_stream_timing(ModelStreamTiming& timing) {
  // Set before the summary is written, so a stream dropped without this call is recorded as not
  // completed.
  timing.response_completed = true;
  for (auto& [id, stage] : timing.open_item_stages) {
    stage.finish("ok", {{"end_source", "response.completed"}, {"interval", "upper_bound_when_item_done_missing"}});
  }
  // Emptied so that a late done event finds no stage to finish a second time. The stages waiting
  // for dispatch are left open, as a tool call may still be due to start.
  timing.open_item_stages.clear();
}

// Only reads the state, and the destructor calls it as well, so a direct call adds a further mark
// rather than replacing the last one.
void record_stream_summary(const ModelStreamTiming& timing) {
  documents::task_timing_mark("model.stream_summary", {{"events", timing.events},
                                            {"text_bytes", timing.text_bytes},
                                            {"first_text_delta_seen", timing.first_text_delta_seen},
                                            {"first_reasoning_delta_seen", timing.first_reasoning_delta_seen},
                                            {"max_event_gap_ms", timing.max_event_gap_ms},
                                            {"response_completed", timing.response_completed}});
}

}  // namespace tarvo::assistant
