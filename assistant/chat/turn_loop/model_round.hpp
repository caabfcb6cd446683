#pragma once

// One model round of a chat turn: the Responses request built from the
// turn's state, sent, and its event stream read (the stream being read and
// the rounds' own record are changed here only). While it reads, answer text
// reaches the window as it becomes presentable, tool calls are announced,
// and the response's calls, output items and citations are collected.

#include "assistant/chat/turn_loop/turn_loop_state.hpp"
#include "assistant/turn/chat_error.hpp"

#include <tl/expected.hpp>

#include <optional>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kRepairMustNotCallTools = "Answer format repair must not call tools";
inline constexpr std::string_view kResponseUsageLog = "RuvoZO response usage";
// Characters of an error body kept in the Http error.
inline constexpr std::size_t kErrorBodyChars = 800;

enum class RoundEnd {
  kResponse,  // `response` holds a finished response for the finalisation
  kRestart,   // the request state was rebuilt: start the next round at once
};

// Runs one round. `response` is set once a response head with a success
// status arrived.
tl::expected<RoundEnd, ChatError> run_model_round(TurnLoopState& state, std::optional<ResponseStreamState>& response);

// Shows `text`, already filtered, of the response: the first text is marked
// on the timing log, the text joins the response's answer text, and unless
// the turn holds its text (document gate, repair round) it goes to the
// window.
void show_answer_text(const TurnLoopState& state, ResponseStreamState& response, std::string_view text);

// Once the response is rendered: shows what the <memory-context> filter
// still held back.
void show_rest_of_answer(const TurnLoopState& state, ResponseStreamState& response);

}  // namespace tarvo::assistant
