#pragma once

// The answer presenter of one model response. The model writes its final
// answer as one JSON envelope ({"answer": [parts...], "visual": ...}); the
// window must never see that JSON. While it streams, the presenter lays out
// the complete parts as the final answer will show them plus the readable
// start of the part still open, and hands out only what extends the text
// already shown. The received text only grows, so a complete part lays out
// the same on every later call: the parts laid out are kept, and each call
// goes on after them. Text once shown is
// never taken back: a layout that would change it is held back, and the
// final rendering replaces the streamed text.
//
// A layout checks the whole answer so far as Markdown, so laying out after
// every delta would cost time in the square of the answer's length (tokens
// arrive a few bytes at a time). Once the received text is long, a layout
// waits until a further 1/256 of it has arrived: the work stays in
// proportion to the answer, and the window lags it by at most that share.
// The Markdown reader can take longer than that on some texts, so a layout
// that cost more than a millisecond of processor time is also followed by a
// rest three times as long: streaming never spends more than about a quarter
// of its time laying out. A finished message item is laid out at once.
//
//   AnswerPresenter presenter(renderer);
//   for (each "response.output_text.delta" d) show(present_structured_answer(presenter, d));
//   auto final_answer = render_final_answer(presenter);

#include "assistant/answer/answer_renderer.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

struct AnswerPresenter {
  // `renderer` must outlive the presenter.
  explicit AnswerPresenter(const AnswerRenderer& renderer) : renderer(&renderer) {}

  const AnswerRenderer* renderer;
  // Every piece of answer text of the response, in arrival order.
  std::string raw{};
  // The display text handed out so far; it only grows by appending, except
  // that the switch to raw mode empties it.
  std::string presented{};
  // The text is an answer envelope to lay out; otherwise it passes through.
  bool structured = true;
  // Given up on the envelope (a refusal): text passes through as text.
  bool raw_mode = false;
  // The complete parts laid out so far: where in `raw` the next one begins
  // (0 until the answer array has been found), their display text, and
  // their prose with its line feeds, the text the Markdown check reads.
  std::size_t parts_end = 0;
  std::string parts_display{};
  std::string parts_markdown{};
  // Those parts themselves, whose references are the only markup their
  // display text may hold.
  std::vector<AnswerPart> parts_laid_out{};
  // How much of `raw` the last layout read, the processor time it took and
  // when it ended.
  std::size_t laid_out_size = 0;
  std::chrono::nanoseconds layout_cost{0};
  std::chrono::steady_clock::time_point layout_end{};
};

// Feeds one streamed piece of answer text; returns the new display text,
// possibly empty.
std::string present_structured_answer(AnswerPresenter& presenter, std::string_view delta);

// Feeds the whole text of a finished message item, of which only what goes
// beyond the text already fed is new; `refusal` says the item holds a
// refusal. Returns the new display text, possibly empty.
std::string present_answer_delta(AnswerPresenter& presenter, std::string_view full_text, bool refusal);

// At the first refusal delta of a response: forgets the text so far and
// passes every later piece through as text: no character of it can make
// markup (markdown_text). Raw mode is never left.
void switch_to_raw_mode(AnswerPresenter& presenter);

// The final rendering of the whole answer: the renderer's, or the text as
// received when the answer was not laid out.
tl::expected<RenderedAnswer, std::string> render_final_answer(const AnswerPresenter& presenter);

}  // namespace tarvo::assistant
