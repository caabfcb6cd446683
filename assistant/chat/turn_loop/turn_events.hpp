#pragma once

// The chat stream events a turn sends to its window, each a JSON object
// tagged by "kind", with the members the window reads.

#include "assistant/model/responses_call.hpp"
#include "assistant/reasoning/reasoning_summary.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvo::assistant {

// The kinds of chat stream event, in the order of their tags.
// ("connection" is built by connection_event in responses_call.hpp.)
enum class ChatStreamKind {
  user_message,
  response_format,
  connection,
  text_delta,
  reasoning,
  tool_call_pending,
  tool_call_args_delta,
  tool_call_start,
  tool_call_result,
  web_search_event,
  plan,
  image_loaded,
  browser_preview_requested,
  browser_snapshot,
  done,
  error,
  turn_failed,
  sandbox_setup,
  service_wait,
};

// The kind an event's "kind" member names; absent for anything else.
std::optional<ChatStreamKind> chat_stream_kind(const nlohmann::json& event);

// Hands `event` to the turn's sink; nothing when there is none.
void emit_turn_event(const TurnEventSink& events, nlohmann::json event);

// {"kind": "user_message", "conversation_id", "message_id"}
nlohmann::json user_message_event(std::int64_t conversation_id, std::int64_t message_id);
// {"kind": "response_format", "version": 2}
nlohmann::json response_format_event();
// {"kind": "text_delta", "delta"}
nlohmann::json text_delta_event(std::string_view delta);
// {"kind": "reasoning", "summary": {"elapsed_ms", "id", "phase", "text"}}
nlohmann::json reasoning_event(const ReasoningSummaryUpdate& update);
// {"kind": "tool_call_pending", "name"}
nlohmann::json tool_call_pending_event(std::string_view name);
// {"kind": "tool_call_args_delta", "name", "delta", "total_bytes"}
nlohmann::json tool_call_args_delta_event(std::string_view name, std::string_view delta, std::uint64_t total_bytes);
// {"kind": "tool_call_start", "name", "arguments"}
nlohmann::json tool_call_start_event(std::string_view name, nlohmann::json arguments);
// {"kind": "tool_call_result", "name", "summary"}
nlohmann::json tool_call_result_event(std::string_view name, nlohmann::json summary);
// {"kind": "web_search_event", "phase", "action"}
nlohmann::json web_search_event(std::string_view phase, nlohmann::json action);
// {"kind": "service_wait", "waiting"}: the turn waits for the service to
// take its request (true), or no longer does (false).
nlohmann::json service_wait_event(bool waiting);
// {"kind": "plan", "steps"}
nlohmann::json plan_event(nlohmann::json steps);
// {"kind": "image_loaded", "path"}
nlohmann::json image_loaded_event(std::string_view path);
// {"kind": "browser_preview_requested", "session_id", "tab_id"}
nlohmann::json browser_preview_requested_event(std::string_view session_id, std::string_view tab_id);
// {"kind": "browser_snapshot", "data_url", "provider", "tab_id"}
nlohmann::json browser_snapshot_event(std::string_view data_url, std::string_view provider, std::string_view tab_id);
// {"kind": "done", "full_text", "status", "message_id", "conversation_id", "elapsed_ms"}; the status is
// "completed" for a stored answer, "stopped" for a turn the user stopped.
nlohmann::json done_event(std::string_view full_text, std::int64_t message_id, std::int64_t conversation_id,
                          std::uint64_t elapsed_ms, std::string_view status = "completed");
// {"kind": "error", "message"}
nlohmann::json error_event(std::string_view message);
// {"kind": "turn_failed", "message", "full_text", "message_id", "conversation_id", "elapsed_ms"}, and
// "cause" when one is given (failure_cause).
nlohmann::json turn_failed_event(std::string_view message, std::string_view full_text, std::int64_t message_id,
                                 std::int64_t conversation_id, std::uint64_t elapsed_ms,
                                 std::optional<std::string_view> cause = std::nullopt);
// {"kind": "sandbox_setup", "phase"}: "started" before a shell call that sets
// up the shell sandbox, "completed" or "skipped" (the call failed before any
// set-up) after it; "failed" with "message" and, where one is known, "repair"
// (the command that repairs it).
nlohmann::json sandbox_setup_event(std::string_view phase, std::string_view message = {},
                                   std::string_view repair = {});

}  // namespace tarvo::assistant
