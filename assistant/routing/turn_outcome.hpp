#pragma once

// How a turn's end is recorded with its answer: the timing item every
// stored answer carries, the failure item and text of a failed turn, the
// closing of tool calls that were announced but never answered, and the
// label the user sees for each turn error. Also the check, made before a
// turn starts, that the account offers a chat model.
//
//   upsert_turn_timing_item(items, elapsed_ms, kTurnStatusFailed);
//   auto stored = persist_failed_turn_message(connection, conversation_id, partial_text, items, error);

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/turn/chat_error.hpp"
#include "store/connection.hpp"

namespace tarvo::assistant {

inline constexpr std::string_view kTurnTimingItemType = "turn_timing";
inline constexpr std::string_view kTurnFailureItemType = "turn_failure";
inline constexpr std::string_view kTurnStatusCompleted = "completed";
inline constexpr std::string_view kTurnStatusStopped = "stopped";
inline constexpr std::string_view kTurnStatusFailed = "failed";

inline constexpr std::string_view kRequestFailedLabel = "request failed, try again...";
inline constexpr std::string_view kFailedTurnHeading = "\n\nRequest failed: ";
inline constexpr std::string_view kFailedTurnNotice = "\nWork may be incomplete. Completed actions were not rolled back.";
inline constexpr std::string_view kUnconfirmedToolCallError =
    "Tool announced but no result received; execution outcome unconfirmed";

// The tool the account's missing chat model is reported as.
inline constexpr std::string_view kChatModelTool = "chat";

// Removes every item whose "type" is the text "turn_timing" (the others keep
// their order) and appends {"elapsed_ms", "status", "type": "turn_timing",
// "version": 1}.
void upsert_turn_timing_item(std::vector<nlohmann::json>& items, std::uint64_t elapsed_ms, std::string_view status);

// The label the user sees for a failed turn: "context_limit_exceeded",
// "browser_connection_required", "computer_use_disabled", the readiness
// label of a BrowserReadiness error, "computer_use_unverified", a round
// limit's own message, and "request failed, try again..." for every other
// error.
std::string_view failure_label(const ChatError& error);

// What the window words for a failure whose label is the general one: the
// cause the user can act on. "network_connect" (no network, or the service
// cannot be reached), "network_timeout", "network_request" (the connection
// broke), "signed_out" (the service answered 401), "billing" (402, or a
// usage or billing limit's code), "rate_limited" (429, or the code
// "rate_limit_exceeded"), "server_error" (a status from 500, or the code
// "server_error"), "service_refused" (any other error answer),
// "stream_interrupted" (the answer stopped coming), "service_wait_too_long",
// "no_progress" (the model kept repeating a call that had failed),
// "cancelled" (the turn was stopped on its way), "disk_full",
// "disk_read_only" and "disk_failing" (the store could not save what the
// turn wrote), "clock_wrong" (the service's certificate is refused for its
// dates, which the computer's clock puts outside, or the service refused a
// request while its clock stood further from ours than a signature lives);
// none for failures whose
// label already says what happened.
std::optional<std::string_view> failure_cause(const ChatError& error);

// Whether an error body's code says a cause of its own (a usage or billing
// limit, "rate_limit_exceeded", "server_error"); for any other code the
// response's status says it.
bool failure_code_names_cause(std::string_view code);
// Whether an error status says a cause of its own: 401, 402, 429 and the
// statuses from 500.
bool failure_status_names_cause(std::uint16_t status);

// {"automatic_retry": false, "kind": chat_failure_code, "message":
// failure_label, "type": "turn_failure", "version": 1}, and "cause"
// (failure_cause) when there is one.
nlohmann::json turn_failure_item(const ChatError& error);

// The answer text so far, "\n\nRequest failed: ", the label and the notice
// that work may be incomplete, trimmed of White_Space at both ends.
std::string failed_turn_text(std::string_view answer_text, const ChatError& error);

// Closes the first `count` entries that announce a tool call (objects with a
// "name"): "pending" becomes false where present, and an entry without
// "result_summary", "summary" or "result" gets the result summary
// {"error": "Tool announced but no result received; ...", "outcome":
// "unconfirmed"}. Other elements are left alone.
void mark_tool_call_unconfirmed(std::vector<nlohmann::json>& entries, std::size_t count);

struct FailedTurnMessage {
  std::int64_t id = 0;
  std::string text;  // as stored
};

// Stores a failed turn's answer: a copy of `items` with its unanswered tool
// calls closed, the response format marker and the turn failure item,
// written as the message's tool-call record under failed_turn_text, as an
// assistant message without citations. A store failure comes back as Memory.
tl::expected<FailedTurnMessage, ChatError> persist_failed_turn_message(store::Connection& connection,
                                                                       std::int64_t conversation_id,
                                                                       std::string_view answer_text,
                                                                       const std::vector<nlohmann::json>& items,
                                                                       const ChatError& error);

// The chat model the account is configured with, or ToolFailed "chat" with
// the account's reason.
tl::expected<std::string, ChatError> chat_model_available();

}  // namespace tarvo::assistant
