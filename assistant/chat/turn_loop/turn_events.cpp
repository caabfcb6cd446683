#include "assistant/chat/turn_loop/turn_events.hpp"

#include "assistant/answer/response_format_marker.hpp"

namespace tarvo::assistant {

using nlohmann::json;

void emit_turn_event(const TurnEventSink& events, json event) {
  if (events) events(std::move(event));
}

json response_format_event() { return {{"kind", "response_format"}, {"version", kResponseFormatVersion}}; }

json text_delta_event(std::string_view delta) { return {{"kind", "text_delta"}, {"delta", delta}}; }

json reasoning_event(const ReasoningSummaryUpdate& update) {
  return {{"kind", "reasoning"},
          {"summary",
           {{"elapsed_ms", update.elapsed_ms}, {"id", update.id}, {"phase", update.phase}, {"text", update.text}}}};
}

json tool_call_pending_event(std::string_view name) { return {{"kind", "tool_call_pending"}, {"name", name}}; }

json tool_call_args_delta_event(std::string_view name, std::string_view delta, std::uint64_t total_bytes) {
  return {{"kind", "tool_call_args_delta"}, {"name", name}, {"delta", delta}, {"total_bytes", total_bytes}};
}

json tool_call_start_event(std::string_view name, json arguments) {
  return {{"kind", "tool_call_start"}, {"name", name}, {"arguments", std::move(arguments)}};
}

json tool_call_result_event(std::string_view name, json summary) {
  return {{"kind", "tool_call_result"}, {"name", name}, {"summary", std::move(summary)}};
}

json web_search_event(std::string_view phase, json action) {
  return {{"kind", "web_search_event"}, {"phase", phase}, {"action", std::move(action)}};
}

json done_event(std::string_view full_text, std::int64_t message_id, std::int64_t conversation_id,
                std::uint64_t elapsed_ms) {
  return {{"kind", "done"},
          {"full_text", full_text},
          {"status", "completed"},
          {"message_id", message_id},
          {"conversation_id", conversation_id},
          {"elapsed_ms", elapsed_ms}};
}

}  // namespace tarvo::assistant
