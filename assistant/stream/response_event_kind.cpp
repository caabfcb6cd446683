// The one table of the response stream's event type strings.

#include "assistant/stream/response_event_kind.hpp"

#include "common/json/json_member.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace tarvo::assistant {
namespace {

// The size is spelled out and must match the rows: one row too many does not compile, but one too
// few leaves an empty name at the end that would match an empty type. Each name stands once, as
// the lookup stops at the first match.
constexpr std::array<std::pair<std::string_view, ResponseEventKind>, 16> kEventTypes = {{
    {"error", ResponseEventKind::kError},
    {"response.error", ResponseEventKind::kResponseError},
    {"response.completed", ResponseEventKind::kCompleted},
    {"response.incomplete", ResponseEventKind::kIncomplete},
    {"response.failed", ResponseEventKind::kFailed},
    {"response.cancelled", ResponseEventKind::kCancelled},
    {"response.output_text.delta", ResponseEventKind::kOutputTextDelta},
    {"response.refusal.delta", ResponseEventKind::kRefusalDelta},
    {"response.output_item.added", ResponseEventKind::kOutputItemAdded},
    {"response.output_item.done", ResponseEventKind::kOutputItemDone},
    {"response.function_call_arguments.delta", ResponseEventKind::kFunctionCallArgumentsDelta},
    {"response.web_search_call.in_progress", ResponseEventKind::kWebSearchCallInProgress},
    {"response.reasoning_summary_part.added", ResponseEventKind::kReasoningSummaryPartAdded},
    {"response.reasoning_summary_part.done", ResponseEventKind::kReasoningSummaryPartDone},
    {"response.reasoning_summary_text.delta", ResponseEventKind::kReasoningSummaryTextDelta},
    {"response.reasoning_summary_text.done", ResponseEventKind::kReasoningSummaryTextDone},
}};

}  // namespace

// Compares the whole string, case included, so "Response.completed" gives kOther. A scan is enough
// for a table this short.
ResponseEventKind response_event_type_kind(std::string_view type) {
  for (const auto& [name, kind] : kEventTypes) {
    if (name == type) return kind;
  }
  return ResponseEventKind::kOther;
}

// An event for which no type string is found reads as kOther, so callers need no check of their
// own.
ResponseEventKind response_event_kind(const nlohmann::json& event) {
  const std::string* type = common::json_string_member(event, "type");
  return type != nullptr ? response_event_type_kind(*type) : ResponseEventKind::kOther;
}

// The kinds that end a response with an outcome. The stream reader uses this narrower test for
// events from its queue.
bool is_final_response_event(ResponseEventKind kind) {
  return kind == ResponseEventKind::kCompleted || kind == ResponseEventKind::kIncomplete ||
         kind == ResponseEventKind::kFailed;
}

// Adds the two error kinds to the final ones. For events read from the body this test sets
// `finished`, so an error event is handed out and the next call reports the end of the stream.
bool is_terminal_response_event(ResponseEventKind kind) {
  return is_final_response_event(kind) || kind == ResponseEventKind::kError ||
         kind == ResponseEventKind::kResponseError;
}

}  // namespace tarvo::assistant
