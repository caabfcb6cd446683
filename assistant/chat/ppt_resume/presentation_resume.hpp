#pragma once

// How a chat turn that writes a presentation picks up its work again: the
// assets earlier calls of the conversation downloaded, a create_presentation call rebuilt from its
// cached native draft, and a request rebuilt from the turn's base input after
// the backend lost the chain or cut the answer at its output limit.
//
// Presentation resume is not part of this build yet: nothing is replayed,
// nothing rebuilt, and no request is ever rebuilt, so the turn
// takes the path it takes without resume (it reports the failure it met).

#include "assistant/chat/catalogue/tool_definition.hpp"
#include "memory/conversations/message_record.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

// The assets that earlier tool calls of `messages` produced and that are
// still available under `roots`; none in this build.
std::optional<nlohmann::json> replay_presentation_calls(std::span<const memory::Message> messages,
                                                        std::span<const std::string> roots);

// An argument problem for a presentation call, possibly after rebuilding
// `arguments` of create_presentation from its cached draft; none in this
// build.
std::optional<std::string> resume_presentation_call(const std::optional<std::vector<nlohmann::json>>& base_input,
                                                    std::string_view tool_name, nlohmann::json& arguments,
                                                    const std::vector<nlohmann::json>& tool_steps);

// The request state a presentation turn continues with once the backend
// lost its chain (`output_limit_stop` false) or stopped at its output limit
// (true); everything after the base input may be rebuilt.
struct PresentationRequestState {
  std::vector<nlohmann::json>& tool_steps;
  std::vector<nlohmann::json>& citations;
  std::vector<ToolDefinition>& tools;
  std::optional<std::vector<std::string>>& allowed_tools;
  std::vector<nlohmann::json>& offered_definitions;
  std::vector<nlohmann::json>& full_input;
  std::optional<std::string>& previous_response_id;
};

// Rebuilds `state` from `base_input` and the recorded presentation steps and
// returns true; false without a base input, when this kind of resume was
// already used, or (`output_limit_stop` false) without a previous response.
// Always false in this build.
bool retry_presentation_compact(const std::optional<std::vector<nlohmann::json>>& base_input, bool output_limit_stop,
                                PresentationRequestState state);

}  // namespace tarvo::assistant
