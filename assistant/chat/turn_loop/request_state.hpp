#pragma once

// The one place that changes what the next model request of a chat turn
// sends (its input, chain, tools and allow-list) and the steps and citations
// its answer keeps. Every phase moves the request on through these
// functions; the model round reads the record to build its request.

#include "assistant/chat/turn_loop/turn_loop_state.hpp"
#include "assistant/turn/chat_error.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

// Appends `item` to the next request's input.
void add_input(TurnRequestState& request, nlohmann::json item);

// The turn's tools, the allow-list and the `tools` its requests offer.
void offer_turn_tools(TurnRequestState& request, std::vector<ToolDefinition> tools,
                      std::optional<std::vector<std::string>> allowed_tools, std::vector<nlohmann::json> offered);

// A successful load_tools result adds the tools it names to the offer.
void offer_loaded_tools(TurnRequestState& request, const nlohmann::json& result);

// The outputs of a tool round go after the response they answer: on a
// chain the next request continues the response; without one the response's
// output joins the input that is sent again (compacted context pruned down
// to `context_prefix`).
tl::expected<void, ChatError> continue_after_response(TurnRequestState& request, const ResponseStreamState& response,
                                                      std::span<const nlohmann::json> context_prefix,
                                                      const ChatCancellation& turn);

// The next request continues the response `response_id` (when there is
// one) with `text` as a developer message.
void restart_on_chain(TurnRequestState& request, const std::optional<std::string>& response_id, std::string_view text);

// Keeps the input so far as the base input a deck turn's re-request starts
// from.
void keep_presentation_base_input(TurnRequestState& request);

// A deck turn's re-request (`overflow`: the output ran out; else the chain
// or the stream broke); true when it rebuilt the request.
bool rerequest_deck_turn(TurnRequestState& request, bool overflow);

// Appends one step to the answer's tool_calls.
void record_tool_step(TurnRequestState& request, nlohmann::json step);

// Appends `annotations` to the answer's citations; `only_new` skips those
// already cited.
void record_citations(TurnRequestState& request, std::vector<nlohmann::json> annotations, bool only_new);

// Keeps the answer's visual as a widget of the conversation unless a step
// already shows it; the render_ui step it added, if any.
tl::expected<std::optional<nlohmann::json>, ChatError> record_answer_visual(TurnRequestState& request,
                                                                            store::Connection& connection,
                                                                            std::int64_t conversation_id,
                                                                            const nlohmann::json& visual);

}  // namespace tarvo::assistant
