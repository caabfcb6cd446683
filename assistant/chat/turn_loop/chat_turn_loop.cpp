#include "assistant/chat/turn_loop/chat_turn_loop.hpp"

#include "assistant/chat/turn_loop/answer_finalisation.hpp"
#include "assistant/chat/turn_loop/context_preparation.hpp"
#include "assistant/chat/turn_loop/model_round.hpp"
#include "assistant/chat/turn_loop/tool_round.hpp"
#include "assistant/context/post_answer_work.hpp"
#include "assistant/stream/response_body_reader.hpp"
#include "common/config_env.hpp"
#include "documents/files/thread_scope.hpp"
#include "documents/images/decode/decode_work.hpp"

#include <charconv>
#include <memory>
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
    if (replaced) documents::set_turn_extra_roots(context_.previous_extra_roots);
  }
  ExtraRootsRestore(const ExtraRootsRestore&) = delete;
  ExtraRootsRestore& operator=(const ExtraRootsRestore&) = delete;

  bool replaced = false;

 private:
  const TurnContext& context_;
};

// A stopped turn gives up its conversation's computer-use kernel when its
// call context goes, wherever the stop found it: in a cell, or while the
// model was answering between cells. Declared after the turn's state, so it
// runs before the context is dropped.
class CuaKernelRelease {
 public:
  explicit CuaKernelRelease(const ComputerUse& computer_use) : computer_use_(computer_use) {}
  ~CuaKernelRelease() { release_cua_kernel_on_cancel(computer_use_.cua_context); }
  CuaKernelRelease(const CuaKernelRelease&) = delete;
  CuaKernelRelease& operator=(const CuaKernelRelease&) = delete;

 private:
  const ComputerUse& computer_use_;
};

// The model rounds a turn may make: TARVO_MAX_MODEL_ROUNDS when it holds a
// whole number above zero, else the default.
std::uint64_t max_model_rounds() {
  const auto value = common::ConfigEnv::instance().get(kMaxModelRoundsVariable);
  if (!value) return kDefaultMaxModelRounds;
  std::uint64_t rounds = 0;
  const char* end = value->data() + value->size();
  const auto [at, error] = std::from_chars(value->data(), end, rounds);
  if (error != std::errc() || at != end || rounds == 0) return kDefaultMaxModelRounds;
  return rounds;
}

// Rounds until the answer is stored, an error ends the turn, or the turn
// has made all the model rounds it may.
tl::expected<void, ChatError> run_rounds(TurnLoopState& state) {
  const std::uint64_t limit = max_model_rounds();
  for (;;) {
    if (state.rounds.iteration >= limit) return tl::unexpected(round_limit_error(limit));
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

// The turn's requests and its copies of the tool catalogue and schemas are
// thousands of small allocations; when the caller has work for after the
// reply, they are freed there rather than between the answer and the reply.
void free_after_reply(TurnLoopState& state) {
  PostAnswerWork* later = post_answer_work();
  if (later == nullptr) return;
  auto request = std::make_shared<TurnRequestState>(std::move(state.request));
  auto recovery = std::make_shared<ToolRecoveryState>(std::move(state.tool_round.value_maps));
  later->add([request = std::move(request), recovery = std::move(recovery)] {});
}

}  // namespace

tl::expected<std::string, ChatError> chat_turn_loop(const TurnInputs& inputs) {
  if (inputs.turn.is_cancelled()) return tl::unexpected(ChatError(ChatError::Cancelled{}));
  // Stop ends a picture's decode on this thread part way.
  const documents::DecodeScope decode_scope(inputs.turn.stop_token());
  TurnLoopState state(inputs);
  const CuaKernelRelease release_kernel(state.computer_use);
  ExtraRootsRestore restore(state.context);
  if (auto prepared = prepare_turn_context(state, restore.replaced); !prepared) {
    return tl::unexpected(std::move(prepared).error());
  }
  if (auto rounds = run_rounds(state); !rounds) return tl::unexpected(std::move(rounds).error());
  free_after_reply(state);
  return state.answer.final_text;
}

}  // namespace tarvo::assistant
