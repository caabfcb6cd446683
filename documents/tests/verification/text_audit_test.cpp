// The text checks of a written document, and the citation token parser
// they count with: tables of texts and the findings they give.

#include "documents/text/citation_tokens.hpp"
#include "documents/verification/text_audit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::documents {
namespace {

using Findings = std::vector<std::string>;

const std::string kOpen = "\xEE\x88\x80";
const std::string kClose = "\xEE\x88\x81";
const std::string kSep = "\xEE\x88\x82";
const std::string kCitationFinding =
    "contains 1 tool citation token(s); replace them with ordinary human-readable source links";
const std::string kPrivateUse = "contains private-use Unicode glyphs that may render as boxes";
const std::string kIdentifiers = "contains internal turn/search/view identifiers";
const std::string kMarkdown = "contains literal Markdown delimiters after document synthesis";
const std::string kEmpty = "document contains no extractable text";

TEST(TextAudit, EachCheckAndItsFinding) {
  struct Case {
    std::string text;
    Findings findings;
  };
  const Case cases[] = {
      {"A plain report.", {}},
      {"   \n", {kEmpty}},
      {"", {kEmpty}},
      {"Source turn0search3", {kIdentifiers}},
      {"TURN12VIEW4 here", {kIdentifiers}},
      {"return0search1", {}},
      {"turn search 3", {}},
      {"see " + kOpen + "cite" + kSep + "r1" + kClose, {kCitationFinding, kPrivateUse}},
      {"<duz-mem-citation>m</duz-mem-citation> text", {kCitationFinding}},
      {"\xEE\x80\x80", {kPrivateUse}},
      {"\xEF\xA3\xBF", {kPrivateUse}},
      {"\xEF\xA4\x80 \xF3\xB0\x80\x80", {}},
      {"bad \xEF\xBF\xBD", {"contains Unicode replacement characters"}},
      {"a **bold** word", {kMarkdown}},
      {"a ** lonely", {}},
      {"a **broken\nbold**", {}},
      {"call __init__ now", {kMarkdown}},
      {"```", {kMarkdown}},
      {"# Heading", {kMarkdown}},
      {"text\n   ### Deep", {kMarkdown}},
      {"    # indented code", {}},
      {"#hashtag", {}},
      {"####### seven", {}},
      {"# Heading with turn1view2", {kIdentifiers, kMarkdown}},
  };
  for (const Case& c : cases) EXPECT_EQ(audit_document_text(c.text), c.findings) << c.text;
}

TEST(CitationTokens, SeparatesBlocksAndMarkersFromTheProse) {
  using K = CitationKind;
  struct Case {
    std::string text;
    std::string cleaned;
    std::vector<CitationToken> tokens;
  };
  const Case cases[] = {
      {"plain", "plain", {}},
      {"a<duz-mem-citation>x</duz-mem-citation>b", "ab", {{"x", K::MemoryBlock}}},
      {"a<duz-mem-citation>rest", "a", {{"rest", K::MemoryBlock}}},
      {"a<duz-mem-citation>", "a", {{"", K::MemoryBlock}}},
      {"<duz-mem-citation></duz-mem-citation><duz-mem-citation>y</duz-mem-citation>", "",
       {{"", K::MemoryBlock}, {"y", K::MemoryBlock}}},
      {"</duz-mem-citation>", "</duz-mem-citation>", {}},
      {"p" + kOpen + "cite" + kSep + "r1" + kSep + kSep + "r2" + kClose + "q", "pq",
       {{"r1", K::MarkerReference}, {"r2", K::MarkerReference}}},
      {kOpen + "cote" + kSep + "r" + kClose, kOpen + "cote" + kSep + "r" + kClose, {}},
      {kOpen + "cite" + kSep + "r", kOpen + "cite" + kSep + "r", {}},
      {kOpen + "cite" + kSep + "m" + kClose + "<duz-mem-citation>b</duz-mem-citation>", "",
       {{"b", K::MemoryBlock}, {"m", K::MarkerReference}}},
  };
  for (const Case& c : cases) {
    const ParsedCitations parsed = parse_memory_citations(c.text);
    EXPECT_EQ(parsed.text, c.cleaned) << c.text;
    EXPECT_EQ(parsed.citations, c.tokens) << c.text;
  }
}

}  // namespace
}  // namespace tarvo::documents
