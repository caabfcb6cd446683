/*
 * Splits model text into prose and citation tokens in two passes, each copying the prose it keeps
 * and appending what it cuts out to one shared token list. Memory blocks go first, and the marker
 * pass sees only what they leave. Markers inside a block therefore stay as raw text in that
 * block's token and are not listed as references.
 */
#include "documents/text/citation_tokens.hpp"

namespace tarvo::documents {
namespace {

constexpr std::string_view kBlockOpen = "<duz-mem-citation>";
constexpr std::string_view kBlockClose = "</duz-mem-citation>";
constexpr std::string_view kMarkerOpen = "\xEE\x88\x80";       // U+E200
constexpr std::string_view kMarkerClose = "\xEE\x88\x81";      // U+E201
constexpr std::string_view kMarkerSeparator = "\xEE\x88\x82";  // U+E202

std::string remove_blocks(std::string_view text, std::vector<CitationToken>& tokens) {
  std::string cleaned;
  for (;;) {
    const std::size_t open = text.find(kBlockOpen);
    if (open == std::string_view::npos) return cleaned.append(text);
    cleaned.append(text.substr(0, open));
    text.remove_prefix(open + kBlockOpen.size());
    const std::size_t close = text.find(kBlockClose);
    // For an unclosed block, close is npos, so the token takes all the remaining text and none of
    // it returns to the prose.
    tokens.push_back({std::string(text.substr(0, close)), CitationKind::MemoryBlock});
    if (close == std::string_view::npos) return cleaned;
    text.remove_prefix(close + kBlockClose.size());
  }
}

std::string remove_markers(std::string_view text, std::vector<CitationToken>& tokens) {
  const std::string head = std::string("cite").append(kMarkerSeparator);
  std::string cleaned;
  for (;;) {
    const std::size_t open = text.find(kMarkerOpen);
    if (open == std::string_view::npos) return cleaned.append(text);
    cleaned.append(text.substr(0, open));
    text.remove_prefix(open + kMarkerOpen.size());
    const std::size_t close = text.find(kMarkerClose);
    // A marker that is unclosed or does not start with "cite" and a separator is ordinary text.
    // Its opening character is put back, and the scan resumes right after it, so a valid marker
    // further on is still found.
    if (!text.starts_with(head) || close == std::string_view::npos || close < head.size()) {
      cleaned.append(kMarkerOpen);
      continue;
    }
    std::string_view references = text.substr(head.size(), close - head.size());
    for (;;) {
      const std::size_t separator = references.find(kMarkerSeparator);
      const std::string_view piece = references.substr(0, separator);
      // Doubled or trailing separators give empty pieces, which are skipped: "a", separator,
      // separator, "b" yields the two tokens a and b.
      if (!piece.empty()) tokens.push_back({std::string(piece), CitationKind::MarkerReference});
      if (separator == std::string_view::npos) break;
      references.remove_prefix(separator + kMarkerSeparator.size());
    }
    text.remove_prefix(close + kMarkerClose.size());
  }
}

}  // namespace

ParsedCitations parse_memory_citations(std::string_view text) {
  ParsedCitations parsed;
  parsed.text = remove_blocks(text, parsed.citations);
  parsed.text = remove_markers(std::string(parsed.text), parsed.citations);
  return parsed;
}

}  // namespace tarvo::documents
