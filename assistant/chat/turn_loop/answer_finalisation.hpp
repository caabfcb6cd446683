#pragma once

// The end of every model round of a chat turn: the response's answer is
// rendered and its visual checked, and the turn goes on with a repair or
// notice round, with a tool round, or ends by storing the answer and telling
// the window. Answer repair's record is changed here only.

#include "assistant/chat/turn_loop/turn_loop_state.hpp"
#include "assistant/turn/chat_error.hpp"

#include <tl/expected.hpp>

#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kVisualFailedLead = "Your chosen visual failed validation: ";
// After the validation error, when the answer was already shown.
inline constexpr std::string_view kVisualRepairShownTail =
    ". Repair and submit the chosen visual spec in visual. Every diagram/control ID must be globally unique across "
    "blocks, and node/edge IDs must be unique within each diagram. Use ASCII letters, digits and underscores. The "
    "answer has already been displayed: answer MUST be an empty array []. Keep the existing explanation and repair "
    "only the visual; do not call unrelated tools.";
// After the validation error, on a computer-use route, whose answer was held.
inline constexpr std::string_view kVisualRepairHeldTail =
    ". The draft answer has not been delivered. Regenerate the full answer with a repaired visual, or set visual to "
    "null if unnecessary. Every diagram/control ID must be globally unique across blocks, and node/edge IDs must be "
    "unique within each diagram. Use ASCII letters, digits and underscores. Base the answer on fresh observed "
    "evidence; do not replay input or call unrelated tools.";

enum class RoundDecision {
  kNextRound,  // a repair or notice round was set up
  kToolRound,  // the response's calls are to be run
  kDone,       // the answer is stored; state.answer.final_text holds it
};

// Decides how the turn goes on after the finished `response`.
tl::expected<RoundDecision, ChatError> finalise_round(TurnLoopState& state, ResponseStreamState& response);

}  // namespace tarvo::assistant
