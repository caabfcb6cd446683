#include "documents/verification/text_audit.hpp"

#include "common/text/unicode.hpp"
#include "documents/text/citation_tokens.hpp"
#include "documents/text/routing_pattern.hpp"

#include <fmt/format.h>

namespace tarvo::documents {
namespace {

constexpr std::string_view kIdentifierPattern = R"((?i)\bturn\d+(?:search|view)\d+\b)";
constexpr std::string_view kMarkdownPattern = R"((?m)(\*\*[^*\n]+\*\*|__[^_\n]+__|`{3}|^\s{0,3}#{1,6}\s+))";

bool has_private_use(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = common::next_scalar(text, at);
    if (c >= 0xE000 && c <= 0xF8FF) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> audit_document_text(std::string_view text) {
  std::vector<std::string> findings;
  if (const std::size_t citations = parse_memory_citations(text).citations.size(); citations > 0) {
    findings.push_back(fmt::format(
        "contains {} tool citation token(s); replace them with ordinary human-readable source links", citations));
  }
  if (has_private_use(text)) findings.emplace_back("contains private-use Unicode glyphs that may render as boxes");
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
