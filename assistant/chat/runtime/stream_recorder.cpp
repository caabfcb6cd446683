/*
 * Keeps a running copy of a turn's stream events and passes each event on. The event's "kind"
 * picks what is updated: text is appended, a reasoning summary is filed by its id, and a tool
 * result or sandbox set-up is attached to a call recorded earlier. The start of a call must
 * therefore be recorded before its result, since an event that finds no matching call leaves the
 * copy as it was.
 */
#include "assistant/chat/runtime/stream_recorder.hpp"

#include "assistant/chat/turn_loop/sandbox_setup_notice.hpp"
#include "common/json/json_member.hpp"

#include <algorithm>
#include <utility>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

constexpr std::string_view kResultSummary = "result_summary";

json member_or_null(const json& event, std::string_view name) {
  const json* found = common::json_member(event, name);
  return found != nullptr ? *found : json();
}

void record_reasoning(std::vector<ReasoningSummaryUpdate>& reasoning, const json& event) {
  const json* summary = common::json_member(event, "summary");
  const std::string* id = common::json_string_member(summary, "id");
  if (id == nullptr) return;
  ReasoningSummaryUpdate entry;
  entry.id = *id;
  if (const auto* text = common::json_string_member(summary, "text")) entry.text = *text;
  if (const auto* phase = common::json_string_member(summary, "phase")) entry.phase = *phase;
  // A negative or fractional time is ignored and leaves the default.
  if (const json* elapsed = common::json_member(summary, "elapsed_ms"); elapsed && elapsed->is_number_unsigned()) {
    entry.elapsed_ms = elapsed->get<std::uint64_t>();
  }
  const auto same_id = std::find_if(reasoning.begin(), reasoning.end(),
                                    [&](const ReasoningSummaryUpdate& kept) { return kept.id == entry.id; });
  // The newer update takes over the whole entry but keeps its place, so a text or phase it lacks
  // falls back to the default and is not carried over.
  if (same_id != reasoning.end()) *same_id = std::move(entry);
  else reasoning.push_back(std::move(entry));
}

void record_tool_result(std::vector<json>& tool_activity, const json& event) {
  const std::string* name = common::json_string_member(event, "name");
  if (name == nullptr) return;
  for (json& call : tool_activity) {
    const std::string* started = common::json_string_member(call, "name");
    // The presence of the summary member marks a call as answered. With two "read_file" calls
    // started, the first result goes to the first call and the second to the other.
    if (started == nullptr || *started != *name || call.contains(kResultSummary)) continue;
    // An event without a summary stores null, which still marks the call as answered.
    call[kResultSummary] = member_or_null(event, "summary");
    return;
  }
}

// A set-up's end goes with the shell call that made it: the latest started
// one without its result yet.
void record_sandbox_setup(std::vector<json>& tool_activity, const json& event) {
  auto outcome = sandbox_setup_outcome(event);
  if (!outcome) return;
  for (auto call = tool_activity.rbegin(); call != tool_activity.rend(); ++call) {
    const std::string* name = common::json_string_member(*call, "name");
    if (name == nullptr || *name != "shell" || call->contains(kResultSummary)) continue;
    (*call)["sandbox_setup"] = std::move(*outcome);
    return;
  }
}

}  // namespace

void record_and_emit_stream_event(const StreamSinkContext& context, json event) {
  if (const std::string* kind = common::json_string_member(event, "kind")) {
    if (*kind == "text_delta") {
      if (const auto* delta = common::json_string_member(event, "delta")) context.answer_text += *delta;
    } else if (*kind == "reasoning") {
      record_reasoning(context.reasoning, event);
    } else if (*kind == "tool_call_start") {
      context.tool_activity.push_back(
          {{"name", member_or_null(event, "name")}, {"arguments", member_or_null(event, "arguments")}});
    } else if (*kind == "tool_call_result") {
      record_tool_result(context.tool_activity, event);
    } else if (*kind == "sandbox_setup") {
      record_sandbox_setup(context.tool_activity, event);
    }
  }
  // Must stay last: the event is moved away here, and the kind read above points into it. Events
  // of other kinds, or without one, are passed on as well.
  if (context.events) context.events(std::move(event));
}

}  // namespace tarvo::assistant
