/*
 * Runs a document's extracted text through six checks and gathers one finding string per check
 * that trips, so an empty list means that none did. The checks are independent: a later one runs
 * whatever an earlier one found, and the order of the calls is the order of the findings. The
 * private-use check walks the text character by character, because its finding tells where the
 * first hit lies.
 */
#include "documents/verification/text_audit.hpp"

#include "common/text/symbol_characters.hpp"
#include "common/text/unicode.hpp"
#include "documents/text/citation_tokens.hpp"
#include "documents/text/routing_pattern.hpp"
#include "documents/verification/font_coverage.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

namespace tarvo::documents {
namespace {

constexpr std::string_view kIdentifierPattern = R"((?i)\bturn\d+(?:search|view)\d+\b)";
// Multiline mode lets ^ match at the start of a line, so the heading branch depends on the caller
// putting paragraphs on lines of their own. "## Costs" at a line start matches; "C# 7" inside a
// sentence does not.
constexpr std::string_view kMarkdownPattern = R"((?m)(\*\*[^*\n]+\*\*|__[^_\n]+__|`{3}|^\s{0,3}#{1,6}\s+))";

// A private-use character is a box only where no font has a glyph for
// it; a symbol font's bullet reads as the bullet it draws.
std::optional<std::string> undrawn_private_use(std::string_view text) {
  std::size_t count = 0;
  char32_t first = 0;
  std::size_t first_line = 1;
  std::size_t first_column = 1;
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = common::next_scalar(text, at);
    // The font question is asked of the mapped symbol, not of the raw code point, so a bullet from
    // a symbol font passes when its mapped form can be drawn.
    if (c >= 0xE000 && c <= 0xF8FF && !some_font_draws(common::drawn_symbol(c))) {
      if (count++ == 0) {
        first = c;
        first_line = line;
        first_column = column;
      }
    }
    if (c == U'\n') {
      ++line;
      column = 1;
    } else {
      // Columns count Unicode scalars, not bytes, and start at 1.
      ++column;
    }
  }
  if (count == 0) return std::nullopt;
  return fmt::format("contains {} private-use character(s) that no installed font draws and would render as boxes, "
                     "the first U+{:04X} at line {}, character {}",
                     count, static_cast<std::uint32_t>(first), first_line, first_column);
}

}  // namespace

std::vector<std::string> audit_document_text(std::string_view text) {
  std::vector<std::string> findings;
  if (const std::size_t citations = parse_memory_citations(text).citations.size(); citations > 0) {
    findings.push_back(fmt::format(
        "contains {} tool citation token(s); replace them with ordinary human-readable source links", citations));
  }
  if (auto undrawn = undrawn_private_use(text)) findings.push_back(std::move(*undrawn));
  if (text.find("\xEF\xBF\xBD") != std::string_view::npos) {
    findings.emplace_back("contains Unicode replacement characters");
  }
  const RoutingPattern identifiers(kIdentifierPattern);
  if (identifiers.matches(text)) findings.emplace_back("contains internal turn/search/view identifiers");
  const RoutingPattern markdown(kMarkdownPattern);
  if (markdown.matches(text)) findings.emplace_back("contains literal Markdown delimiters after document synthesis");
  if (common::trim_white_space_view(text).empty()) findings.emplace_back("document contains no extractable text");
  return findings;
}

}  // namespace tarvo::documents
