#pragma once

// The structured answer renderer: a model answer written as the answer
// envelope ({"answer": [parts...], "visual": ...}) is checked and turned into
// one Markdown text plus an optional visual. Parts render as their content,
// then their references (a file as an empty <cite> element, a web source as a
// Markdown link), then the line feeds their break asks for. The prose itself
// may hold no links, HTML, citation markers or interactive-view code outside
// code blocks.
//
// The answer presenter reaches these operations through AnswerRenderer, so
// that its tests can lay out answers with a simpler renderer;
// structured_answer_renderer() is the one the program uses.

#include "assistant/records/answer_records.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

// The error texts, which the model repairs from. The two that begin with
// kTypedReferencesPrefix are the ones a turn asks the model to repair.
inline constexpr std::string_view kInvalidStructuredAnswer = "Invalid structured answer: ";
inline constexpr std::string_view kMissingVisual = "Structured answer is missing visual";
inline constexpr std::string_view kCitationMarkersInAnswer = "Private-use citation markers are not answer content";
inline constexpr std::string_view kTypedReferencesPrefix = "Answer links must use typed references";
inline constexpr std::string_view kLinksOrHtmlInAnswer =
    "Answer links must use typed references; raw HTML is not allowed. Put literal examples in code.";
inline constexpr std::string_view kInteractiveViewInAnswer =
    "Interactive views must use the visual field, not answer content";
inline constexpr std::string_view kInvalidFileReference =
    "File reference requires a positive integer ID and absolute path";
inline constexpr std::string_view kInvalidWebReferenceUrl = "Invalid web reference URL";
// Followed by " ", the reserved local host and " web URL.".
inline constexpr std::string_view kLocalHostWebReference =
    "Answer links must use typed references; generated local artifacts require the tool's file_id/path "
    "reference, not an invented";
inline constexpr std::string_view kInvalidWebReference = "Web reference requires a label and http/https URL";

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

  // None when `text`, the display of `parts`, holds no markup but what the
  // renderer wrote for the parts' references; else what it must not hold.
  virtual std::optional<std::string> check_displayed_answer(std::string_view text,
                                                            const std::vector<AnswerPart>& parts) const = 0;

  // The part's content, its references rendered, then the line feeds its
  // break asks for; or why a reference or link is not acceptable.
  virtual tl::expected<std::string, std::string> render_answer_part(const AnswerPart& part) const = 0;

  // The whole answer text; or an error text that begins
  // "Invalid structured answer: " or names another breach of the contract.
  virtual tl::expected<RenderedAnswer, std::string> render_structured_answer(std::string_view answer_json) const = 0;
};

// The whole envelope: the JSON text parsed, read (only `answer` and a
// `visual` that must be present, possibly null), its prose checked, its parts
// rendered and concatenated; the visual, when not null, with null members
// removed and diagram block IDs normalised. The first failure's text.
tl::expected<RenderedAnswer, std::string> render_structured_answer(std::string_view answer_json);

// One part: its content, then each reference (after one space when the text
// so far does not end in white space), then its break's line feeds.
tl::expected<std::string, std::string> render_answer_part(const AnswerPart& part);

// The prose checks, read as CommonMark: no citation marker anywhere; no link,
// image or HTML; no line of text outside code that starts an interactive view.
std::optional<std::string> check_answer_markdown(std::string_view markdown);

// The same checks on the text the window shows, `parts` rendered: only the
// links and citation elements the program wrote for the parts' references
// may be markup.
std::optional<std::string> check_displayed_answer(std::string_view text, const std::vector<AnswerPart>& parts);

// `text` as Markdown that reads back as exactly that text: every character
// that could open a link, a picture, HTML, code, emphasis or mathematics is
// written as a character reference.
std::string markdown_text(std::string_view text);

// Where the value of member `name` of the outermost object begins, by a scan
// of bytes that tolerates a text cut off anywhere: after the colon and the
// blanks that follow it (the end of the text when nothing follows yet). None
// when no such member has arrived, a string is still open, or the colon has
// not arrived yet.
std::optional<std::size_t> find_top_level_json_key(std::string_view text, std::string_view name);

// The cause a turn's failure names when the answer check refused the answer
// with `error`, so the user reads what the answer held rather than that a
// request failed: "answer_links" (links or HTML), "answer_markers" (citation
// markers), "answer_interactive_view", "answer_reference" (a file or web
// reference that does not hold) or "answer_malformed" (no envelope). None for
// a text that is not one of the check's.
std::optional<std::string_view> answer_refusal_cause(std::string_view error);

// The renderer made of the operations above; lives as long as the process.
const AnswerRenderer& structured_answer_renderer();

}  // namespace tarvo::assistant
