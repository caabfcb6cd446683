#pragma once

// The chat stream events a turn sends to its window, each a JSON object
// tagged by "kind", with the members the window reads.

#include "assistant/model/responses_call.hpp"
#include "assistant/reasoning/reasoning_summary.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

namespace tarvo::assistant {

// Hands `event` to the turn's sink; nothing when there is none.
void emit_turn_event(const TurnEventSink& events, nlohmann::json event);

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
// {"kind": "done", "full_text", "status": "completed", "message_id", "conversation_id", "elapsed_ms"}
nlohmann::json done_event(std::string_view full_text, std::int64_t message_id, std::int64_t conversation_id,
                          std::uint64_t elapsed_ms);

}  // namespace tarvo::assistant
