#include "assistant/chat/turn_loop/turn_events.hpp"

#include "assistant/answer/response_format_marker.hpp"

#include <array>
#include <cstddef>

namespace tarvo::assistant {

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 19> kKindNames = {
    "user_message",     "response_format",      "connection", "text_delta",       "reasoning",
    "tool_call_pending", "tool_call_args_delta", "tool_call_start", "tool_call_result", "web_search_event",
    "plan",             "image_loaded",         "browser_preview_requested", "browser_snapshot", "done",
    "error",            "turn_failed",          "sandbox_setup",   "service_wait"};

}  // namespace

std::optional<ChatStreamKind> chat_stream_kind(const json& event) {
  if (!event.is_object()) return std::nullopt;
  const auto found = event.find("kind");
  if (found == event.end() || !found->is_string()) return std::nullopt;
  const auto& name = found->get_ref<const std::string&>();
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<ChatStreamKind>(i);
  }
  return std::nullopt;
}

json user_message_event(std::int64_t conversation_id, std::int64_t message_id) {
  return {{"kind", "user_message"}, {"conversation_id", conversation_id}, {"message_id", message_id}};
}

void emit_turn_event(const TurnEventSink& events, json event) {
  if (events) events(std::move(event));
}

json response_format_event() { return {{"kind", "response_format"}, {"version", kResponseFormatVersion}}; }

json service_wait_event(bool waiting) { return {{"kind", "service_wait"}, {"waiting", waiting}}; }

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

json plan_event(json steps) { return {{"kind", "plan"}, {"steps", std::move(steps)}}; }

json image_loaded_event(std::string_view path) { return {{"kind", "image_loaded"}, {"path", path}}; }

json browser_preview_requested_event(std::string_view session_id, std::string_view tab_id) {
  return {{"kind", "browser_preview_requested"}, {"session_id", session_id}, {"tab_id", tab_id}};
}

json browser_snapshot_event(std::string_view data_url, std::string_view provider, std::string_view tab_id) {
  return {{"kind", "browser_snapshot"}, {"data_url", data_url}, {"provider", provider}, {"tab_id", tab_id}};
}

json error_event(std::string_view message) { return {{"kind", "error"}, {"message", message}}; }

json turn_failed_event(std::string_view message, std::string_view full_text, std::int64_t message_id,
                       std::int64_t conversation_id, std::uint64_t elapsed_ms, std::optional<std::string_view> cause) {
  json event = {{"kind", "turn_failed"},
                {"message", message},
                {"full_text", full_text},
                {"message_id", message_id},
                {"conversation_id", conversation_id},
                {"elapsed_ms", elapsed_ms}};
  if (cause) event["cause"] = *cause;
  return event;
}

json done_event(std::string_view full_text, std::int64_t message_id, std::int64_t conversation_id,
                std::uint64_t elapsed_ms, std::string_view status) {
  return {{"kind", "done"},
          {"full_text", full_text},
          {"status", status},
          {"message_id", message_id},
          {"conversation_id", conversation_id},
          {"elapsed_ms", elapsed_ms}};
}

json sandbox_setup_event(std::string_view phase, std::string_view message, std::string_view repair) {
  json event{{"kind", "sandbox_setup"}, {"phase", phase}};
  if (!message.empty()) event["message"] = message;
  if (!repair.empty()) event["repair"] = repair;
  return event;
}

}  // namespace tarvo::assistant
