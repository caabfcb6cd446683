// The changes of a chat turn's next request and of its answer's record: each
// phase calls these, so the record is written in this file only.

#include "assistant/chat/turn_loop/request_state.hpp"

#include "assistant/answer/ui_widgets.hpp"
#include "assistant/chat/catalogue/tool_catalog.hpp"
#include "assistant/context/memory_context.hpp"
#include "assistant/chat/runtime/turn_steps.hpp"
#include "assistant/instructions/contract_blocks.hpp"
#include "common/json/json_member.hpp"

#include <algorithm>
#include <utility>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Reads the names alone: a call without a string "name" is passed over, and an empty list gives
// false. One matching call among several is enough, and it puts the whole round on the chain in
// continue_after_response.
bool names_cua_repl(const std::vector<json>& calls) {
  return std::any_of(calls.begin(), calls.end(), [](const json& call) {
    const std::string* name = common::json_string_member(call, "name");
    return name != nullptr && *name == kCuaReplToolName;
  });
}

}  // namespace

void add_input(TurnRequestState& request, json item) { request.full_input.push_back(std::move(item)); }

void offer_turn_tools(TurnRequestState& request, std::vector<ToolDefinition> tools,
                      std::optional<std::vector<std::string>> allowed_tools, std::vector<json> offered) {
  request.turn_tools = std::move(tools);
  request.allowed_tools = std::move(allowed_tools);
  request.offered_definitions = std::move(offered);
}

void offer_loaded_tools(TurnRequestState& request, const json& result) {
  apply_loaded_tools(request.offered_definitions, request.turn_tools, result);
}

tl::expected<void, ChatError> continue_after_response(TurnRequestState& request, const ResponseStreamState& response,
                                                      std::span<const json> context_prefix,
                                                      const ChatCancellation& turn) {
  // The input is sent again only while there is no chain, the response was not stored and the
  // round held no such call. Once previous_response_id is set, this function stays on the chain.
  // For example, a first round with stored false and a single query_files call is sent again,
  // while the same round with a kCuaReplToolName call added needs a response id.
  if (!request.previous_response_id && !response.stored && !names_cua_repl(response.function_calls)) {
    if (turn.is_cancelled()) return tl::unexpected(ChatError::Cancelled{});
    prune_compacted_context(request.full_input, response.response_output, context_prefix);
    return {};
  }
  if (!response.response_id) return tl::unexpected(missing_response_id_failure());
  request.previous_response_id = response.response_id;
  // The continued response already stands for this input, so it is dropped. Outputs of the round
  // must therefore be added after this call, since the clear would remove them.
  request.full_input.clear();
  return {};
}

void restart_on_chain(TurnRequestState& request, const std::optional<std::string>& response_id,
                      std::string_view text) {
  // Without an id both the input and any earlier previous_response_id stay as they are, and the
  // developer message simply goes last.
  if (response_id) {
    request.previous_response_id = response_id;
    request.full_input.clear();
  }
  request.full_input.push_back(developer_message(text));
}

void keep_presentation_base_input(TurnRequestState& request) {
  // This is a copy, so later additions to full_input or its clearing leave the base input
  // unchanged.
  request.presentation_retry.base_input = request.full_input;
}

bool rerequest_deck_turn(TurnRequestState& request, bool overflow) {
  return rerequest_presentation(request.presentation_retry, overflow, request.tool_steps, request.citations,
                                request.turn_tools,
                                {request.allowed_tools, request.offered_definitions, request.full_input,
                                 request.previous_response_id});
}

void record_tool_step(TurnRequestState& request, json step) { request.tool_steps.push_back(std::move(step)); }

void record_citations(TurnRequestState& request, std::vector<json> annotations, bool only_new) {
  for (json& annotation : annotations) {
    // Citations are compared as whole JSON values, so a difference in one field makes a new
    // citation. Each one kept is appended before the next is checked, which also drops repeats
    // within the batch: with A already cited, the batch A, B, B adds B once.
    if (only_new &&
        std::find(request.citations.begin(), request.citations.end(), annotation) != request.citations.end()) {
      continue;
    }
    request.citations.push_back(std::move(annotation));
  }
}

tl::expected<std::optional<json>, ChatError> record_answer_visual(TurnRequestState& request,
                                                                  store::Connection& connection,
                                                                  std::int64_t conversation_id, const json& visual) {
  return store_turn_ui_widgets(connection, conversation_id, visual, request.tool_steps);
}

}  // namespace tarvo::assistant
