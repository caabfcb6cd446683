#pragma once

// One chat turn from the stored user message to the stored answer: the
// context is prepared once, then model rounds, tool rounds and the answer's
// finalisation repeat until a response needs no tool and no follow-up, the
// user stops the turn, an error ends it, or the turn has used up its model
// rounds (each one a paid request).
//
//   auto answer = chat_turn_loop(inputs);   // the stored answer's text
//   if (!answer && answer.error().is<ChatError::Cancelled>()) store_the_stopped_attempt();

#include "assistant/chat/turn_loop/turn_loop_state.hpp"
#include "assistant/turn/chat_error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::assistant {

// Model rounds a turn may make, and the setting that changes the count.
inline constexpr std::uint64_t kDefaultMaxModelRounds = 64;
inline constexpr std::string_view kMaxModelRoundsVariable = "TARVO_MAX_MODEL_ROUNDS";

// Runs the turn on the calling thread; the final answer text, or the error
// that ended the turn (Cancelled when it was stopped).
tl::expected<std::string, ChatError> chat_turn_loop(const TurnInputs& inputs);

}  // namespace tarvo::assistant
