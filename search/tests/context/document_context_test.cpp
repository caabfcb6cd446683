// The document context builder: how text is cut into pieces and units are
// sampled, which files reach structured extraction, and what a context may
// hold (no boilerplate, no number-only pages, no repeated excerpts, never
// beyond its token and character budgets).

#include "search/context/document_context.hpp"

#include "common/text/model_tokens.hpp"
#include "common/text/unicode.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarvo::search {
namespace {

namespace fs = std::filesystem;
using extract::StructuredDocument;
using extract::StructuredSection;
using extract::StructuredUnit;

// Closes the header line, which reads "Document: ", the unit count, a space and the unit kind. It
// ends in a line feed, so outline lines can be appended straight after it when a test rebuilds the
// expected text.
constexpr std::string_view kHeaderTail =
    " units. Partial outline and exact source excerpts; omitted content remains searchable.\n";

// Letters in a fixed pseudo-random order: text without white space or
// sentence marks that does not repeat itself.
std::string letters(std::size_t count, std::uint32_t seed) {
  // The same seed gives the same letters on each run, and a shorter text is a prefix of a longer
  // one with that seed. Callers must therefore vary the seed where texts have to differ.
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    // Unsigned 32-bit arithmetic wraps around by definition, which the generator relies on. The
    // letter is taken from bit 16 upwards because the low bits of such a generator repeat after
    // very short periods.
    seed = seed * 1103515245u + 12345u;
    text += static_cast<char>('a' + (seed >> 16) % 26);
  }
  return text;
}

// A sentence of `words` distinct words, numbered from `first`.
std::string sentence(int words, int first = 0) {
  // Each word is seeded by its number, so sentences with overlapping number ranges share words:
  // sentence(9, 0) and sentence(9, 5) have numbers 5 to 8 in common. A word takes eight characters
  // with its space, so sentence(30) is 244 characters long and fits in one piece of 420.
  std::string text;
  for (int i = 0; i < words; ++i) text += "w" + letters(6, static_cast<std::uint32_t>(first + i)) + " ";
  return text + "end.";
}

// The number is the one that evidence entries report back, and the label is what stands before a
// quote in the context text.
StructuredUnit page(std::uint32_t number, std::string body) {
  return {.number = number, .label = fmt::format("page {}", number), .title = {}, .body = std::move(body)};
}

// Numbers units from 1 in the order of the bodies, so the body at index 0 is expected as unit 1 in
// the evidence.
StructuredDocument pages(std::vector<std::string> bodies) {
  StructuredDocument document{.unit_kind = "page", .units = {}, .sections = {}};
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    document.units.push_back(page(static_cast<std::uint32_t>(i + 1), std::move(bodies[i])));
  }
  return document;
}

// Keeps the order of the evidence, so one comparison checks both which units were chosen and how
// they are ordered.
std::vector<std::uint32_t> evidence_units(const DocumentContext& context) {
  std::vector<std::uint32_t> units;
  for (const auto& entry : context.evidence) units.push_back(entry.unit);
  return units;
}

// Measures pieces in Unicode characters, not bytes: 300 Chinese characters and a full stop count
// as 301 although they take 903 bytes.
std::vector<std::size_t> piece_lengths(std::string_view text) {
  std::vector<std::size_t> lengths;
  for (std::string_view piece : split_evidence_pieces(text)) lengths.push_back(common::scalar_count(piece));
  return lengths;
}

// What every context must respect, whatever its input.
void expect_within_budgets(const DocumentContext& context) {
  EXPECT_LE(context.tokens, kContextTokenBudget);
  // Counting again on the finished text catches a stored total that was added up from parts, since
  // tokens can merge where parts are joined.
  EXPECT_EQ(context.tokens, common::count_model_tokens(context.text));
  EXPECT_LE(common::scalar_count(context.text), kContextCharacterCap);
  // The comparison is a strict "less", so neighbouring entries from the same unit pass, as when
  // one long line gives several quotes.
  EXPECT_TRUE(std::is_sorted(context.evidence.begin(), context.evidence.end(),
                             [](const Evidence& a, const Evidence& b) { return a.unit < b.unit; }));
}

TEST(SplitEvidencePieces, CutsAtTheLastBreakInTheSecondHalfOfEachWindow) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::size_t> lengths;
  };
  // One character of three UTF-8 bytes, which makes character counts and byte counts differ.
  const std::string han = "\u5b57";
  auto repeat = [](const std::string& unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
  };
  // A window is 420 characters and a break belongs to the piece it ends. With 300 letters, a space
  // and 200 letters, the space at character 301 closes the first piece and 200 remain. With the
  // space at character 101 the window is kept whole, and 501 - 420 leaves 81. In the byte case the
  // window holds 838 bytes, so half is 419, while the space lies at byte offset 330. The lengths
  // add up to the whole text: nothing is trimmed between pieces.
  const std::vector<Case> cases = {
      {"short text is one piece", "a short line", {12}},
      {"white space alone is no piece", " \t \u3000 ", {}},
      {"empty", "", {}},
      {"no break: whole windows", letters(1000, 1), {420, 420, 160}},
      {"space in the second half", repeat("a", 300) + " " + repeat("b", 200), {301, 200}},
      {"space in the first half only", repeat("a", 100) + " " + repeat("b", 400), {420, 81}},
      {"ideographic full stop", repeat(han, 300) + "\u3002" + repeat(han, 200), {301, 200}},
      // The half is counted in bytes: the space is past character 210 but
      // before half of the window's bytes, so it does not end the piece.
      {"half of the window's bytes", repeat("a", 210) + repeat(han, 40) + " " + repeat(han, 300), {420, 131}},
      {"a piece of white space inside the text", repeat(" ", 500) + "abc", {420, 83}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(piece_lengths(c.text), c.lengths);
  }
}

TEST(SpreadIndices, TakesEverythingUpToEightThenSpreadsWithBothEnds) {
  struct Case {
    std::size_t n;
    std::vector<std::size_t> indices;
  };
  // Above eight, index i of the eight is i * (n - 1) / 7 rounded down. For n = 9 this gives 8 * 6
  // / 7 = 6 and then 8, so index 7 is the one left out; for n = 100 the steps are 14, 28, 42 and
  // so on up to 99.
  const std::vector<Case> cases = {
      {0, {}},
      {3, {0, 1, 2}},
      {8, {0, 1, 2, 3, 4, 5, 6, 7}},
      {9, {0, 1, 2, 3, 4, 5, 6, 8}},
      {100, {0, 14, 28, 42, 56, 70, 84, 99}},
  };
  for (const auto& c : cases) EXPECT_EQ(spread_indices(c.n), c.indices) << c.n;
}

TEST(ContextFromText, NumbersLinesAndLabelsPiecesByCharacterPosition) {
  const DocumentContext two_lines = context_from_text("a\r\nb");
  EXPECT_EQ(two_lines.method, kTextFallbackContextMethod);
  EXPECT_EQ(two_lines.unit_kind, "line");
  EXPECT_EQ(two_lines.unit_count, 2u);
  // The whole text is compared, which shows that a context without outline or evidence is just its
  // header, and that the unit kind is not put in the plural. One-letter lines count as units but
  // are too little to quote.
  EXPECT_EQ(two_lines.text, "Document: 2 line" + std::string(kHeaderTail));
  EXPECT_TRUE(two_lines.evidence.empty());

  const DocumentContext empty = context_from_text("");
  EXPECT_EQ(empty.unit_count, 0u);
  EXPECT_EQ(empty.text, "Document: 0 line" + std::string(kHeaderTail));
  EXPECT_TRUE(empty.evidence.empty());
  EXPECT_TRUE(empty.outline.empty());

  // Empty lines count, so the quoted line is line 3, and its piece starts
  // after the first line piece of 420 characters.
  const DocumentContext numbered = context_from_text("\n\n" + letters(430, 5));
  EXPECT_EQ(numbered.unit_count, 2u);
  ASSERT_EQ(numbered.evidence.size(), 2u);
  EXPECT_EQ(numbered.evidence[0].label, "line 3 chars 1\u2013420");
  EXPECT_EQ(numbered.evidence[1].label, "line 3 chars 421\u2013430");
}

// The units a body text stands for, made as a structured document: each
// line (a carriage return before its line feed removed) cut into pieces.
StructuredDocument text_units(std::string_view body) {
  // A plain reference for context_from_text: it builds every unit in full, so that the test below
  // can compare the two routes. Unit numbers run through the whole text, while line numbers also
  // advance on lines that give no piece.
  StructuredDocument document{.unit_kind = "line", .units = {}, .sections = {}};
  std::size_t line_number = 0;
  // Stops as soon as nothing is left, so a line feed at the very end does not open another empty
  // line.
  while (!body.empty()) {
    const std::size_t feed = body.find('\n');
    std::string_view line = body.substr(0, feed);
    // Without a following line feed the carriage return is content: "last\r" at the end of a text
    // keeps it.
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    ++line_number;
    // Character positions start at 1 and both ends are included. After a piece of 420, the next
    // one of 10 characters starts at 421 and ends at 421 - 1 + 10 = 430.
    std::size_t first = 1;
    for (std::string_view piece : split_evidence_pieces(line)) {
      const std::size_t length = common::scalar_count(piece);
      document.units.push_back({.number = static_cast<std::uint32_t>(document.units.size() + 1),
                                .label = fmt::format("line {} chars {}\u2013{}", line_number, first, first - 1 + length),
                                .title = {},
                                .body = std::string(piece)});
      first += length;
    }
    body = feed == std::string_view::npos ? std::string_view() : body.substr(feed + 1);
  }
  return document;
}

TEST(ContextFromText, EqualsTheContextOfItsPiecesAsUnits) {
  std::string footed;
  // The footer takes 30 of the 60 lines, exactly the half at which repeated lines start to count
  // as boilerplate, so both routes must agree at that limit.
  for (int i = 0; i < 30; ++i) footed += sentence(9, i * 5) + "\r\n(c) Acme\r\n";
  // Inputs where the two routes could drift apart: lone carriage returns, ill-formed and cut-off
  // UTF-8, and NUL bytes, which need an explicit string length because a C string would end at the
  // first one. The 900 spaces before "tail" give two pieces of pure white space that still count
  // as units.
  const std::vector<std::string> bodies = {
      "",
      "one line",
      "\n\n\n",
      "a\r\nb\rc\r\n\r\nlast\r",
      letters(2000, 4) + "\n" + sentence(300) + "\n" + std::string(900, ' ') + "tail",
      "caf\xC3 \xFF\xFE\n\xED\xA0\x80 surrogate " + sentence(40) + "\ncut \xE2\x82",
      std::string("nul\0inside\n\0\0\n", 15) + sentence(25),
      footed,
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 40));
    DocumentContext expected = context_from_structure(text_units(body));
    // The structured route names its own method, so this field is set by hand before the two
    // contexts are compared as a whole.
    expected.method = std::string(kTextFallbackContextMethod);
    EXPECT_EQ(context_from_text(body), expected);
  }
}

TEST(BuildDocumentContext, LongLineOfAFileWithoutStructureFallsBackToLinePieces) {
  tarvo::testing::TempDir dir;
  const std::string line = letters(1000, 42);
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // builder looks at the file.
  std::ofstream(dir / "notes.log") << line;
  const DocumentContext context = build_document_context(dir / "notes.log", line);

  // Spelled out instead of using the constant, so a change to the method's text, which is also
  // written to JSON, makes this test fail.
  EXPECT_EQ(context.method, "text_evidence_fallback");
  EXPECT_EQ(context.unit_count, 3u);
  std::vector<std::string> labels;
  for (const auto& entry : context.evidence) labels.push_back(entry.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"line 1 chars 1\u2013420", "line 1 chars 421\u2013840",
                                              "line 1 chars 841\u20131000"}));
  // Quotes must be exact excerpts of the source, not normalised text.
  for (const auto& entry : context.evidence) EXPECT_NE(line.find(entry.quote), std::string::npos);
  expect_within_budgets(context);
}

TEST(BuildDocumentContext, ExtractsOnlySupportedRegularFilesUpToTheLimit) {
  tarvo::testing::TempDir dir;
  // Resizing gives a file of the wanted size without writing its content, which matters for the
  // two files around the extraction limit. The content is irrelevant here, as the extractor below
  // does not read it.
  auto make = [&](const std::string& name, std::uintmax_t size) {
    std::ofstream(dir / name) << "x";
    fs::resize_file(dir / name, size);
  };
  make("Report.PDF", 10);
  make("a.Md", 10);
  make(".md", 10);
  make("notes.htm", 10);
  make("README", 10);
  make("odd.\xff", 10);
  make("limit.pdf", kContextExtractionLimit);
  make("over.pdf", kContextExtractionLimit + 1);
  // Opening a FIFO for reading can block until a writer appears, so the file type has to be
  // checked before the file is opened, even when the extension is a supported one.
  ASSERT_EQ(::mkfifo((dir / "x.txt").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.md");

  struct Case {
    std::string name;
    bool extracted;
  };
  // Extensions match in any letter case, and the size limit itself is still accepted. ".md" is a
  // file name without an extension to std::filesystem, and "odd.\xff" has one that is not valid
  // UTF-8. "gone.pdf" is never created, so a missing file must lead to the fallback too.
  const std::vector<Case> cases = {
      {"Report.PDF", true}, {"a.Md", true},      {"limit.pdf", true},  {".md", false},
      {"notes.htm", false}, {"README", false},   {"odd.\xff", false},  {"over.pdf", false},
      {"x.txt", false},     {"folder.md", false}, {"gone.pdf", false},
  };
  const StructuredDocument structured = pages({"A page of the structured form."});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counting the calls tells a file that was never extracted from one whose result was thrown
    // away; the method alone would not.
    int extractions = 0;
    const StructuredExtractor extract = [&](const fs::path&) {
      ++extractions;
      return tl::expected<StructuredDocument, extract::ExtractionError>(structured);
    };
    const DocumentContext context = build_document_context(dir / c.name, "body text of the file", extract);
    EXPECT_EQ(extractions, c.extracted ? 1 : 0);
    EXPECT_EQ(context.method, c.extracted ? kStructureContextMethod : kTextFallbackContextMethod);
  }
}

TEST(BuildDocumentContext, FallsBackToTheBodyWhenExtractionFails) {
  tarvo::testing::TempDir dir;
  std::ofstream(dir / "broken.pdf") << "not a pdf";
  // No extractor is passed, so the default one has to fail on the file. The quote then comes from
  // the body argument, not from the bytes on disk.
  const DocumentContext context = build_document_context(dir / "broken.pdf", "The indexed body of the document.");
  EXPECT_EQ(context.method, kTextFallbackContextMethod);
  ASSERT_EQ(context.evidence.size(), 1u);
  EXPECT_EQ(context.evidence[0].quote, "The indexed body of the document.");
}

// A line document's context is built from its lines where they lie in its
// text; it must be the one its units give, line for line, whatever bytes
// the file holds.
TEST(ContextFromLines, EqualsTheContextOfTheLineUnitsOfTheSameFile) {
  // Neighbouring sentences share five of their twelve numbered words, so the lines are similar
  // without being equal.
  auto numbered = [](int count, const std::string& between) {
    std::string text;
    for (int i = 0; i < count; ++i) text += sentence(12, i * 7) + between;
    return text;
  };
  std::string footed;
  for (int i = 0; i < 40; ++i) footed += sentence(10, i * 3) + "\nPage footer, Acme\n";
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"one line without a line feed", "A single line of text with words."},
      {"line feeds and a last line feed", numbered(30, "\n")},
      {"carriage returns: before line feeds, alone, and at the very end",
       "first line\r\nsecond\rline with a lone return\r\n\r\n" + numbered(12, "\r\n") + "last line\r"},
      {"empty lines only", "\n\n\n\n"},
      {"empty lines between and at the start", "\n\n" + numbered(20, "\n\n\n")},
      {"very long lines", letters(5000, 3) + "\n" + sentence(400) + "\n" + letters(900, 9)},
      {"ill-formed UTF-8, a sequence cut at the end",
       "caf\xC3 au lait \xFF\xFE bytes\n\xED\xA0\x80 surrogate\n" + numbered(10, "\n") + "tail \xE2\x82"},
      {"NUL bytes inside lines", std::string("before\0after the NUL byte\n", 27) + numbered(9, std::string("\0\n", 2))},
      {"headings of every depth, blank ones among them",
       "# Title\nintro words here\n##\n### Deep heading\n#\n##   \n" + numbered(15, "\n") + "## Later part\nmore"},
      {"a footer on half of the lines", footed},
      {"numbers-only and white-space lines", "12 34\n \t \n\u3000\n" + numbered(10, "\n42\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tarvo::testing::TempDir dir;
    const fs::path path = dir / "notes.txt";
    // Binary mode keeps carriage returns and line feeds as given on platforms that would otherwise
    // translate them.
    std::ofstream(path, std::ios::binary) << c.text;
    const auto units = extract::extract_line_units(path);
    const auto lines = extract::read_line_document(path);
    // These checks end the test on failure because the results are dereferenced below, and the
    // equal line count keeps the index in range for both.
    ASSERT_TRUE(units.has_value());
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->lines.size(), units->units.size());
    for (std::size_t i = 0; i < units->units.size(); ++i) EXPECT_EQ(lines->line(i), units->units[i].body) << i;
    EXPECT_EQ(lines->sections, units->sections);
    EXPECT_EQ(context_from_lines(*lines), context_from_structure(*units));
    // The same equality through the public entry point: the default route against one that is made
    // to go through structured units. Both could also agree by falling back to the body, which is
    // why the readers are checked first.
    EXPECT_EQ(build_document_context(path, "the indexed body"),
              build_document_context(path, "the indexed body", extract::extract_structured_document));
  }

  // An empty file has no units: both fail, and the context falls back to
  // the indexed body alike.
  tarvo::testing::TempDir dir;
  std::ofstream(dir / "empty.md") << "";
  EXPECT_FALSE(extract::read_line_document(dir / "empty.md").has_value());
  EXPECT_FALSE(extract::extract_line_units(dir / "empty.md").has_value());
  const DocumentContext empty = build_document_context(dir / "empty.md", "The indexed body.");
  // Equality alone would not show which route was taken, so the method is checked as well.
  EXPECT_EQ(empty.method, kTextFallbackContextMethod);
  EXPECT_EQ(empty, build_document_context(dir / "empty.md", "The indexed body.", extract::extract_structured_document));
}

TEST(ContextFromStructure, LeavesOutBoilerplateOnlyWhenMostPagesRepeatIt) {
  constexpr std::string_view kFooter = "Confidential - Acme Corporation";
  // The footer on the first pages, or on the last ones: found whether the
  // pages before it hold other lines or not.
  auto footed = [&](int count, int with_footer, bool last) {
    // The random letters keep the pages from being near duplicates, which would cost them their
    // evidence and upset the expected count. The footer stands on a line of its own, as
    // boilerplate is recognised by line.
    std::vector<std::string> bodies;
    for (int i = 0; i < count; ++i) {
      // With 6 pages and 3 footers, the "last" variant puts them on indices 3, 4 and 5.
      const bool footer = last ? i >= count - with_footer : i < with_footer;
      bodies.push_back(fmt::format("Findings of chapter {} on {}", i, letters(12, i)) +
                       (footer ? "\n" + std::string(kFooter) : ""));
    }
    return pages(std::move(bodies));
  };
  auto quotes_footer = [&](const DocumentContext& context) {
    return std::any_of(context.evidence.begin(), context.evidence.end(),
                       [&](const Evidence& e) { return e.quote.find(kFooter) != std::string::npos; });
  };

  // Boilerplate recurs in at least 3 units and at least half of them.
  struct Case {
    int pages;
    int with_footer;
    bool quoted;
    bool last = false;
  };
  // Both conditions are tested at their edges. 3 of 6 is enough on both counts, 3 of 7 is less
  // than half, and 2 of 4 is half but fewer than three units.
  const std::vector<Case> cases = {{10, 10, false}, {6, 3, false}, {7, 3, true}, {4, 2, true},
                                   {6, 3, false, true}, {10, 5, false, true}, {7, 3, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("footer on the {} {} of {} pages", c.last ? "last" : "first", c.with_footer, c.pages));
    const DocumentContext context = context_from_structure(footed(c.pages, c.with_footer, c.last));
    // Losing its footer must not cost a page its evidence: each sampled page still gives one
    // quote, and ten pages are sampled down to eight.
    EXPECT_EQ(context.evidence.size(), static_cast<std::size_t>(std::min(c.pages, 8)));
    EXPECT_EQ(quotes_footer(context), c.quoted);
    EXPECT_EQ(context.text.find(kFooter) != std::string::npos, c.quoted);
  }
}

TEST(ContextFromStructure, GivesNoEvidenceForUnitsWithoutContent) {
  // Numbers alone and a two-letter word are not worth quoting. The skipped pages still count as
  // units, and the last one keeps its number 4.
  const DocumentContext context = context_from_structure(pages({"12", " 3 4 \n\n 56", "ab", "Real text here."}));
  EXPECT_EQ(evidence_units(context), (std::vector<std::uint32_t>{4}));
  EXPECT_EQ(context.unit_count, 4u);
}

TEST(ContextFromStructure, RepeatedTextGivesEvidenceOnce) {
  struct Case {
    std::string name;
    std::string first;
    std::string second;
  };
  // The "Preface" case adds one word to 31, so it passes only if texts are compared by similarity
  // and not just for equality. The earlier unit is the one that stays.
  const std::string long_sentence = sentence(30);
  const std::vector<Case> cases = {
      {"exact duplicate of a short sentence", "The same short sentence.", "The same short sentence."},
      {"near duplicate of a long sentence", long_sentence, long_sentence},
      {"near duplicate that differs in a few words", long_sentence, "Preface " + long_sentence},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DocumentContext context = context_from_structure(pages({c.first, c.second}));
    EXPECT_EQ(evidence_units(context), (std::vector<std::uint32_t>{1}));
  }
  // Different long sentences are both quoted.
  EXPECT_EQ(evidence_units(context_from_structure(pages({sentence(30, 0), sentence(30, 100)}))),
            (std::vector<std::uint32_t>{1, 2}));
}

TEST(ContextFromStructure, DrawsUnitsFromLeafSectionsAndASpreadOverAllUnits) {
  std::vector<std::string> bodies;
  for (int i = 0; i < 30; ++i) bodies.push_back(fmt::format("Paragraph {} about {}.", i + 1, letters(10, i)));
  StructuredDocument document = pages(bodies);
  document.sections = {
      {.id = 1, .parent_id = {}, .level = 1, .title = "Whole", .start_unit = 1, .end_unit = 30, .source = "heading"},
      {.id = 2, .parent_id = 1, .level = 2, .title = "Early", .start_unit = 6, .end_unit = 17, .source = "heading"},
      {.id = 3, .parent_id = 1, .level = 2, .title = "Late", .start_unit = 18, .end_unit = 30, .source = "heading"},
  };
  // Leaves start at units 6 and 18; the spread over 30 units adds ten
  // positions in all, which spreading cuts back to eight.
  const DocumentContext context = context_from_structure(document);
  // The candidates are listed with the leaf starts first: 6, 18, then the spread 1, 5, 9, 13, 17,
  // 21, 25, 30. Spreading over these ten takes positions 0, 1, 2, 3, 5, 6, 7 and 9, which drops
  // units 9 and 25, and the rest is sorted. Sorting before the cut would drop 13 instead of 9.
  // "Whole" has children and is therefore no leaf.
  EXPECT_EQ(evidence_units(context), (std::vector<std::uint32_t>{1, 5, 6, 13, 17, 18, 21, 30}));
  expect_within_budgets(context);

  // Without sections the units come from the spread alone.
  bodies.resize(20);
  // Index i is i * 19 / 7 rounded down: 0, 2, 5, 8, 10, 13, 16, 19, each one below its unit
  // number.
  const DocumentContext flat = context_from_structure(pages(bodies));
  EXPECT_EQ(evidence_units(flat), (std::vector<std::uint32_t>{1, 3, 6, 9, 11, 14, 17, 20}));
}

TEST(ContextFromStructure, OutlinesSampledSectionsWithinItsBudget) {
  StructuredDocument document = pages({"First page text.", "Second page text.", "Third page text."});
  const std::string long_title = letters(120, 3);
  document.sections = {
      {.id = 1, .parent_id = {}, .level = 1, .title = "Lines 1-2", .start_unit = 1, .end_unit = 2, .source = "range"},
      {.id = 2, .parent_id = {}, .level = 1, .title = long_title, .start_unit = 2, .end_unit = 3, .source = "heading"},
  };
  const DocumentContext context = context_from_structure(document);
  // The section whose source is "range" is left out of the outline, and the heading's title of 120
  // letters is cut to 96 characters.
  ASSERT_EQ(context.outline.size(), 1u);
  EXPECT_EQ(context.outline[0], "page 2\u20133: " + long_title.substr(0, 96));
  EXPECT_NE(context.text.find("\nSection: page 2\u20133: "), std::string::npos);

  // Titles of many tokens: the outline stops at the first line that would
  // pass 256 tokens, and a short title after it is not tried.
  StructuredDocument crowded = pages({"Only page."});
  for (std::uint32_t id = 1; id <= 8; ++id) {
    // The long titles have exactly 96 letters, so they are not cut and can be used unchanged to
    // work out the next outline line. All sections start at the one sampled unit, so the token
    // limit is what keeps some out.
    const std::string title = id == 8 ? "Short" : letters(96, id);
    crowded.sections.push_back(
        {.id = id, .parent_id = {}, .level = 1, .title = title, .start_unit = 1, .end_unit = 1, .source = "heading"});
  }
  const DocumentContext limited = context_from_structure(crowded);
  ASSERT_FALSE(limited.outline.empty());
  // Fewer than seven entries means that a long title was refused before "Short" had its turn,
  // which gives the last check its meaning.
  ASSERT_LT(limited.outline.size(), 7u);
  // Rebuilds the text as it stands after the outline, because the header counts towards the 256
  // tokens too.
  std::string text = "Document: 1 page" + std::string(kHeaderTail);
  for (const auto& entry : limited.outline) text += "Section: " + entry + "\n";
  EXPECT_LE(common::count_model_tokens(text), 256u);
  // Entries are taken in order from the first section, so the outline's size is the index of the
  // first one refused. The check above keeps that index on a long title.
  const std::string next = "Section: page 1\u20131: " + crowded.sections[limited.outline.size()].title;
  EXPECT_GT(common::count_model_tokens(text) + common::count_model_tokens(next), 256u);
  EXPECT_EQ(limited.text.find("Short"), std::string::npos);
}

TEST(ContextFromStructure, CutsLabelsAndStaysWithinBudgets) {
  StructuredDocument document;
  document.unit_kind = "slide";
  for (std::uint32_t i = 1; i <= 12; ++i) {
    std::string body;
    // Seeds differ for every line of every slide, so no line repeats. A body comes to between 590
    // and 630 characters, more than one piece can hold.
    for (int line = 0; line < 40; ++line) body += fmt::format("{} {} {}\n", letters(9, i * 100 + line), i, line);
    document.units.push_back({.number = i, .label = std::string(60, 'L'), .title = {}, .body = body});
  }
  const DocumentContext context = context_from_structure(document);
  ASSERT_FALSE(context.evidence.empty());
  for (const auto& entry : context.evidence) {
    EXPECT_EQ(entry.label, std::string(48, 'L'));
    // Ties the two forms of the evidence together: each stored entry must appear in the text as
    // its label in brackets, a space, the quote and a line feed.
    EXPECT_NE(context.text.find("[" + std::string(48, 'L') + "] " + entry.quote + "\n"), std::string::npos);
  }
  expect_within_budgets(context);

  // A header beyond the budget survives alone.
  document.unit_kind = letters(4000, 9);
  // The header is not shortened to fit, so this context is not passed to expect_within_budgets,
  // whose limits it would break.
  const DocumentContext oversized = context_from_structure(document);
  EXPECT_TRUE(oversized.evidence.empty());
  EXPECT_EQ(oversized.text, fmt::format("Document: 12 {}", document.unit_kind) + std::string(kHeaderTail));
}

TEST(DocumentContextJson, WritesTheRecordThatTheReaderReadsBack) {
  // Filled in by hand, so the test depends on the writer and the reader but not on how a context
  // is built.
  const DocumentContext context{
      .method = std::string(kTextFallbackContextMethod),
      .unit_kind = "line",
      .unit_count = 2,
      .outline = {"line 1\u20132: \"Intro\""},
      .evidence = {{.unit = 1, .label = "line 1 chars 1\u20133", .quote = "abc"}},
      .text = "Document: 2 line units.\n",
      .tokens = 7,
  };
  // Comparing the whole string fixes the order of the keys, the escaping of quotes and line feeds,
  // and that the dash is written as plain UTF-8.
  EXPECT_EQ(document_context_json(context),
            "{\"method\":\"text_evidence_fallback\",\"unit_kind\":\"line\",\"unit_count\":2,"
            "\"outline\":[\"line 1\u20132: \\\"Intro\\\"\"],"
            "\"evidence\":[{\"unit\":1,\"label\":\"line 1 chars 1\u20133\",\"quote\":\"abc\"}],"
            "\"text\":\"Document: 2 line units.\\n\",\"tokens\":7}");
  EXPECT_EQ(read_document_context(document_context_json(context)), context);
  const DocumentContext empty = context_from_text("");
  // The same round trip with an empty outline and no evidence, where both lists must come back
  // empty.
  EXPECT_EQ(read_document_context(document_context_json(empty)), empty);
}

}  // namespace
}  // namespace tarvo::search
