#pragma once

// Separates the transport-only citation tokens of the model's text from its
// prose: memory citation blocks ("<duz-mem-citation>…</duz-mem-citation>")
// and the private-use citation markers (U+E200 "cite" U+E202 … U+E201).

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

enum class CitationKind { MemoryBlock, MarkerReference };

struct CitationToken {
  std::string text;
  CitationKind kind = CitationKind::MemoryBlock;
  bool operator==(const CitationToken&) const = default;
};

struct ParsedCitations {
  std::string text;  // the input without the tokens
  // Every memory block in order, then every marker reference in order.
  std::vector<CitationToken> citations;
};

ParsedCitations parse_memory_citations(std::string_view text);

}  // namespace tarvo::documents
