#pragma once

// A small answer renderer for tests and benchmarks of the answer presenter,
// simpler to reason about than the program's own. It finds members the
// way the presenter expects, refuses prose that holds "<script", renders a
// web reference as " [label](url)" (only https links) and a file reference
// as " [path]", and reads the whole envelope with the parts' own reader.

#include "assistant/answer/answer_renderer.hpp"
#include "assistant/answer/trailing_newlines.hpp"
#include "common/json/json_reader.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace tarvo::assistant::testing {

inline constexpr std::string_view kRefusedMarkdown = "answer prose must not hold script tags";

class PlainAnswerRenderer final : public AnswerRenderer {
 public:
  std::optional<std::size_t> find_top_level_json_key(std::string_view text, std::string_view name) const override {
    std::size_t depth = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
      const char c = text[at];
      if (c == '{' || c == '[') ++depth;
      else if ((c == '}' || c == ']') && (depth == 0 || --depth == 0)) return std::nullopt;  // the outermost value closed
      if (c != '"') continue;
      const std::size_t start = at + 1;
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\') ++at;
      }
      if (at >= text.size()) return std::nullopt;
      if (depth != 1 || text.substr(start, at - start) != name) continue;
      std::size_t after = skip_blanks(text, at + 1);
      if (after >= text.size() || text[after] != ':') continue;
      return skip_blanks(text, after + 1);
    }
    return std::nullopt;
  }

  std::optional<std::string> check_answer_markdown(std::string_view markdown) const override {
    if (markdown.find("<script") != std::string_view::npos) return std::string(kRefusedMarkdown);
    return std::nullopt;
  }
  // The shown text is read as the prose is.
  std::optional<std::string> check_displayed_answer(std::string_view text,
                                                    const std::vector<AnswerPart>&) const override {
    return check_answer_markdown(text);
  }

  tl::expected<std::string, std::string> render_answer_part(const AnswerPart& part) const override {
    std::string text = part.content;
    for (const auto& reference : part.references) {
      if (const auto* web = std::get_if<WebReference>(&reference)) {
        if (!web->url.starts_with("https://")) return tl::unexpected("link not acceptable: " + web->url);
        text += " [" + web->label + "](" + web->url + ")";
      } else {
        text += " [" + std::get<FileReference>(reference).path + "]";
      }
    }
    pad_trailing_newlines(static_cast<std::uint8_t>(part.break_after), text);
    return text;
  }

  tl::expected<RenderedAnswer, std::string> render_structured_answer(std::string_view answer_json) const override {
    auto envelope = common::parse_json(answer_json);
    if (!envelope || !envelope->is_object() || !envelope->contains("answer")) {
      return tl::unexpected(std::string("Invalid structured answer: not an envelope"));
    }
    auto parts = deserialize_answer_parts(envelope->at("answer"));
    if (!parts) return tl::unexpected("Invalid structured answer: " + parts.error().text());
    RenderedAnswer answer;
    for (const auto& part : *parts) {
      auto rendered = render_answer_part(part);
      if (!rendered) return tl::unexpected(rendered.error());
      answer.text += *rendered;
    }
    if (const auto visual = envelope->find("visual"); visual != envelope->end() && !visual->is_null()) {
      answer.visual = *visual;
    }
    return answer;
  }

 private:
  static std::size_t skip_blanks(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    return at;
  }
};

}  // namespace tarvo::assistant::testing
