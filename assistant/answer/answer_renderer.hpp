#pragma once

// What the answer presenter needs of the answer renderer: finding a member of
// the growing answer text, the check of the answer's Markdown, the layout of
// one part, and the rendering of the whole answer. The renderer itself is not
// part of this program yet, so the one it ships answers every rendering with
// kStructuredRenderingNotAvailable and finds no member; nothing is laid out
// while an answer streams, and the final rendering reports the gap.

#include "assistant/records/answer_records.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kStructuredRenderingNotAvailable =
    "structured answer rendering is not available yet";

// A rendered answer: the display text, and the visual part when the answer
// has one.
struct RenderedAnswer {
  std::string text;
  std::optional<nlohmann::json> visual{};

  bool operator==(const RenderedAnswer&) const = default;
};

class AnswerRenderer {
 public:
  virtual ~AnswerRenderer() = default;

  // In a possibly incomplete JSON text: the position of the first non-blank
  // character after the colon of member `name` directly inside the outermost
  // object or array (the end of the text when nothing follows the colon yet);
  // none when there is no such member.
  virtual std::optional<std::size_t> find_top_level_json_key(std::string_view text, std::string_view name) const = 0;

  // None when the Markdown of the answer parts so far is acceptable, else
  // what the answer prose must not hold.
  virtual std::optional<std::string> check_answer_markdown(std::string_view markdown) const = 0;

  // The part's content, its references rendered, then the line feeds its
  // break asks for; or why a reference or link is not acceptable.
  virtual tl::expected<std::string, std::string> render_answer_part(const AnswerPart& part) const = 0;

  // The whole answer text; or an error text that begins
  // "Invalid structured answer: " or names another breach of the contract.
  virtual tl::expected<RenderedAnswer, std::string> render_structured_answer(std::string_view answer_json) const = 0;
};

// The renderer this program ships; lives as long as the process.
const AnswerRenderer& unavailable_answer_renderer();

}  // namespace tarvo::assistant
