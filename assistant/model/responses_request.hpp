#pragma once

// The Responses request body of a chat turn's model request, and the input
// items the chat context writes into it (function-call outputs), the
// allowed-tools choice, the history message items, the two catalogue walks
// that decide which tools are sent at once and which through load_tools, and
// the rule deciding whether a finished response may be chained with
// "previous_response_id".
//
//   RequestPreamble preamble{.instructions = text, .developer_item = developer};
//   auto body = build_responses_request(model, input, tools, allowed, previous_id, preamble, true);

#include "assistant/offer/tool_definition.hpp"
#include "memory/conversations/message_record.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

// Threshold of the backend's compaction of a long context, in tokens.
inline constexpr int kCompactThreshold = 60000;

// What every request of one turn starts with; kept across the turn's requests.
struct RequestPreamble {
  std::string instructions;
  // {"role": "developer", "content": text}; absent without developer text.
  std::optional<nlohmann::json> developer_item{};
  // The last response held a "compaction" output item, so the backend no
  // longer has the developer item and it must be sent again.
  bool compacted = false;
};

// The body: "model", "instructions", "input" (the developer item first when
// it exists and the request is not chained, or the context was compacted),
// "tools" as given, "tool_choice" ("auto" without an allow-list, else the
// allowed-tools object), "parallel_tool_calls", "context_management",
// "include" when a {"type": "web_search"} tool is offered, "stream" when
// streaming, "reasoning" from the model's table and TARVO_REASONING_EFFORT
// (read now), and "previous_response_id" when given. Records the mark
// "context.request_budget" on the thread's timing log.
nlohmann::json build_responses_request(std::string_view model, const std::vector<nlohmann::json>& input_items,
                                       const std::vector<nlohmann::json>& tools,
                                       const std::optional<std::vector<std::string>>& allowed_tools,
                                       const std::optional<std::string>& previous_response_id,
                                       const RequestPreamble& preamble, bool stream);

// One entry per allowed name, in allow-list order, for the first offered
// tool with that identifying name ("name", else "type"), then
// {"type": "function", "name": "load_tools"} when load_tools is offered but
// not in the list.
nlohmann::json allowed_tool_choice_entries(const std::vector<std::string>& allowed_tools,
                                           const std::vector<nlohmann::json>& tools);

// {"type": "function_call_output", "call_id": ..., "output": ...}: for
// "cua_repl" an array of text and image parts from the result's "outputs"
// plus the rest of the output value; for every other tool the compact JSON
// text of `output` ("{}" when it cannot be written).
nlohmann::json function_call_output_item(std::string_view tool_name, std::string_view call_id,
                                         const nlohmann::json& result, const nlohmann::json& output);

// The content parts prepared for the history messages that carry
// attachments, by message id.
using PreparedContentParts = std::map<std::int64_t, std::vector<nlohmann::json>>;

// One step over the history: drops the leading messages that are neither
// user nor assistant, then takes the next one off `remaining` and returns
// {"role": ..., "content": ...}; none when the history is exhausted. The
// content is the message text, or, for a message with attachments, the
// array of parts stored for its id, taken out of `parts` (an empty array
// when none is stored).
std::optional<nlohmann::json> role_content_messages(std::span<const memory::Message>& remaining,
                                                   PreparedContentParts& parts);

// What tool_is_preloaded needs besides the tool's name.
struct ToolPreloadContext {
  bool computer_use_only = false;
  std::optional<std::vector<std::string>> route_tools;
};

// One step of the walk over the catalogue, in catalogue order, that
// collects the names offered only through load_tools: the next allowed tool
// that is not preloaded. Allowed means there is no allow-list or it names
// the tool exactly; an empty allow-list allows nothing. Advances
// `remaining` past the tool returned, or to the end.
std::optional<std::string> next_loadable_tool_name(std::span<const ToolDefinition>& remaining,
                                                   const std::optional<std::vector<std::string>>& allowed_tools,
                                                   const ToolPreloadContext& preload);

// The same walk for the tools sent at once: tool_definitions_json of the
// next allowed tool that is preloaded.
std::optional<nlohmann::json> preloaded_tool_definitions(std::span<const ToolDefinition>& remaining,
                                                         const std::optional<std::vector<std::string>>& allowed_tools,
                                                         const ToolPreloadContext& preload);

// Whether the next request may chain onto `response`: it needs a non-empty
// "id"; an explicit "store" decides; otherwise only responses of the model
// provider's own public API (https, host `provider_api_host`) are kept.
bool should_store_response(std::string_view base_url, const nlohmann::json& response,
                           std::string_view provider_api_host);

}  // namespace tarvo::assistant
