/*
 * Checks how documents become numbered units with an outline of sections over them, at two levels.
 * The tests of whole files write bytes into a temporary folder and read them back through
 * extract_structured_units(), which covers line splitting, headings, titles and refusals. The
 * others hand section candidates straight to finalize_sections() or build_structured_document(),
 * where blank titles, unit 0 or positions past the end are easy to supply. Units and sections are
 * compared as whole values, so a wrong id, parent or range fails too.
 */
#include "extract/structured/structured_document.hpp"

#include "extract/tests/structured_testing.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace tarvo::extract {

namespace {

namespace fs = std::filesystem;

// Binary mode keeps "\r\n" and ill-formed bytes as given on every platform. The stream is a
// temporary, so the file is flushed and closed before the next statement reads it; an existing
// file is replaced.
void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

using testing::section;

// Takes its values unchecked, since several cases need a level of 0, a start at unit 0 or a blank
// title. Mind the order: the title comes before the level here, but after it in section().
SectionCandidate candidate(std::string title, std::uint32_t level, std::uint32_t start) {
  return {.title = std::move(title), .level = level, .start_unit = start, .source = section_source::kHeading};
}

TEST(StructuredDocument, LineDocumentsBecomeLineUnitsWithHeadingSections) {
  tarvo::testing::TempDir dir;
  write(dir / "notes.md", "# Title\n\ntext\n## Sub\n");
  const auto document = extract_structured_units(dir / "notes.md");
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_EQ(document->unit_kind, "line");
  ASSERT_EQ(document->units.size(), 4u);
  EXPECT_EQ(document->units[0], (StructuredUnit{1, "line 1", "# Title", "# Title"}));
  EXPECT_EQ(document->units[1], (StructuredUnit{2, "line 2", "", ""}));
  EXPECT_EQ(document->units[3], (StructuredUnit{4, "line 4", "## Sub", "## Sub"}));
  EXPECT_EQ(document->sections, (std::vector<StructuredSection>{section(1, {}, 1, "Title", 1, 4, "heading"),
                                                                 section(2, 1, 2, "Sub", 4, 4, "heading")}));
}

// With 45 lines, two full ranges are followed by a short one of five, which ends at the last line
// and not at 60. Ranges are level 1 and have no parent.
TEST(StructuredDocument, LinesWithoutHeadingsGetRangesOfTwenty) {
  tarvo::testing::TempDir dir;
  std::string text;
  for (int i = 1; i <= 45; ++i) text += "row " + std::to_string(i) + "\n";
  write(dir / "rows.txt", text);
  const auto document = extract_structured_units(dir / "rows.txt");
  ASSERT_TRUE(document) << document.error().message();
  ASSERT_EQ(document->units.size(), 45u);
  EXPECT_EQ(document->sections, (std::vector<StructuredSection>{section(1, {}, 1, "lines 1-20", 1, 20, "range"),
                                                                 section(2, {}, 1, "lines 21-40", 21, 40, "range"),
                                                                 section(3, {}, 1, "lines 41-45", 41, 45, "range")}));
}

// Bodies and headings are checked apart because they treat the same line differently: "####deep  "
// keeps its hashes and trailing spaces as a body but yields the title "deep" at level 4, and "###"
// stays a unit without becoming a heading. In the UTF-8 case the lead byte C3 lacks its second
// byte, yet the newline after it must still split the lines.
TEST(StructuredDocument, LineReaderSplitsAndReadsHeadingsAsWritten) {
  tarvo::testing::TempDir dir;
  const struct {
    std::string label;
    std::string text;
    std::vector<std::string> bodies;
    std::vector<std::pair<std::string, std::uint32_t>> headings;  // title, level
  } cases[] = {
      {"carriage returns before line feeds go, a last line without one stays", "a\r\nb\rc\r\nlast",
       {"a", "b\rc", "last"}, {}},
      {"no space needed, and a lone run of hashes has no title", "#tag\n###\n####deep  \n",
       {"#tag", "###", "####deep  "}, {{"tag", 1}, {"deep", 4}}},
      {"a hash after white space is text", " # not\n\t#no\n", {" # not", "\t#no"}, {}},
      {"ill-formed UTF-8 becomes U+FFFD", "caf\xC3\n\xFFx\n", {"caf\xEF\xBF\xBD", "\xEF\xBF\xBDx"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write(dir / "case.txt", c.text);
    const auto document = extract_structured_units(dir / "case.txt");
    ASSERT_TRUE(document) << document.error().message();
    std::vector<std::string> bodies;
    for (const auto& unit : document->units) bodies.push_back(unit.body);
    EXPECT_EQ(bodies, c.bodies);
    std::vector<std::pair<std::string, std::uint32_t>> headings;
    for (const auto& found : document->sections) {
      if (found.source == "heading") headings.emplace_back(found.title, found.level);
    }
    EXPECT_EQ(headings, c.headings);
  }
}

// The 80 characters take 160 bytes, so a limit counted in bytes would stop after 36 of them. The
// expected title is 72 characters, or 144 bytes, and the body stays uncut.
TEST(StructuredDocument, UnitTitlesAreTheFirstSeventyTwoCharacters) {
  tarvo::testing::TempDir dir;
  std::string line;
  for (int i = 0; i < 80; ++i) line += "\xC3\xA9";  // é, two bytes each
  write(dir / "wide.txt", line);
  const auto document = extract_structured_units(dir / "wide.txt");
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_EQ(document->units[0].title, line.substr(0, 144));
  EXPECT_EQ(document->units[0].body, line);
}

// The extension is matched without regard to case and reported in lower case, and only its last
// part counts, so data.tar.gz is refused as gz. The name ".md" is all stem and has no extension,
// which is why its message ends as that of "noextension" does. An empty .txt passes the extension
// check and fails later, for lack of content.
TEST(StructuredDocument, DispatchByExtensionAndItsRefusals) {
  tarvo::testing::TempDir dir;
  const struct {
    std::string name;
    std::string content;
    std::string error;  // empty: read as lines
  } cases[] = {
      {"Notes.MD", "x", ""},
      {"plain.markdown", "x", ""},
      {".md", "x", "document parse error: unsupported structured document: "},
      {"data.tar.gz", "x", "document parse error: unsupported structured document: gz"},
      {"noextension", "x", "document parse error: unsupported structured document: "},
      {"Sheet.CSV", "x", "document parse error: unsupported structured document: csv"},
      {"empty.txt", "", "document parse error: document has no readable content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(dir / c.name, c.content);
    const auto document = extract_structured_units(dir / c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(document) << document.error().message();
      EXPECT_EQ(document->unit_kind, "line");
    } else {
      ASSERT_FALSE(document);
      EXPECT_EQ(document.error().message(), c.error);
    }
  }
  // A supported extension on a file that does not exist must come back as an I/O error, distinct
  // from the parse errors above.
  const auto missing = extract_structured_units(dir / "missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ExtractionError::Kind::Io);
  // The context builder's entry reads everything but PDFs the same way.
  const auto notes = extract_structured_document(dir / "Notes.MD");
  ASSERT_TRUE(notes) << notes.error().message();
  EXPECT_EQ(notes->units.size(), 1u);
}

// A section ends one unit before the next section of the same or a higher rank, or at the bound.
// "Three" at level 3 starts at 2 and ends there, because "Two" at level 2 starts at 3. Where that
// rule would give an end before the start, as for two sections at unit 1, the end is raised to the
// start. A Preface is nobody's parent: "Intro" at level 2 follows it and still has none. A dropped
// candidate leaves no trace, so "C" at 7 is kept after "far" at 11.
TEST(StructuredDocument, SectionsAreLaidOverTheUnits) {
  const struct {
    std::string label;
    std::vector<SectionCandidate> candidates;
    std::uint32_t bound;
    std::vector<StructuredSection> sections;
  } cases[] = {
      {"a first heading after unit 1 brings a Preface up to the next level-1 section",
       {candidate("Intro", 2, 3), candidate("Main", 1, 6)},
       10,
       {section(1, {}, 1, "Preface", 1, 5, "range"), section(2, {}, 2, "Intro", 3, 5, "heading"),
        section(3, {}, 1, "Main", 6, 10, "heading")}},
      {"a Preface with no level-1 section after it reaches the end",
       {candidate("Late", 2, 5)},
       9,
       {section(1, {}, 1, "Preface", 1, 9, "range"), section(2, {}, 2, "Late", 5, 9, "heading")}},
      {"two sections at one unit: the first ends there",
       {candidate("A", 1, 1), candidate("B", 1, 1), candidate("C", 1, 4)},
       6,
       {section(1, {}, 1, "A", 1, 1, "heading"), section(2, {}, 1, "B", 1, 3, "heading"),
        section(3, {}, 1, "C", 4, 6, "heading")}},
      {"a candidate before the one taken last, or past the end, is dropped",
       {candidate("A", 1, 1), candidate("B", 1, 5), candidate("early", 1, 3), candidate("far", 1, 11),
        candidate("C", 1, 7)},
       10,
       {section(1, {}, 1, "A", 1, 4, "heading"), section(2, {}, 1, "B", 5, 6, "heading"),
        section(3, {}, 1, "C", 7, 10, "heading")}},
      {"parents by level: a level-2 after a level-3 is a child of the level-1",
       {candidate("One", 1, 1), candidate("Three", 3, 2), candidate("Two", 2, 3), candidate("Next", 1, 5)},
       6,
       {section(1, {}, 1, "One", 1, 4, "heading"), section(2, 1, 3, "Three", 2, 2, "heading"),
        section(3, 1, 2, "Two", 3, 4, "heading"), section(4, {}, 1, "Next", 5, 6, "heading")}},
      {"level 0 counts as 1, blank titles and unit 0 are skipped",
       {candidate("Zero", 0, 1), candidate("  ", 1, 2), candidate("none", 1, 0), candidate("Kid", 2, 2)},
       3,
       {section(1, {}, 1, "Zero", 1, 3, "heading"), section(2, 1, 2, "Kid", 2, 3, "heading")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The bound is the number of the last unit, itself included: with a bound of 10, a candidate
    // at 11 is dropped and the last section ends at 10.
    EXPECT_EQ(finalize_sections(c.candidates, c.bound), c.sections);
  }
}

// Whether to fall back to ranges is decided after unusable candidates are gone, not by whether the
// list was empty.
TEST(StructuredDocument, TheBuilderMakesRangesOnlyWhenNoUsableHeadingRemains) {
  std::vector<StructuredUnit> units;
  for (std::uint32_t n = 1; n <= 37; ++n) units.push_back({n, unit_label("paragraph", n), "t", "b"});
  // One candidate has a blank title and the other starts at unit 0, so neither survives, and the
  // 37 units split into 1-20 and 21-37. The range titles use the plural of the unit kind.
  const auto ranged = build_structured_document("paragraph", units, {candidate("   ", 1, 3), candidate("x", 1, 0)});
  ASSERT_TRUE(ranged) << ranged.error().message();
  EXPECT_EQ(ranged->sections, (std::vector<StructuredSection>{section(1, {}, 1, "paragraphs 1-20", 1, 20, "range"),
                                                               section(2, {}, 1, "paragraphs 21-37", 21, 37, "range")}));
  // One usable heading is enough to suppress the ranges, even though it leaves all 37 units in a
  // single section.
  const auto headed = build_structured_document("paragraph", units, {candidate("Kept", 1, 1)});
  ASSERT_TRUE(headed);
  EXPECT_EQ(headed->sections, (std::vector<StructuredSection>{section(1, {}, 1, "Kept", 1, 37, "heading")}));
  EXPECT_EQ(headed->units, units);

  // A usable heading does not rescue a document without units: it fails with the same message as
  // an empty text file.
  const auto empty = build_structured_document("slide", {}, {candidate("Kept", 1, 1)});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "document parse error: document has no readable content");
}

}  // namespace
}  // namespace tarvo::extract
