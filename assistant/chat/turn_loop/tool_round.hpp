#pragma once

// The tool round of a chat turn: runs the calls of a finished response and
// feeds their outputs to the next model request. Its records (the calls'
// recovery state, the browser budget and session, computer use) are changed
// here only.

#include "assistant/chat/turn_loop/turn_loop_state.hpp"
#include "assistant/turn/chat_error.hpp"

#include <tl/expected.hpp>

#include <vector>

namespace tarvo::assistant {

// The tool round's record at the start of a turn offering `tools`.
ToolRoundState open_tool_round(const std::vector<ToolDefinition>& tools, TurnBrowserSession session_key);

// The computer-use record of a turn on that route (or not).
ComputerUse open_computer_use(bool computer_use_route, cua_client::CuaCallContext cua_context);

// Stops the turn's browser session once, when the turn used the browser.
void close_browser_task(ToolRoundState& round);

tl::expected<void, ChatError> run_tool_round(TurnLoopState& state, ResponseStreamState& response);

}  // namespace tarvo::assistant
