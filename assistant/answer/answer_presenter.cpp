#include "assistant/answer/answer_presenter.hpp"

#include "assistant/answer/trailing_newlines.hpp"
#include "common/json/json_reader.hpp"
#include "platform/process/thread_time.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarvo::assistant {
namespace {

constexpr std::string_view kAnswerMember = "answer";
constexpr std::string_view kContentMember = "content";
// An open string is decoded at most this often, backing off one character
// each time: enough to back out of a six-byte escape that holds half of a
// surrogate pair, and no more, since every layout re-reads the whole answer.
constexpr int kOpenStringDecodes = 7;
// A streamed delta is laid out once the text that arrived since the last
// layout is at least this share of all received (any amount while the text
// is shorter than this many bytes).
constexpr std::size_t kLayoutShare = 256;
// A layout that cost at least this much processor time is followed by a rest
// this many times as long before the next streamed one.
constexpr std::chrono::milliseconds kCostlyLayout{1};
constexpr int kRestPerCost = 3;

bool is_separator(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ',';
}

// Bytes of the UTF-8 character that starts with `lead`; a byte that cannot
// start one counts alone.
std::size_t character_width(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Bytes an element of a string takes at `at`: a whole escape or a whole
// character.
std::size_t string_element_width(std::string_view text, std::size_t at) {
  if (text[at] != '\\') return character_width(static_cast<unsigned char>(text[at]));
  return at + 1 < text.size() && text[at + 1] == 'u' ? 6 : 2;
}

std::size_t previous_character_start(std::string_view text, std::size_t at, std::size_t floor) {
  do {
    --at;
  } while (at > floor && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
  return at;
}

// A closed literal may hold half a surrogate pair for good (it reads as
// U+FFFD); an open one may still be waiting for the pair's second half.
std::optional<std::string> decode_string_literal(std::string_view literal, bool closed) {
  common::JsonReader reader(literal);
  if (closed) reader.replace_lone_surrogates();
  auto decoded = reader.read_string();
  if (!decoded || reader.offset() != literal.size()) return std::nullopt;
  return std::move(*decoded);
}

// The readable start of the "content" of the part whose text is `part`
// (from its "{" to the end of what arrived): the whole string when it has
// closed, else the longest start that decodes, without a half escape or a
// half surrogate pair.
std::optional<std::string> readable_content(const AnswerRenderer& renderer, std::string_view part) {
  const auto value = renderer.find_top_level_json_key(part, kContentMember);
  if (!value || *value >= part.size() || part[*value] != '"') return std::nullopt;
  const std::size_t open = *value;
  std::size_t kept = open + 1;
  for (std::size_t at = kept; at < part.size();) {
    if (part[at] == '"') return decode_string_literal(part.substr(open, at + 1 - open), true);
    const std::size_t width = string_element_width(part, at);
    if (at + width > part.size()) break;
    at += width;
    kept = at;
  }
  for (int attempt = 0; attempt < kOpenStringDecodes; ++attempt) {
    std::string literal(part.substr(open, kept - open));
    literal += '"';
    if (auto decoded = decode_string_literal(literal, false)) return decoded;
    if (kept <= open + 1) return std::string();
    kept = previous_character_start(part, kept, open + 1);
  }
  return std::nullopt;
}

// The display text of everything received so far, or none when nothing may
// be shown: no answer array yet, or a part whose Markdown check or rendering
// fails. Complete parts that pass are added to the presenter's laid-out
// parts; a failing part is not, so every later call stops at it again.
std::optional<std::string> lay_out(AnswerPresenter& presenter) {
  const AnswerRenderer& renderer = *presenter.renderer;
  const std::string_view raw = presenter.raw;
  if (presenter.parts_end == 0) {
    const auto value = renderer.find_top_level_json_key(raw, kAnswerMember);
    if (!value || *value >= raw.size() || raw[*value] != '[') return std::nullopt;
    presenter.parts_end = *value + 1;
  }
  // The Markdown of the parts so far, checked as a whole after each one.
  std::string& markdown = presenter.parts_markdown;
  std::string& display = presenter.parts_display;
  std::size_t& at = presenter.parts_end;
  while (true) {
    while (at < raw.size() && is_separator(raw[at])) ++at;
    if (at >= raw.size() || raw[at] != '{') return display;
    common::JsonReader reader(raw.substr(at));
    reader.replace_lone_surrogates();  // a whole part reads as the final answer will
    auto part = deserialize_answer_part_text(reader);
    if (!part) {
      auto content = readable_content(renderer, raw.substr(at));
      if (!content) return display;
      if (renderer.check_answer_markdown(markdown + *content)) return std::nullopt;
      std::string shown = display + *content;
      if (renderer.check_displayed_answer(shown, presenter.parts_laid_out)) return std::nullopt;
      return shown;
    }
    const std::size_t checked = markdown.size();
    markdown += part->content;
    pad_trailing_newlines(static_cast<std::uint8_t>(part->break_after), markdown);
    if (renderer.check_answer_markdown(markdown)) {
      markdown.resize(checked);
      return std::nullopt;
    }
    auto rendered = renderer.render_answer_part(*part);
    if (!rendered) {
      markdown.resize(checked);
      return std::nullopt;
    }
    // What the window would show is checked too, references included.
    presenter.parts_laid_out.push_back(std::move(*part));
    if (renderer.check_displayed_answer(display + *rendered, presenter.parts_laid_out)) {
      presenter.parts_laid_out.pop_back();
      markdown.resize(checked);
      return std::nullopt;
    }
    display += *rendered;
    at += reader.offset();
  }
}

// The display text the received text adds, laid out now when `at_once`,
// else only once enough has arrived since the last layout.
std::string present_received(AnswerPresenter& presenter, bool at_once) {
  const std::size_t received = presenter.raw.size();
  if (received == presenter.laid_out_size) return {};
  if (!at_once) {
    if (received - presenter.laid_out_size < std::max<std::size_t>(received / kLayoutShare, 1)) return {};
    if (presenter.layout_cost >= kCostlyLayout &&
        std::chrono::steady_clock::now() - presenter.layout_end < kRestPerCost * presenter.layout_cost) {
      return {};
    }
  }
  presenter.laid_out_size = received;
  const auto began = platform::thread_cpu_time();
  auto display = lay_out(presenter);
  presenter.layout_cost = platform::thread_cpu_time() - began;
  presenter.layout_end = std::chrono::steady_clock::now();
  if (!display || !display->starts_with(presenter.presented)) return {};
  std::string added = display->substr(presenter.presented.size());
  presenter.presented = std::move(*display);
  return added;
}

std::string feed(AnswerPresenter& presenter, std::string_view delta, bool at_once) {
  presenter.raw.append(delta);
  if (presenter.raw_mode) return markdown_text(delta);
  if (!presenter.structured) return std::string(delta);
  return present_received(presenter, at_once);
}

}  // namespace

std::string present_structured_answer(AnswerPresenter& presenter, std::string_view delta) {
  return feed(presenter, delta, false);
}

std::string present_answer_delta(AnswerPresenter& presenter, std::string_view full_text, bool refusal) {
  const std::size_t fed = presenter.raw.size();
  if (fed != 0) {
    if (refusal || presenter.raw_mode || full_text.size() < fed || !full_text.starts_with(presenter.raw)) return {};
    // The item's text as delivered: what was received but not yet laid out
    // is shown now.
    if (full_text.size() == fed) return presenter.structured ? present_received(presenter, true) : std::string();
    return feed(presenter, full_text.substr(fed), true);
  }
  if (refusal && !presenter.raw_mode) {
    presenter.presented.clear();
    presenter.raw_mode = true;
  }
  return feed(presenter, full_text, true);
}

void switch_to_raw_mode(AnswerPresenter& presenter) {
  if (presenter.raw_mode) return;
  presenter.raw.clear();
  presenter.presented.clear();
  presenter.parts_end = 0;
  presenter.parts_display.clear();
  presenter.parts_markdown.clear();
  presenter.parts_laid_out.clear();
  presenter.laid_out_size = 0;
  presenter.layout_cost = {};
  presenter.raw_mode = true;
}

tl::expected<RenderedAnswer, std::string> render_final_answer(const AnswerPresenter& presenter) {
  if (presenter.raw_mode) return RenderedAnswer{.text = markdown_text(presenter.raw)};
  if (presenter.structured) return presenter.renderer->render_structured_answer(presenter.raw);
  return RenderedAnswer{.text = presenter.raw};
}

}  // namespace tarvo::assistant
