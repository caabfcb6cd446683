#pragma once

// The tool round of a chat turn: runs the calls of a finished response and
// feeds their outputs to the next model request.

#include "assistant/chat/turn_loop/turn_loop_state.hpp"
#include "assistant/turn/chat_error.hpp"

#include <tl/expected.hpp>

namespace tarvo::assistant {

tl::expected<void, ChatError> run_tool_round(TurnLoopState& state, ResponseStreamState& response);

}  // namespace tarvo::assistant
