// The text checks of a written document, and the citation token parser
// they count with: tables of texts and the findings they give.

#include "documents/text/citation_tokens.hpp"
#include "documents/verification/text_audit.hpp"
#include "extract/pdf/pdf_text.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <string>
#include <vector>

namespace tarvo::documents {
namespace {

using Findings = std::vector<std::string>;

// Checks the text audit and the citation parser with tables, then a real bullet list through
// LibreOffice and back. The audit's findings are compared as whole sentences and in order, so the
// constants here have to follow the audit's wording exactly. The citation markers are put together
// from kOpen, kSep and kClose, which both tables share. The last test makes a document with
// Python, converts it with soffice, reads the PDF's text and expects the audit to find nothing.
const std::string kOpen = "\xEE\x88\x80";
const std::string kClose = "\xEE\x88\x81";
const std::string kSep = "\xEE\x88\x82";
const std::string kCitationFinding =
    "contains 1 tool citation token(s); replace them with ordinary human-readable source links";
// `code` is the hexadecimal value without U+. Line and character count from 1, and characters are
// code points within their line: in the second line "two " takes four places, so the next one is
// character 5.
std::string undrawn(int count, const char* code, int line, int character) {
  return "contains " + std::to_string(count) +
         " private-use character(s) that no installed font draws and would render as boxes, the first U+" + code +
         " at line " + std::to_string(line) + ", character " + std::to_string(character);
}
const std::string kIdentifiers = "contains internal turn/search/view identifiers";
const std::string kMarkdown = "contains literal Markdown delimiters after document synthesis";
const std::string kEmpty = "document contains no extractable text";

TEST(TextAudit, EachCheckAndItsFinding) {
  struct Case {
    std::string text;
    Findings findings;
  };
  // A marker's own private-use characters give only the citation finding, not the one about boxes
  // as well. The identifiers match in either case but not inside a longer word, so return0search1
  // passes. Bold has to close on its own line; a heading needs one to six # signs, a space after
  // them and fewer than four spaces before. A text with several faults gets one finding for each
  // kind, identifiers before Markdown.
  const Case cases[] = {
      {"A plain report.", {}},
      {"   \n", {kEmpty}},
      {"", {kEmpty}},
      {"Source turn0search3", {kIdentifiers}},
      {"TURN12VIEW4 here", {kIdentifiers}},
      {"return0search1", {}},
      {"turn search 3", {}},
      {"see " + kOpen + "cite" + kSep + "r1" + kClose, {kCitationFinding}},
      {"<duz-mem-citation>m</duz-mem-citation> text", {kCitationFinding}},
      // U+E000 and U+E0FF are in no font the machine installs; Word's
      // Symbol bullet (U+F0B7) and LibreOffice's OpenSymbol check (U+E007)
      // draw as a bullet and a check
      {"\xEE\x80\x80", {undrawn(1, "E000", 1, 1)}},
      {"one\ntwo \xEE\x83\xBF and \xEE\x80\x80", {undrawn(2, "E0FF", 2, 5)}},
      {"\xEF\x82\xB7 Item \xEE\x80\x87 done", {}},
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
  // An unclosed memory block takes the rest of the text, while an unclosed marker or one with
  // another word than cite stays in the prose. An empty block still gives a token, but an empty
  // reference between two separators gives none. Memory blocks are listed before marker
  // references, even where the marker comes first, as the last row shows.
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

// LibreOffice keeps a Word list's Symbol bullet as U+F0B7 in the PDF it
// writes; read back, the bullets are bullets and the PDF passes the audit
// its conversion to another PDF runs.
TEST(TextAudit, ALibreOfficeBulletListReadsAsBulletsAndPasses) {
  tarvo::testing::TempDir dir;
  // Needs the python-docx module. The output path is passed as an argument and not written into
  // the script, so it needs no quoting.
  const std::string script =
      "import docx, sys\n"
      "d = docx.Document()\n"
      "for i in range(3): d.add_paragraph('Item %d of the list' % i, style='List Bullet')\n"
      "d.add_paragraph('Nested item', style='List Bullet 2')\n"
      "d.save(sys.argv[1])\n";
  const auto source = dir / "bullets.docx";
  auto made = platform::run_child_process(
      {"/usr/bin/python3", {"-c", script, source.string()}, platform::child_environment({}), std::chrono::seconds(60)});
  ASSERT_TRUE(made && made->succeeded()) << (made ? made->stderr_bytes : made.error());
  // Profile and home both lie in the temporary folder, so the run does not touch the user's own
  // LibreOffice profile.
  auto converted = platform::run_child_process(
      {"/usr/bin/soffice",
       {"-env:UserInstallation=file://" + (dir / "profile").string(), "--headless", "--convert-to", "pdf", "--outdir",
        dir.path().string(), source.string()},
       platform::child_environment({{"HOME", dir.path().string()}}),
       std::chrono::seconds(120)});
  ASSERT_TRUE(converted && converted->succeeded()) << (converted ? converted->stderr_bytes : converted.error());
  auto text = extract::extract_pdf_text(dir / "bullets.pdf");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_NE(text->find("\u2022"), std::string::npos) << *text;
  // Checked apart from the audit, which would let U+F0B7 pass: this shows that the PDF reader
  // itself turned every such bullet into U+2022.
  EXPECT_EQ(text->find("\uF0B7"), std::string::npos) << *text;
  EXPECT_EQ(audit_document_text(*text), Findings{}) << *text;
}

}  // namespace
}  // namespace tarvo::documents
