// Feeds arbitrary bytes to the answer presenter as the model's streamed
// answer envelope, whole and in deltas the first two bytes size: however they
// fall, the window's text only grows and starts the answer's final rendering.

#include "assistant/answer/answer_presenter.hpp"
#include "assistant/answer/answer_renderer.hpp"
#include "common/text/unicode.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using tarvo::assistant::AnswerPresenter;

// Everything handed out, which must be exactly the text presented, since the
// window only ever appends.
std::string feed(AnswerPresenter& presenter, std::string_view text, std::uint16_t seed) {
  std::string shown;
  // Delta lengths of 1 to 16 bytes, or one byte at a time for seed 0.
  std::uint32_t state = seed;
  for (std::size_t at = 0; at < text.size();) {
    state = state * 1103515245u + 12345u;
    const std::size_t length = seed == 0 ? 1 : 1 + (state >> 16) % 16;
    const std::string_view delta = text.substr(at, length);
    at += delta.size();
    shown += tarvo::assistant::present_structured_answer(presenter, delta);
  }
  return shown;
}

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint16_t seed = static_cast<std::uint16_t>(data[0] | data[1] << 8);
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  const auto& renderer = tarvo::assistant::structured_answer_renderer();

  AnswerPresenter whole(renderer);
  const std::string whole_shown = tarvo::assistant::present_structured_answer(whole, text);
  AnswerPresenter split(renderer);
  const std::string split_shown = feed(split, text, seed);

  require(whole_shown == whole.presented);
  require(split_shown == split.presented);
  require(split.raw == text);
  // Only an answer that renders bounds what was streamed: a part that turns
  // out malformed may already have shown the start of its text.
  const auto final_answer = tarvo::assistant::render_final_answer(split);
  if (final_answer) {
    require(final_answer->text.starts_with(whole.presented));
    require(final_answer->text.starts_with(split.presented));
  }
  if (tarvo::common::is_valid_utf8(text)) {
    require(tarvo::common::is_valid_utf8(split.presented));
    if (final_answer) require(tarvo::common::is_valid_utf8(final_answer->text));
  }
  return 0;
}
