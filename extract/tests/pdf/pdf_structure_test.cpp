/*
 * Builds small PDFs in a temporary directory, extracts their structure and compares the units (one
 * per page read) and the sections with expected values. The expectations fix an order of sources
 * for sections: bookmarks first, then headings in the text, then page titles, then plain page
 * ranges. Most tests write a file with write_pdf, load it through read() and compare whole
 * vectors, so a wrong order or an extra entry fails too. The damaged outlines are made by
 * rewriting a sound file with qpdf, and the failure test calls the extractor directly because it
 * needs the error.
 */
#include "extract/pdf/pdf_structure.hpp"

#include "extract/tests/pdf_builder.hpp"
#include "extract/tests/structured_testing.hpp"
#include "tests/support/temp_dir.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarvo::extract {

namespace {

namespace fs = std::filesystem;
using testing::Bookmark;
using testing::Page;
using testing::text_content;
using testing::write_pdf;

using testing::section;

// Pages whose text offers no heading and no title: a sentence each.
std::vector<Page> plain_pages(std::uint32_t count) {
  // The closing full stop keeps these lines neutral: as "A sentence first." shows further down, a
  // line ending in one becomes neither heading nor title, so sections can come only from the
  // outline or from ranges.
  std::vector<Page> pages;
  for (std::uint32_t page = 1; page <= count; ++page) {
    pages.push_back({text_content({"Text of page " + std::to_string(page) + "."})});
  }
  return pages;
}

// The outer vector holds pages and the inner ones their lines, so {{"Overview"}, {"Text."}} makes
// two pages of one line.
std::vector<Page> pages_showing(const std::vector<std::vector<std::string>>& texts) {
  std::vector<Page> pages;
  for (const auto& lines : texts) pages.push_back({text_content(lines)});
  return pages;
}

// Keeps the order and any duplicates of the units, so comparing the result also catches a page
// read twice or out of turn.
std::vector<std::uint32_t> unit_numbers(const StructuredDocument& document) {
  std::vector<std::uint32_t> numbers;
  for (const StructuredUnit& unit : document.units) numbers.push_back(unit.number);
  return numbers;
}

// Both ends are included: page_range(1, 16) gives sixteen numbers, and a first page beyond the
// last gives none.
std::vector<std::uint32_t> page_range(std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint32_t> pages;
  for (std::uint32_t page = first; page <= last; ++page) pages.push_back(page);
  return pages;
}

// With sample_pages set, long documents are read in part; without it, all pages are read. A
// failure is recorded with EXPECT, since ASSERT cannot be used in a function that returns a value,
// and an empty document comes back. Callers therefore check sizes before they index units or
// sections.
StructuredDocument read(const fs::path& path, bool sample_pages) {
  auto document = sample_pages ? extract_structured_document(path) : extract_structured_units(path);
  EXPECT_TRUE(document) << path << ": " << (document ? "" : document.error().message());
  return document.value_or(StructuredDocument{});
}

TEST(PdfStructure, ReadsEveryPageForTheIndexAndSamplesLongDocumentsForTheContext) {
  // Bookmark i on page i + 2.
  std::vector<Bookmark> twenty_bookmarks;
  // Starting on page 2 leaves page 1 without a bookmark, which is why one more section than
  // bookmarks is expected below.
  for (std::uint32_t i = 0; i < 20; ++i) twenty_bookmarks.push_back({"Part " + std::to_string(i), 1, i + 2});
  struct Case {
    std::string label;
    std::uint32_t pages;
    std::vector<Bookmark> outline;
    bool sample;
    // Numbers of the pages that must appear as units, in ascending order.
    std::vector<std::uint32_t> read;
  };
  // Up to 16 pages all are read; from 17 on, eight pages spread evenly from first to last,
  // matching 1 + i * (pages - 1) / 7 rounded down. For 100 pages, i = 1 gives 1 + 99 / 7 = 15 and
  // i = 7 gives 100. Pages with bookmarks are added to these: 40 pages give 1, 6, 12, 17, 23, 28,
  // 34, 40, and bookmarks on 2, 3 and 39 bring the total to eleven. More than eight bookmarks are
  // thinned by the same spacing.
  const std::vector<Case> cases = {
      {"index", 100, {}, false, page_range(1, 100)},
      {"sampled", 100, {}, true, {1, 15, 29, 43, 57, 71, 85, 100}},
      {"sixteen pages", 16, {}, true, page_range(1, 16)},
      {"seventeen pages", 17, {}, true, {1, 3, 5, 7, 10, 12, 14, 17}},
      {"three bookmarks", 40, {{"A", 1, 2}, {"B", 1, 3}, {"C", 1, 39}}, true, {1, 2, 3, 6, 12, 17, 23, 28, 34, 39, 40}},
      // Bookmarks 0, 2, 5, 8, 10, 13, 16 and 19 add pages 2 ... 21; page 12
      // is taken once.
      {"twenty bookmarks", 40, twenty_bookmarks, true, {1, 2, 4, 6, 7, 10, 12, 15, 17, 18, 21, 23, 28, 34, 40}},
      {"twenty bookmarks, index", 40, twenty_bookmarks, false, page_range(1, 40)},
  };
  tarvo::testing::TempDir dir;
  for (const Case& c : cases) {
    const fs::path path = dir / (c.label + ".pdf");
    write_pdf(path, plain_pages(c.pages), {.outline = c.outline});
    const StructuredDocument document = read(path, c.sample);
    EXPECT_EQ(document.unit_kind, "page") << c.label;
    EXPECT_EQ(unit_numbers(document), c.read) << c.label;
    for (const StructuredUnit& unit : document.units) {
      const std::string number = std::to_string(unit.number);
      // The unit keeps its real page number even when pages between were skipped, so page 15 of a
      // sampled document is still "page 15" and not the second one.
      EXPECT_EQ(unit, (StructuredUnit{unit.number, "page " + number, "Page " + number,
                                      "Text of page " + number + ".\n"}));
    }
    // Sections span the whole document, read pages or not.
    ASSERT_FALSE(document.sections.empty()) << c.label;
    // Calling back() on an empty vector is undefined, so the ASSERT before it has to stay.
    EXPECT_EQ(document.sections.back().end_unit, c.pages) << c.label;
    if (!c.outline.empty()) {
      // The extra section covers page 1, ahead of the first bookmark.
      EXPECT_EQ(document.sections.size(), c.outline.size() + 1) << c.label;
    }
  }
}

// The last range is cut at the end of the document, 21-25 for 25 pages. A page count that is a
// multiple of ten must not leave an empty range behind: 100 pages give ten sections, not eleven.
TEST(PdfStructure, PagesWithoutOutlineHeadingsOrTitlesGetRangesOfTen) {
  tarvo::testing::TempDir dir;
  write_pdf(dir / "plain.pdf", plain_pages(25));
  EXPECT_EQ(read(dir / "plain.pdf", false).sections,
            (std::vector<StructuredSection>{section(1, {}, 1, "Pages 1-10", 1, 10, "range"),
                                            section(2, {}, 1, "Pages 11-20", 11, 20, "range"),
                                            section(3, {}, 1, "Pages 21-25", 21, 25, "range")}));

  write_pdf(dir / "long.pdf", plain_pages(100));
  const auto sections = read(dir / "long.pdf", false).sections;
  ASSERT_EQ(sections.size(), 10u);
  EXPECT_EQ(sections.front(), section(1, {}, 1, "Pages 1-10", 1, 10, "range"));
  EXPECT_EQ(sections.back(), section(10, {}, 1, "Pages 91-100", 91, 100, "range"));
}

TEST(PdfStructure, BookmarksBecomeTheSectionsNestedByLevel) {
  tarvo::testing::TempDir dir;
  const fs::path path = dir / "outline.pdf";
  // Page titles and headings in the text give way to the bookmarks.
  std::vector<Page> pages = plain_pages(10);
  // On its own this line would count as a numbered heading, so its absence from the sections below
  // shows that bookmarks silence the text.
  pages[0] = {text_content({"1. Summary"})};
  // Three entries must be dropped: the one whose page 4 lies before page 5 of the entry ahead of
  // it, the one with a blank title, and the one without a page. The other six remain.
  write_pdf(path, pages,
            {.outline = {{"Intro", 1, 2},
                         {"Background", 2, 3},
                         {"Detail", 3, 4},
                         {"Methods", 1, 5},
                         {"Earlier than Methods", 1, 4},
                         {"  ", 1, 6},
                         {"Nowhere", 1, std::nullopt},
                         {"Results", 2, 7},
                         {"Late", 1, 9}}});
  // The arguments of section() read as number, parent's number, level, title, first page, last
  // page and source. A section runs until the next one of the same or a higher level: Intro ends
  // on page 4 because Methods starts on 5, and Methods reaches page 8 because Results is its child
  // and Late starts on 9. Page 1 has no bookmark and becomes "Preface".
  EXPECT_EQ(read(path, false).sections,
            (std::vector<StructuredSection>{
                section(1, {}, 1, "Preface", 1, 1, "range"), section(2, {}, 1, "Intro", 2, 4, "bookmark"),
                section(3, 2, 2, "Background", 3, 4, "bookmark"), section(4, 3, 3, "Detail", 4, 4, "bookmark"),
                section(5, {}, 1, "Methods", 5, 8, "bookmark"), section(6, 5, 2, "Results", 7, 8, "bookmark"),
                section(7, {}, 1, "Late", 9, 10, "bookmark")}));
}

TEST(PdfStructure, ADamagedOutlineGivesNoBookmarksButNeverHangs) {
  tarvo::testing::TempDir dir;
  const fs::path written = dir / "written.pdf";
  // The text carries headings on pages 1 and 3 that differ from the bookmark titles, so the
  // sections reveal which source was used after the damage.
  write_pdf(written, pages_showing({{"Chapter 1 Start"}, {"Text."}, {"Chapter 2 End"}}),
            {.outline = {{"One", 1, 1}, {"Two", 1, 2}, {"Three", 1, 3}}});

  const std::vector<StructuredSection> bookmarks = {section(1, {}, 1, "One", 1, 1, "bookmark"),
                                                     section(2, {}, 1, "Two", 2, 2, "bookmark"),
                                                     section(3, {}, 1, "Three", 3, 3, "bookmark")};
  // Page 2 has no heading and belongs to the chapter begun on page 1.
  const std::vector<StructuredSection> headings = {section(1, {}, 1, "Chapter 1 Start", 1, 2, "text_heading"),
                                                   section(2, {}, 1, "Chapter 2 End", 3, 3, "text_heading")};
  struct Case {
    std::string label;
    // Breaks the outline of the written file.
    void (*damage)(QPDF&);
    // Nothing: bookmarks, as many as the reader reports of the tangle.
    std::optional<std::vector<StructuredSection>> sections;
  };
  // A damaged outline may still yield its bookmarks. Where it yields none, the result falls back
  // to the headings in the text, not to an error.
  const std::vector<Case> cases = {
      // The reader stops where the entries come round again.
      {"entries in a loop",
       [](QPDF& pdf) {
         QPDFObjectHandle outlines = pdf.getRoot().getKey("/Outlines");
         // Joins the last entry to the first, so that following /Next from any entry would go
         // round without end.
         outlines.getKey("/Last").replaceKey("/Next", outlines.getKey("/First"));
       },
       bookmarks},
      {"entry its own child",
       [](QPDF& pdf) {
         // Makes the entry its own first and last child, so that descending through /First would
         // never reach a leaf.
         QPDFObjectHandle first = pdf.getRoot().getKey("/Outlines").getKey("/First");
         first.replaceKey("/First", first);
         first.replaceKey("/Last", first);
       },
       std::nullopt},
      {"outline is no dictionary",
       [](QPDF& pdf) { pdf.getRoot().replaceKey("/Outlines", QPDFObjectHandle::newInteger(3)); }, headings},
      {"destinations name no page",
       [](QPDF& pdf) {
         // getKey gives a null object for a missing /Next, which is no dictionary, so the loop
         // ends after the last entry.
         for (QPDFObjectHandle item = pdf.getRoot().getKey("/Outlines").getKey("/First"); item.isDictionary();
              item = item.getKey("/Next")) {
           // A destination inside the document starts with a reference to a page object. A bare
           // number is none, so the bookmarks keep their titles but lead to no page.
           item.replaceKey("/Dest", QPDFObjectHandle::parse("[ 7 /Fit ]"));
         }
       },
       headings},
  };
  for (const Case& c : cases) {
    // A fresh QPDF for each case loads the sound file again, so the damage of one case cannot
    // carry over to the next.
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(written.c_str());
    c.damage(pdf);
    // The result needs a path of its own: qpdf reads objects from its input file as they are
    // needed, so that file must stay intact while the writer runs.
    const fs::path path = dir / (c.label + ".pdf");
    QPDFWriter writer(pdf, path.c_str());
    writer.write();
    const auto sections = read(path, false).sections;
    if (c.sections) {
      EXPECT_EQ(sections, *c.sections) << c.label;
      continue;
    }
    // Without this check an empty list would pass, because the loop below would have nothing to
    // compare.
    ASSERT_FALSE(sections.empty()) << c.label;
    for (const StructuredSection& found : sections) EXPECT_EQ(found.source, "bookmark") << c.label;
  }
}

// One page of text whose lines are `lines`; the section it gets.
struct FirstLinesCase {
  std::string label;
  std::vector<std::string> lines;
  std::string title;
  // A view holds no copy of its characters, so it must point at something that outlives the case,
  // as the section_source constants do.
  std::string_view source;
};

TEST(PdfStructure, TheFirstLinesOfAPageMakeItsHeadingOrTitle) {
  std::vector<std::string> filler_then_heading(23, "Filler text.");
  filler_then_heading.push_back("3 Late heading");
  std::vector<std::string> too_late = filler_then_heading;
  too_late.insert(too_late.begin(), "Filler text.");
  const std::string range = "Pages 1-1";
  // Limits are tested from both sides. A heading has 5 to 110 bytes: "1 " and 108 letters make 110
  // and pass, 109 letters make 111 and fail. A title has at most 80 characters and twelve words
  // and must be on the first line, whereas a heading may stand lower. A line that fails as a
  // heading can still be a title, as "1a. Setup" does. When both fail, the single page gets "Pages
  // 1-1".
  const std::vector<FirstLinesCase> cases = {
      {"numbered", {"2.1 Results", "Text."}, "2.1 Results", section_source::kTextHeading},
      {"numbered with a dot", {"1. Introduction"}, "1. Introduction", section_source::kTextHeading},
      {"keyword", {"Chapter 4 Methods"}, "Chapter 4 Methods", section_source::kTextHeading},
      {"keyword in capitals", {"APPENDIX B Tables"}, "APPENDIX B Tables", section_source::kTextHeading},
      {"year", {"2024 Annual Report"}, "2024 Annual Report", section_source::kTextHeading},
      {"trimmed", {"   Section 2 Scope   "}, "Section 2 Scope", section_source::kTextHeading},
      {"below a sentence", {"A sentence first.", "Part 2 Design"}, "Part 2 Design", section_source::kTextHeading},
      {"first heading wins", {"1 First", "2 Second"}, "1 First", section_source::kTextHeading},
      {"24th line", filler_then_heading, "3 Late heading", section_source::kTextHeading},
      {"25th line", too_late, range, section_source::kRange},
      {"five bytes", {"1 Abc"}, "1 Abc", section_source::kTextHeading},
      {"four bytes", {"1 Ab"}, range, section_source::kRange},
      {"110 bytes", {"1 " + std::string(108, 'a')}, "1 " + std::string(108, 'a'), section_source::kTextHeading},
      {"111 bytes", {"1 " + std::string(109, 'a')}, range, section_source::kRange},
      {"ends with a dot", {"Figure 3."}, range, section_source::kRange},
      {"number word of nine bytes", {"123456789 items"}, "123456789 items", section_source::kPageTitle},
      {"number word with a letter", {"1a. Setup"}, "1a. Setup", section_source::kPageTitle},
      {"plain word", {"Results"}, "Results", section_source::kPageTitle},
      {"twelve words", {"a b c d e f g h i j k l"}, "a b c d e f g h i j k l", section_source::kPageTitle},
      {"thirteen words", {"a b c d e f g h i j k l m"}, range, section_source::kRange},
      {"eighty characters", {std::string(80, 'x')}, std::string(80, 'x'), section_source::kPageTitle},
      {"eighty-one characters", {std::string(81, 'x')}, range, section_source::kRange},
      {"comma", {"Results, in short"}, range, section_source::kRange},
      {"colon", {"Introduction:"}, range, section_source::kRange},
      {"question", {"Why bother?"}, range, section_source::kRange},
      {"step", {"Step 2: Configure the service, then restart"}, "Step 2: Configure the service, then restart",
       section_source::kPageTitle},
      {"page number", {"Page 3 of 10"}, range, section_source::kRange},
      {"four characters", {"Abcd"}, range, section_source::kRange},
      {"no letter", {"----- 12 -----"}, range, section_source::kRange},
      // WinAnsi bytes for "ÆØ 42 Å": its only letters lie beyond ASCII.
      {"letters beyond ASCII", {"\xC6\xD8 42 \xC5"}, "\xC3\x86\xC3\x98 42 \xC3\x85", section_source::kPageTitle},
      // "« ¼ »": beyond ASCII but no letter.
      {"signs beyond ASCII", {"\xAB \xBC \xBB"}, range, section_source::kRange},
      {"only the first line", {"A sentence first.", "Results"}, range, section_source::kRange},
  };
  tarvo::testing::TempDir dir;
  for (const FirstLinesCase& c : cases) {
    // All cases reuse one file name, so the file has to be read before the next round overwrites
    // it.
    const fs::path path = dir / "page.pdf";
    write_pdf(path, pages_showing({c.lines}));
    EXPECT_EQ(read(path, false).sections,
              (std::vector<StructuredSection>{section(1, {}, 1, c.title, 1, 1, c.source)}))
        << c.label;
  }
}

// Covers what happens between pages: when a repeated line opens a new section, and which pages a
// section takes in when they offer nothing themselves.
TEST(PdfStructure, GuessedSectionsFollowThePagesAndARunningHeaderCountsOnce) {
  struct Case {
    std::string label;
    std::vector<std::vector<std::string>> pages;
    std::vector<StructuredSection> sections;
  };
  const std::vector<std::string> methods = {"Chapter 3 Methods", "Text."};
  const std::vector<std::string> text = {"Text."};
  // A heading is compared with the section before it, not with all earlier ones: "Chapter 3
  // Methods" on pages 2 to 4 is one section, but on page 6, after chapter 4, it opens another. A
  // single heading anywhere sets titles aside, so "Overview" on page 1 disappears and pages 1 and
  // 2 become "Preface". Pages without a title extend the section before them, hence 1 to 3 for
  // "Overview".
  const std::vector<Case> cases = {
      {"running header",
       {text, methods, methods, methods, {"Chapter 4 Results"}, methods},
       {section(1, {}, 1, "Preface", 1, 1, "range"), section(2, {}, 1, "Chapter 3 Methods", 2, 4, "text_heading"),
        section(3, {}, 1, "Chapter 4 Results", 5, 5, "text_heading"),
        section(4, {}, 1, "Chapter 3 Methods", 6, 6, "text_heading")}},
      {"headings outrank titles",
       {{"Overview"}, text, {"1 Scope"}},
       {section(1, {}, 1, "Preface", 1, 2, "range"), section(2, {}, 1, "1 Scope", 3, 3, "text_heading")}},
      {"repeated title",
       {{"Overview"}, {"Overview"}, text, {"Details"}},
       {section(1, {}, 1, "Overview", 1, 3, "page_title"), section(2, {}, 1, "Details", 4, 4, "page_title")}},
  };
  tarvo::testing::TempDir dir;
  for (const Case& c : cases) {
    const fs::path path = dir / "pages.pdf";
    write_pdf(path, pages_showing(c.pages));
    EXPECT_EQ(read(path, false).sections, c.sections) << c.label;
  }
}

TEST(PdfStructure, APageThatCannotBeReadIsAnEmptyUnit) {
  tarvo::testing::TempDir dir;
  const fs::path path = dir / "broken.pdf";
  // The true in the second page makes the builder write a page that cannot be read.
  write_pdf(path, {{text_content({"First page."})},
                   {"", std::string(testing::kWinAnsiFonts), true},
                   {text_content({"Third page."})}});
  const StructuredDocument document = read(path, false);
  ASSERT_EQ(document.units.size(), 3u);
  // The failed page keeps its place with an empty body, so page 3 remains unit 3 and locations in
  // later pages do not shift.
  EXPECT_EQ(document.units[1], (StructuredUnit{2, "page 2", "Page 2", ""}));
  EXPECT_EQ(document.units[2].body, "Third page.\n");
}

TEST(PdfStructure, FailsForFilesWithoutPagesTextOrPassword) {
  tarvo::testing::TempDir dir;
  write_pdf(dir / "secret.pdf", {{text_content({"Hidden text."})}}, {.encrypted = true});
  write_pdf(dir / "empty.pdf", {});
  // These pages draw an image and contain no text operators, as scanned paper does.
  write_pdf(dir / "scanned.pdf", {{"q 612 0 0 792 0 0 cm /Im1 Do Q"}, {"q 612 0 0 792 0 0 cm /Im2 Do Q"}});
  // Spaces and the no-break space, octal 240 in WinAnsi, do not count as readable text, although
  // text operators are present.
  write_pdf(dir / "blank.pdf", {{text_content({"   "})}, {"BT /F1 12 Tf (\\240) Tj ET"}});
  // The temporary stream is closed at the end of the statement, so the bytes are on disk before
  // the file is read.
  std::ofstream(dir / "garbage.pdf") << "this is no PDF at all";
  struct Case {
    std::string name;
    // Left empty where the wording comes from the PDF library; the test then checks that some text
    // follows the common prefix.
    std::optional<std::string> message;
  };
  // The file missing.pdf is deliberately not created above, so it stands for a path that cannot be
  // opened.
  const std::vector<Case> cases = {
      {"secret.pdf", "document parse error: PDF is encrypted; a password is required"},
      {"empty.pdf", "document parse error: PDF has no pages"},
      {"scanned.pdf", "document parse error: PDF has no readable text; OCR is required"},
      {"blank.pdf", "document parse error: PDF has no readable text; OCR is required"},
      // The reader's own text.
      {"garbage.pdf", std::nullopt},
      {"missing.pdf", std::nullopt},
  };
  for (const Case& c : cases) {
    // Sampling must not change how a file fails, so both modes have to give the same error.
    for (const bool sample : {false, true}) {
      const auto document = extract_pdf_structure(dir / c.name, sample);
      ASSERT_FALSE(document) << c.name;
      EXPECT_EQ(document.error().kind, ExtractionError::Kind::Parse) << c.name;
      if (c.message) {
        EXPECT_EQ(document.error().message(), *c.message) << c.name;
      } else {
        EXPECT_GT(document.error().message().size(), std::string_view("document parse error: ").size()) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace tarvo::extract
