// DOCX and ODT packages made by the tests themselves: which paragraphs
// become units, which headings become sections (style map, style names,
// direct formatting, ODT outline levels), and how the readers fail.

#include "extract/packages/word_structure.hpp"

#include "extract/packages/package_xml.hpp"
#include "extract/tests/zip_builder.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::extract {
namespace {

namespace fs = std::filesystem;
using testing::ZipPart;

// Both the document part and the style part bind the prefix "w" to this one string, so markup
// passed to either helper can use "w:" names without declaring them.
constexpr std::string_view kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// The stream is a temporary that dies at the end of its statement, so the bytes are flushed and
// the file is closed before the path goes back to a reader. Binary mode matters because the bytes
// are mostly ZIP archives, which newline translation would corrupt. An existing file of the same
// name is overwritten.
fs::path write_file(const tarvo::testing::TempDir& dir, const std::string& name, const std::string& bytes) {
  const fs::path path = dir / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The body goes in as raw markup and nothing is escaped, so callers must pass well-formed XML; a
// bare "&" in a text would break the whole part.
std::string document_xml(const std::string& body) {
  return fmt::format(R"(<?xml version="1.0"?><w:document xmlns:w="{}"><w:body>{}</w:body></w:document>)",
                     kWordNamespace, body);
}

std::string styles_xml(const std::string& styles) {
  return fmt::format(R"(<w:styles xmlns:w="{}">{}</w:styles>)", kWordNamespace, styles);
}

// Without styles the package has no style part at all, which is a different case from
// styles_xml(""), a part that is there but empty. The file name is fixed, so a second call in the
// same directory replaces the first package; loops over cases make a new TempDir each time.
fs::path write_docx(const tarvo::testing::TempDir& dir, const std::string& body,
                    std::optional<std::string> styles = std::nullopt) {
  std::vector<ZipPart> parts = {{"word/document.xml", document_xml(body)}};
  // The string must already be a whole style part, as styles_xml returns it; it is not wrapped
  // here.
  if (styles) parts.emplace_back("word/styles.xml", *styles);
  return write_file(dir, "doc.docx", testing::build_zip(parts));
}

// The namespace declarations sit on the root, so the text passed in can use the prefixes text,
// table and draw freely. Like the DOCX helpers it inserts markup unescaped.
fs::path write_odt(const tarvo::testing::TempDir& dir, const std::string& text) {
  const std::string content = fmt::format(
      R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
      R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
      R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
      R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0">)"
      R"(<office:body><office:text>{}</office:text></office:body></office:document-content>)",
      text);
  // OpenDocument wants "mimetype" to be the first entry of the archive, so keep the order of the
  // parts. The reader itself does not insist on the entry: failure cases further down leave it out
  // and still get as far as looking for content.xml.
  return write_file(dir, "doc.odt",
                    testing::build_zip({{"mimetype", "application/vnd.oasis.opendocument.text", false},
                                        {"content.xml", content}}));
}

// A paragraph of one run; `properties` goes into its "pPr", `run` into the
// run's "rPr".
std::string paragraph(const std::string& text, const std::string& properties = "", const std::string& run = "") {
  // An empty argument leaves its element out altogether instead of writing an empty one.
  // xml:space="preserve" marks outer blanks as part of the text, which the tests on untrimmed
  // bodies and blank paragraphs rely on.
  return fmt::format("<w:p>{}<w:r>{}<w:t xml:space=\"preserve\">{}</w:t></w:r></w:p>",
                     properties.empty() ? "" : "<w:pPr>" + properties + "</w:pPr>",
                     run.empty() ? "" : "<w:rPr>" + run + "</w:rPr>", text);
}

// The id is only a reference. It need not exist in the style part, and several cases use exactly
// that.
std::string styled(const std::string& style_id, const std::string& text) {
  return paragraph(text, fmt::format(R"(<w:pStyle w:val="{}"/>)", style_id));
}

// Whatever is passed as inner markup, such as a name or an outline level, becomes the style's
// children. The type is a parameter so that a case can write a character style under an id a
// paragraph refers to.
std::string style(const std::string& id, const std::string& inner, const std::string& type = "paragraph") {
  return fmt::format(R"(<w:style w:type="{}" w:styleId="{}">{}</w:style>)", type, id, inner);
}

// Sizes are in half points, so "32" means 16 pt. The bold argument is the whole element, not a
// flag, which lets a case pass one that switches bold off, such as w:val="off".
std::string bold_sized(const std::string& text, const std::string& size, const std::string& bold = "<w:b/>") {
  return paragraph(text, "", fmt::format(R"({}<w:sz w:val="{}"/>)", bold, size));
}

// The outline in one line, so a failure shows it whole:
// [id^parent] Llevel "title" start-end source.
std::string outline(const StructuredDocument& document) {
  // A section without a parent prints no "^" part: "[3] L1" stands at the top, while "[2^1] L3"
  // hangs under section 1. A document with no sections gives an empty string.
  std::string text;
  for (const StructuredSection& section : document.sections) {
    if (!text.empty()) text += "; ";
    text += fmt::format("[{}{}] L{} \"{}\" {}-{} {}", section.id,
                        section.parent_id ? fmt::format("^{}", *section.parent_id) : "", section.level, section.title,
                        section.start_unit, section.end_unit, section.source);
  }
  return text;
}

// The string constructor can repeat only a single char; this repeats a piece of several bytes,
// such as a two-byte UTF-8 letter. A count of zero or less gives an empty string.
std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

std::vector<std::string> bodies(const StructuredDocument& document) {
  std::vector<std::string> texts;
  for (const StructuredUnit& unit : document.units) texts.push_back(unit.body);
  return texts;
}

TEST(WordStructure, HeadingLevelFromStyleName) {
  // The accepted names show the rule: upper or lower case, any mix of blanks and underscores or
  // nothing before the number, an optional plus, leading zeros, and a value from 1 to 9. A tab, a
  // minus, or anything before the word or after the number spoils the match. 4294967297 is 2^32 +
  // 1, so a parser that wrapped at 32 bits would read it as level 1.
  const struct {
    std::string_view name;
    std::optional<std::uint32_t> level;
  } cases[] = {
      {"Heading 1", 1},    {"heading2", 2},      {"Heading_3", 3},    {"HEADING 9", 9},
      {"heading _ 4", 4},  {"Heading +5", 5},    {"Heading 07", 7},   {"Heading 10", std::nullopt},
      {"Heading 0", std::nullopt},   {"Heading", std::nullopt},      {"Heading ", std::nullopt},
      {"Heading +", std::nullopt},   {"Heading -1", std::nullopt},   {"Title", std::nullopt},
      {"heading 1 char", std::nullopt}, {"Heading 1 ", std::nullopt}, {" Heading 1", std::nullopt},
      {"Heading\t1", std::nullopt},  {"Heading 4294967297", std::nullopt}, {"Subheading 1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(heading_level_from_style_name(c.name), c.level) << c.name;
  }
}

TEST(WordStructure, DocxStylesGiveHeadingLevels) {
  // The cases fix the order of decisions. A decimal outline level is taken first, and 0 to 8
  // become levels 1 to 9. With 9 the style is no heading, whatever its name. Only a missing or
  // unreadable outline level lets the name decide. A style that yields no level leaves the
  // paragraph's style id to be read as a heading name: with outline level 9, "BodyText" gives
  // nothing but "Heading1" still gives 1.
  const struct {
    std::string label;
    std::optional<std::string> styles;
    std::string style_id;
    std::optional<std::uint32_t> level;  // nothing: no heading, the document gets a range
  } cases[] = {
      {"outline level counts from 0",
       styles_xml(style("Heading1", R"(<w:pPr><w:outlineLvl w:val="0"/></w:pPr>)") +
                  style("Heading2", R"(<w:pPr><w:outlineLvl w:val="1"/></w:pPr>)")),
       "Heading2", 2},
      {"a custom style is a heading by its outline level alone",
       styles_xml(style("Fancy", R"(<w:name w:val="Chapter opener"/><w:pPr><w:outlineLvl w:val="0"/></w:pPr>)")),
       "Fancy", 1},
      {"the map wins over what the id itself reads as",
       styles_xml(style("Heading5", R"(<w:pPr><w:outlineLvl w:val="1"/></w:pPr>)")), "Heading5", 2},
      {"outline level 8 is the deepest heading",
       styles_xml(style("Deep", R"(<w:pPr><w:outlineLvl w:val="8"/></w:pPr>)")), "Deep", 9},
      {"outline level 9 is body text and the name is not consulted",
       styles_xml(style("BodyText", R"(<w:name w:val="heading 1"/><w:pPr><w:outlineLvl w:val="9"/></w:pPr>)")),
       "BodyText", std::nullopt},
      {"outside the map, an id that reads as a heading name still counts",
       styles_xml(style("Heading1", R"(<w:name w:val="heading 1"/><w:pPr><w:outlineLvl w:val="9"/></w:pPr>)")),
       "Heading1", 1},
      {"without an outline level the name decides",
       styles_xml(style("Big", R"(<w:name w:val="Heading 4"/>)")), "Big", 4},
      {"an outline level that is not decimal falls back to the name",
       styles_xml(style("Big", R"(<w:name w:val="heading 3"/><w:pPr><w:outlineLvl w:val="one"/></w:pPr>)")),
       "Big", 3},
      {"an outline level without val falls back to the name",
       styles_xml(style("Big", R"(<w:name w:val="heading 6"/><w:pPr><w:outlineLvl/></w:pPr>)")), "Big", 6},
      {"a character style is no paragraph style",
       styles_xml(style("Big", R"(<w:name w:val="heading 2"/>)", "character")), "Big", std::nullopt},
      {"the later of two styles with one id wins",
       styles_xml(style("Big", R"(<w:name w:val="heading 2"/>)") + style("Big", R"(<w:name w:val="heading 5"/>)")),
       "Big", 5},
      {"a style id is compared exactly", styles_xml(style("Big", R"(<w:name w:val="heading 2"/>)")), "big",
       std::nullopt},
      {"without a style part the id is read as a name", std::nullopt, "Heading3", 3},
      {"an unknown id that is no heading name", styles_xml(""), "Quote", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tarvo::testing::TempDir dir;
    const auto document =
        extract_docx_units(write_docx(dir, styled(c.style_id, "  Styled heading ") + paragraph("body"), c.styles));
    // A failed ASSERT leaves the whole test, not just this case, so the cases after it do not run.
    // It has to come before the document is dereferenced.
    ASSERT_TRUE(document) << document.error().message();
    ASSERT_EQ(document->units.size(), 2u);
    // The unit keeps the text as written; the section title is trimmed.
    EXPECT_EQ(document->units[0].body, "  Styled heading ");
    // With a heading in unit 1 and no later one, its section runs to the last unit, 1-2. With no
    // heading, a single level 1 section of source "range" covers the same units and takes its
    // title from their numbers.
    EXPECT_EQ(outline(*document),
              c.level ? fmt::format("[1] L{} \"Styled heading\" 1-2 heading", *c.level)
                      : "[1] L1 \"paragraphs 1-2\" 1-2 range");
  }
}

// Word's Title style has no outline level and its name is no heading name,
// so a document's title paragraph opens no section: the text before the
// first heading, title included, is the Preface.
TEST(WordStructure, DocxTitleParagraphLiesInThePreface) {
  tarvo::testing::TempDir dir;
  // The Title style is based on "Normal", which this part does not define; the extraction is
  // expected to succeed all the same.
  const std::string styles =
      styles_xml(style("Title", R"(<w:name w:val="Title"/><w:basedOn w:val="Normal"/>)") +
                 style("Heading1", R"(<w:name w:val="heading 1"/><w:pPr><w:outlineLvl w:val="0"/></w:pPr>)"));
  const auto document = extract_docx_units(write_docx(
      dir, styled("Title", "Harbour report") + paragraph("intro") + styled("Heading1", "Findings") + paragraph("body"),
      styles));
  ASSERT_TRUE(document) << document.error().message();
  // The title is unit 1 and the intro unit 2, so the Preface stops right before the level 1
  // heading in unit 3.
  EXPECT_EQ(outline(*document), "[1] L1 \"Preface\" 1-2 range; [2] L1 \"Findings\" 3-4 heading");
}

TEST(WordStructure, DocxWithoutStyledHeadingsFallsBackToDirectFormatting) {
  const std::string forty(40, 'x');
  // Without a styled heading, a paragraph counts when it lies outside a table, has bold switched
  // on somewhere in its subtree, a first size of at least 28 and at most 120 characters. Sizes 28
  // and 32 give level 2, 40 and 48 level 1. The text box case follows from the subtree rule:
  // "Outer" has no formatting of its own but takes bold and size 40 from "Inner", so both become
  // level 1.
  const struct {
    std::string label;
    std::string body;
    std::string outline;
  } cases[] = {
      {"bold, 40 characters, size 32: level 2", bold_sized(forty, "32") + paragraph("body"),
       fmt::format("[1] L2 \"{}\" 1-2 format", forty)},
      {"size 48 is level 1", bold_sized(forty, "48") + paragraph("body"),
       fmt::format("[1] L1 \"{}\" 1-2 format", forty)},
      {"size 28 is the least", bold_sized("Intro", "28") + bold_sized("Too small", "27"),
       "[1] L2 \"Intro\" 1-2 format"},
      {"size 24 is no heading", bold_sized(forty, "24") + paragraph("body"), "[1] L1 \"paragraphs 1-2\" 1-2 range"},
      {"not inside a table",
       "<w:tbl><w:tr><w:tc>" + bold_sized(forty, "32") + "</w:tc></w:tr></w:tbl>" + paragraph("body"),
       "[1] L1 \"paragraphs 1-2\" 1-2 range"},
      {"bold switched off, then on again later in the paragraph",
       "<w:p><w:r><w:rPr><w:b w:val=\"0\"/><w:sz w:val=\"32\"/></w:rPr><w:t>Plain</w:t></w:r>"
       "<w:r><w:rPr><w:b/></w:rPr><w:t> then bold</w:t></w:r></w:p>",
       "[1] L2 \"Plain then bold\" 1-1 format"},
      {"bold switched off every way",
       bold_sized("Off", "32", R"(<w:b w:val="off"/>)") + bold_sized("False", "32", R"(<w:b w:val="false"/>)") +
           bold_sized("Zero", "32", R"(<w:b w:val="0"/>)") + bold_sized("One", "32", R"(<w:b w:val="1"/>)"),
       "[1] L1 \"Preface\" 1-4 range; [2] L2 \"One\" 4-4 format"},
      {"bold anywhere in the paragraph counts",
       "<w:p><w:r><w:rPr><w:b/><w:sz w:val=\"32\"/></w:rPr><w:t>Bold</w:t></w:r>"
       "<w:r><w:rPr><w:b w:val=\"false\"/></w:rPr><w:t> then plain</w:t></w:r></w:p>",
       "[1] L2 \"Bold then plain\" 1-1 format"},
      {"a text box's formatting lies in the subtree of the paragraph that holds it",
       "<w:p><w:r><w:t>Outer</w:t></w:r><w:r><w:txbxContent><w:p><w:r><w:rPr><w:b/><w:sz w:val=\"40\"/></w:rPr>"
       "<w:t>Inner</w:t></w:r></w:p></w:txbxContent></w:r></w:p>",
       "[1] L1 \"Outer\" 1-1 format; [2] L1 \"Inner\" 2-2 format"},
      {"the first size decides",
       "<w:p><w:r><w:rPr><w:b/><w:sz w:val=\"20\"/></w:rPr><w:t>small</w:t></w:r>"
       "<w:r><w:rPr><w:sz w:val=\"48\"/></w:rPr><w:t> big</w:t></w:r></w:p>",
       "[1] L1 \"paragraphs 1-1\" 1-1 range"},
      {"120 characters, not bytes, is the longest",
       bold_sized(repeated("\xC3\xA9", 120), "40") + bold_sized(std::string(121, 'y'), "40"),
       fmt::format("[1] L1 \"{}\" 1-2 format", repeated("\xC3\xA9", 120))},
      {"one styled heading takes the place of every formatted one",
       bold_sized("Big one", "48") + styled("Heading2", "Styled") + bold_sized("Big two", "48"),
       "[1] L1 \"Preface\" 1-3 range; [2] L2 \"Styled\" 2-3 heading"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tarvo::testing::TempDir dir;
    // No style part is written here, so "Heading2" in the last case gets its level from the style
    // id alone.
    const auto document = extract_docx_units(write_docx(dir, c.body));
    ASSERT_TRUE(document) << document.error().message();
    // A section ends before the next one of the same or a higher rank, or else at the last unit.
    // That is why a level 1 Preface spans a level 2 heading: with "Styled" in unit 2 of 3, the
    // Preface is 1-3 and the heading 2-3. The Preface still does not become the heading's parent.
    EXPECT_EQ(outline(*document), c.outline);
  }
}

TEST(WordStructure, DocxParagraphsWithTextAreNumberedInDocumentOrder) {
  tarvo::testing::TempDir dir;
  // The first two paragraphs hold nothing or only white space. They yield no units and use up no
  // numbers, so "Outer" is unit 1.
  const std::string body =
      "<w:p/>" + paragraph(" \t ") +
      // A tab and a break in a run are a tab and a line feed; a tab stop of
      // the paragraph's properties and a "t" whose first child is not text
      // add nothing; a text box's paragraph is a unit of its own, after the
      // paragraph that holds it.
      "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
      "<w:r><w:t xml:space=\"preserve\"> Outer </w:t><w:tab/><w:br/><w:t/><w:t><w:x/>lost</w:t></w:r>"
      "<w:r><w:pict><w:txbxContent><w:p><w:r><w:t>Inner</w:t></w:r></w:p></w:txbxContent></w:pict></w:r>"
      "<w:r><w:t>tail</w:t></w:r></w:p>" +
      "<w:tbl><w:tr><w:tc>" + paragraph("Cell") + "</w:tc></w:tr></w:tbl>" + paragraph(std::string(80, 'L'));
  const auto document = extract_docx_units(write_docx(dir, body));
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_EQ(document->unit_kind, "paragraph");
  // The outer paragraph joins its text from both sides of the text box, so "tail" belongs to unit
  // 1 although "Inner" stands before it in the markup.
  EXPECT_EQ(bodies(*document), (std::vector<std::string>{" Outer \t\ntail", "Inner", "Cell", std::string(80, 'L')}));
  EXPECT_EQ(document->units[0], (StructuredUnit{1, "paragraph 1", " Outer \t\ntail", " Outer \t\ntail"}));
  // Numbers start at 1 and count only paragraphs with text: the body has six paragraphs, and the
  // last one is number 4.
  EXPECT_EQ(document->units[3].number, 4u);
  EXPECT_EQ(document->units[3].label, "paragraph 4");
  // A title is cut to 72 characters with no mark of the cut, here from a body of 80. Shorter text,
  // as in unit 1, is its own title, with its blanks kept.
  EXPECT_EQ(document->units[3].title, std::string(72, 'L'));
}

TEST(WordStructure, DeeplyNestedDocxParagraphsAreReadInOnePass) {
  // A hostile nesting: read per paragraph or recursively, it would take
  // quadratic time or the whole call stack.
  constexpr int kDepth = 100000;
  std::string body;
  // Every paragraph is opened before any is closed, so each one lies inside all those before it.
  // Each has its own bold run of size 32 and thus qualifies as a heading.
  for (int i = 0; i < kDepth; ++i) body += "<w:p><w:r><w:rPr><w:b/><w:sz w:val=\"32\"/></w:rPr><w:t>x</w:t></w:r>";
  for (int i = 0; i < kDepth; ++i) body += "</w:p>";
  tarvo::testing::TempDir dir;
  const auto document = extract_docx_units(write_docx(dir, body));
  ASSERT_TRUE(document) << document.error().message();
  ASSERT_EQ(document->units.size(), static_cast<std::size_t>(kDepth));
  // An outer paragraph comes before the ones inside it, so the last unit is the innermost.
  EXPECT_EQ(document->units.back().body, "x");
  // One section per paragraph shows that the formatting check ran for all of them. Scanning each
  // subtree afresh for bold and size would visit about 100000 * 100000 / 2, or five billion, runs.
  EXPECT_EQ(document->sections.size(), static_cast<std::size_t>(kDepth));
}

TEST(WordStructure, OdtHeadingsKeepTheirLevelAndText) {
  tarvo::testing::TempDir dir;
  // The level comes from the heading element itself. A missing outline level, as on "Plain", and
  // one that is not a number, as on "Odd", both count as level 1. The empty and the blank
  // paragraph give no units, so " Deep" is unit 2.
  const auto document = extract_odt_units(write_odt(
      dir,
      "<text:h>Plain</text:h>"
      "<text:p/><text:p>  </text:p>"
      "<text:h text:outline-level=\"3\"> Deep</text:h>"
      "<text:p>Body <text:span>text</text:span><text:tab/>!</text:p>"
      "<text:h text:outline-level=\"two\">Odd</text:h>"
      "<table:table><table:table-row><table:table-cell><text:p>Cell</text:p></table:table-cell></table:table-row>"
      "</table:table>"
      "<text:p>Anchor <draw:frame><draw:text-box><text:p>boxed</text:p></draw:text-box></draw:frame></text:p>"));
  ASSERT_TRUE(document) << document.error().message();
  EXPECT_EQ(document->unit_kind, "paragraph");
  // A paragraph holding a frame keeps its own text; the frame's paragraph is
  // a unit of its own. A tab element is a tab.
  EXPECT_EQ(bodies(*document),
            (std::vector<std::string>{"Plain", " Deep", "Body text\t!", "Odd", "Cell", "Anchor ", "boxed"}));
  EXPECT_EQ(document->units[1], (StructuredUnit{2, "paragraph 2", " Deep", " Deep"}));
  // " Deep" keeps its leading blank in the section title, whereas the DOCX reader trims titles. It
  // sits under "Plain" although level 2 is skipped, and both end at unit 3 because "Odd" in unit 4
  // is level 1 again.
  EXPECT_EQ(outline(*document),
            "[1] L1 \"Plain\" 1-3 heading; [2^1] L3 \" Deep\" 2-3 heading; [3] L1 \"Odd\" 4-7 heading");
}

TEST(WordStructure, OdtNestedParagraphsAreReadOnceEach) {
  // Were each level to repeat the text of every level inside it, 250 levels
  // of 8 KiB would be some 250 MiB of paragraph text from a 2 MiB part.
  constexpr int kDepth = 250;
  const std::string chunk(8192, 'n');
  std::string text;
  // Each chunk stands directly in its paragraph, before the next paragraph opens, so every level
  // has text of its own that an outer level could wrongly repeat.
  for (int i = 0; i < kDepth; ++i) text += "<text:p>" + chunk;
  for (int i = 0; i < kDepth; ++i) text += "</text:p>";
  tarvo::testing::TempDir dir;
  const auto document = extract_odt_units(write_odt(dir, text));
  ASSERT_TRUE(document) << document.error().message();
  ASSERT_EQ(document->units.size(), static_cast<std::size_t>(kDepth));
  // The comparison is exact: a body holding even one inner level's text would be 16384 bytes long
  // instead of 8192.
  for (const StructuredUnit& unit : document->units) EXPECT_EQ(unit.body, chunk);
}

TEST(WordStructure, ReadersFailWithTheirOwnMessages) {
  // Each expected message is the complete text, prefix included. For the malformed style part, the
  // detail comes from running parse_xml_part on the same broken markup, so the case does not
  // depend on the parser's wording. Its document part is well formed, which shows that a bad style
  // part is not simply ignored.
  const struct {
    std::string label;
    std::string file_name;
    std::vector<ZipPart> parts;
    std::string message;
  } cases[] = {
      {"scanned pages: images only", "doc.docx",
       {{"word/document.xml",
         document_xml("<w:p><w:r><w:drawing><wp:inline xmlns:wp=\"x\"/></w:drawing></w:r></w:p><w:p/>")},
        {"word/media/image1.png", "\x89PNG"}},
       "document parse error: DOCX has no readable paragraph text; OCR may be required"},
      {"no document part", "doc.docx", {{"word/styles.xml", styles_xml("")}},
       "document parse error: DOCX has no word/document.xml"},
      {"a malformed style part ends the extraction", "doc.docx",
       {{"word/styles.xml", "<w:styles>"}, {"word/document.xml", document_xml(paragraph("text"))}},
       "document parse error: " + parse_xml_part("<w:styles>").error().detail},
      {"no content part", "doc.odt", {{"styles.xml", "<x/>"}}, "document parse error: ODT has no content.xml"},
      {"an ODT without text", "doc.odt",
       {{"content.xml", "<office:document-content><text:p> </text:p></office:document-content>"}},
       "document parse error: document has no readable content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tarvo::testing::TempDir dir;
    const fs::path path = write_file(dir, c.file_name, testing::build_zip(c.parts));
    // The extension picks the reader, and everything but ".docx" goes to the ODT one, so a new
    // case must name its file accordingly.
    const auto document = path.extension() == ".docx" ? extract_docx_units(path) : extract_odt_units(path);
    // The error may be read only once the extraction is known to have failed.
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error().message(), c.message);
  }

  tarvo::testing::TempDir dir;
  // Nothing was written under this name, so the failure comes from opening the file and is of kind
  // Io, not Zip.
  const auto missing = extract_docx_units(dir / "missing.docx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ExtractionError::Kind::Io);
  // This file exists and can be read but is no archive, which sets it apart from the missing file
  // above: the kind is Zip, and the ".odt" extension does not help.
  const auto not_zip = extract_odt_units(write_file(dir, "plain.odt", "just some text, no archive"));
  ASSERT_FALSE(not_zip);
  EXPECT_EQ(not_zip.error().kind, ExtractionError::Kind::Zip);
}

}  // namespace
}  // namespace tarvo::extract
