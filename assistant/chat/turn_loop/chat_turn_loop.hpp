#pragma once

// One chat turn from the stored user message to the stored answer: the
// context is prepared once, then model rounds, tool rounds and the answer's
// finalisation repeat until a response needs no tool and no follow-up, the
// user stops the turn, or an error ends it. There is no cap on the rounds.
//
//   auto answer = chat_turn_loop(inputs);   // the stored answer's text
//   if (!answer && answer.error().is<ChatError::Cancelled>()) store_the_stopped_attempt();

#include "assistant/chat/turn_loop/turn_loop_state.hpp"
#include "assistant/turn/chat_error.hpp"

#include <tl/expected.hpp>

#include <string>

namespace tarvo::assistant {

// Runs the turn on the calling thread; the final answer text, or the error
// that ended the turn (Cancelled when it was stopped).
tl::expected<std::string, ChatError> chat_turn_loop(const TurnInputs& inputs);

}  // namespace tarvo::assistant
