#include "assistant/chat/turn_loop/chat_turn_loop.hpp"

#include "assistant/chat/runtime/thread_scope.hpp"
#include "assistant/chat/turn_loop/answer_finalisation.hpp"
#include "assistant/chat/turn_loop/context_preparation.hpp"
#include "assistant/chat/turn_loop/model_round.hpp"
#include "assistant/chat/turn_loop/tool_round.hpp"

#include <optional>
#include <utility>

namespace tarvo::assistant {
namespace {

// Puts back the thread's extra roots that the history's attachments
// replaced, however the turn ends.
class ExtraRootsRestore {
 public:
  explicit ExtraRootsRestore(const TurnContext& context) : context_(context) {}
  ~ExtraRootsRestore() {
    if (replaced) set_turn_extra_roots(context_.previous_extra_roots);
  }
  ExtraRootsRestore(const ExtraRootsRestore&) = delete;
  ExtraRootsRestore& operator=(const ExtraRootsRestore&) = delete;

  bool replaced = false;

 private:
  const TurnContext& context_;
};

// Rounds until the answer is stored or an error ends the turn.
tl::expected<void, ChatError> run_rounds(TurnLoopState& state) {
  for (;;) {
    std::optional<ResponseStreamState> response;
    auto round = run_model_round(state, response);
    if (!round) return tl::unexpected(std::move(round).error());
    if (*round == RoundEnd::kRestart) continue;
    auto decision = finalise_round(state, *response);
    if (!decision) return tl::unexpected(std::move(decision).error());
    if (*decision == RoundDecision::kDone) return {};
    if (*decision == RoundDecision::kToolRound) {
      if (auto tools = run_tool_round(state, *response); !tools) return tools;
    }
  }
}

}  // namespace

tl::expected<std::string, ChatError> chat_turn_loop(const TurnInputs& inputs) {
  if (inputs.turn.is_cancelled()) return tl::unexpected(ChatError(ChatError::Cancelled{}));
  TurnLoopState state(inputs);
  ExtraRootsRestore restore(state.context);
  if (auto prepared = prepare_turn_context(state, restore.replaced); !prepared) {
    return tl::unexpected(std::move(prepared).error());
  }
  if (auto rounds = run_rounds(state); !rounds) return tl::unexpected(std::move(rounds).error());
  return state.answer.final_text;
}

}  // namespace tarvo::assistant
