#pragma once

// The kinds of event a streamed model response sends, told apart once from
// the event's "type" string so that every reader of the stream dispatches
// on the kind rather than comparing type strings of its own.
//
//   switch (response_event_kind(event)) { case ResponseEventKind::kOutputTextDelta: ...; }

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace tarvo::assistant {

enum class ResponseEventKind {
  kOther,                       // any other type, or none
  kError,                       // "error"
  kResponseError,               // "response.error"
  kCompleted,                   // "response.completed"
  kIncomplete,                  // "response.incomplete"
  kFailed,                      // "response.failed"
  kCancelled,                   // "response.cancelled"
  kOutputTextDelta,             // "response.output_text.delta"
  kRefusalDelta,                // "response.refusal.delta"
  kOutputItemAdded,             // "response.output_item.added"
  kOutputItemDone,              // "response.output_item.done"
  kFunctionCallArgumentsDelta,  // "response.function_call_arguments.delta"
  kWebSearchCallInProgress,     // "response.web_search_call.in_progress"
  kReasoningSummaryPartAdded,   // "response.reasoning_summary_part.added"
  kReasoningSummaryPartDone,    // "response.reasoning_summary_part.done"
  kReasoningSummaryTextDelta,   // "response.reasoning_summary_text.delta"
  kReasoningSummaryTextDone,    // "response.reasoning_summary_text.done"
};

// The kind a type string names; kOther for any other.
ResponseEventKind response_event_type_kind(std::string_view type);

// The kind of an event's string member "type"; kOther without one.
ResponseEventKind response_event_kind(const nlohmann::json& event);

// "response.completed", "response.incomplete" or "response.failed": the
// response has ended.
bool is_final_response_event(ResponseEventKind kind);

// A final event, "error" or "response.error": the response ended or failed.
bool is_terminal_response_event(ResponseEventKind kind);

}  // namespace tarvo::assistant
