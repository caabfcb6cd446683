// The RTF, XLSX and PPTX converters, each file read back by another program
// (our ZIP reader, LibreOffice through the gate); with the HTML page, Word
// run and PDF writers for text that is not UTF-8.

#include "documents/writers/document_file_writer.hpp"
#include "documents/writers/docx_paragraph.hpp"
#include "documents/writers/markdown_html.hpp"
#include "documents/writers/pptx_from_outline.hpp"
#include "documents/writers/rtf_from_text.hpp"
#include "documents/writers/xlsx_from_text.hpp"

#include "common/files/zip.hpp"
#include "common/text/unicode.hpp"
#include "documents/runtime/runtime_locator.hpp"
#include "documents/verification/verification_gate.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using tarvo::testing::TempDir;

std::string entry(const fs::path& package, std::string_view name) {
  auto archive = common::ZipArchive::open_file(package);
  EXPECT_TRUE(archive);
  if (!archive) return {};
  auto index = archive->find(name);
  EXPECT_TRUE(index) << name;
  if (!index) return {};
  auto bytes = archive->read_entry(*index, 1 << 24);
  return bytes ? *bytes : std::string();
}

TEST(TextConverters, RtfEscapesEveryCharacterItCannotCarry) {
  const std::pair<std::string, std::string> cases[] = {
      {"\u00e9\u4e2d\n{x}", "\\u233?\\u20013?\\par\n\\{x\\}"},
      {"\U0001F600", "\\u-10179?\\u-8704?"},
      {"\uFF01", "\\u-255?"},
      {"x\ty", "x\\tab y"},
      {"a\\b", "a\\\\b"},
  };
  for (const auto& [text, body] : cases) {
    const std::string rtf = rtf_from_text(text);
    EXPECT_EQ(rtf, "{\\rtf1\\ansi\\ansicpg936\\deff0\n{\\fonttbl{\\f0\\fnil\\fcharset134 SimSun;}}\n\\f0\\fs24 " + body +
                       "\\par\n}");
  }
}

TEST(TextConverters, XlsxKeepsLeadingZerosAndSetsTheHeaderFilterAndPane) {
  TempDir dir;
  auto written = xlsx_from_text(dir / "t.xlsx", "| Name | Qty |\n|:--|--:|\n| a | 007 |\n| b | 2.5 |\n");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, fs::file_size(dir / "t.xlsx"));
  const std::string sheet = entry(dir / "t.xlsx", "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("<autoFilter ref=\"A1:B3\"/>"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("topLeftCell=\"A2\""), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"A1\" s=\"1\" t=\"s\">"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"B2\" t=\"s\">"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"B3\"><v>2.5</v></c>"), std::string::npos);
  const std::string strings = entry(dir / "t.xlsx", "xl/sharedStrings.xml");
  EXPECT_NE(strings.find("<t>007</t>"), std::string::npos);

  const auto csv = xlsx_rows_from_text(" a , \"b, \"\"c\"\"\" \n| d |\n");
  ASSERT_EQ(csv.size(), 2u);
  EXPECT_EQ(csv[0], (std::vector<std::string>{"a", "b, \"c\""}));
  EXPECT_EQ(csv[1], (std::vector<std::string>{"| d |"}));
  // a quoted field keeps its line breaks (CRLF or LF) and its row
  const auto broken = xlsx_rows_from_text("Name,Address,Qty\r\nAda,\"1 Main St\r\nFlat 2\",3\r\nBo,\"x\n\n\"\"y\"\"\",4\n");
  ASSERT_EQ(broken.size(), 3u);
  EXPECT_EQ(broken[1], (std::vector<std::string>{"Ada", "1 Main St\nFlat 2", "3"}));
  EXPECT_EQ(broken[2], (std::vector<std::string>{"Bo", "x\n\n\"y\"", "4"}));
  auto empty = xlsx_from_text(dir / "e.xlsx", "  \n\n");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), kXlsxNoRows);
  EXPECT_EQ(empty.error().size(), 67u);
}

TEST(TextConverters, PptxOutlineSlidesOpenInLibreOffice) {
  const auto slides = outline_slides("# A\n- one\n---\n## B\n* two\n# not a title\n----\n");
  ASSERT_EQ(slides.size(), 2u);
  EXPECT_EQ(slides[0].title, "A");
  EXPECT_EQ(slides[0].bullets, std::vector<std::string>{"one"});
  EXPECT_EQ(slides[1].title, "B");
  EXPECT_EQ(slides[1].bullets, (std::vector<std::string>{"two", "# not a title", ""}));

  TempDir dir;
  for (const char* nothing : {"---", "\n  \n"}) {
    auto refused = pptx_from_outline(dir / "n.pptx", nothing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kPptxNoSlides);
    EXPECT_EQ(refused.error().size(), 107u);
  }
  auto untitled = pptx_from_outline(dir / "u.pptx", "- only a bullet");
  ASSERT_TRUE(untitled) << untitled.error();
  EXPECT_NE(entry(dir / "u.pptx", "docProps/core.xml").find("<dc:title>Untitled</dc:title>"), std::string::npos);
  EXPECT_NE(entry(dir / "u.pptx", "ppt/slides/slide1.xml").find("<a:t>Slide</a:t>"), std::string::npos);

  auto written = pptx_from_outline(dir / "deck.pptx", "# A\n- one\n---\n## B\n* two");
  ASSERT_TRUE(written) << written.error();
  if (!document_runtime_resolve().available) GTEST_SKIP() << "LibreOffice is not installed";
  // The check's run folder goes to a state folder of the test's own.
  const tarvo::testing::ScopedEnv state("XDG_STATE_HOME", (dir / "state").string());
  auto verified = verify_document_run(dir / "deck.pptx");
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(verified->status, kAwaitingVisualInspection) << verified->message;
  EXPECT_EQ(verified->page_count, 2u);
}

// The model's text may carry bytes that are not UTF-8 (a file read from
// disk, a cut in the middle of a character): each writer shows them as
// U+FFFD, never as the raw bytes a reader refuses (XML, an HTML page said to
// be UTF-8) or that make Pango draw nothing of the line; the PDF writer
// refuses the text instead.
TEST(TextConverters, BytesThatAreNotUtf8ReachNoFileRaw) {
  TempDir dir;
  struct Case {
    const char* writer;
    std::function<std::string()> written;
  };
  const Case cases[] = {
      {"xlsx",
       [&] {
         EXPECT_TRUE(xlsx_from_text(dir / "b.xlsx", "Name\nab\xff" "cd\n"));
         return entry(dir / "b.xlsx", "xl/sharedStrings.xml");
       }},
      {"pptx bullet",
       [&] {
         EXPECT_TRUE(pptx_from_outline(dir / "b.pptx", "# Title\n- ab\xff" "cd\n"));
         return entry(dir / "b.pptx", "ppt/slides/slide1.xml");
       }},
      {"pptx title",
       [&] {
         EXPECT_TRUE(pptx_from_outline(dir / "t.pptx", "# ab\xff" "cd\n- x\n"));
         return entry(dir / "t.pptx", "docProps/core.xml");
       }},
      {"html body", [] { return markdown_html_page("ab\xff" "cd\n", "Notes"); }},
      {"html title", [] { return markdown_html_page("text", "ab\xff" "cd"); }},
      {"docx run", [] { return docx_run("", "ab\xff" "cd"); }},
  };
  for (const auto& c : cases) {
    const std::string text = c.written();
    EXPECT_TRUE(common::is_valid_utf8(text)) << c.writer;
    EXPECT_NE(text.find("ab\uFFFD" "cd"), std::string::npos) << c.writer << ": " << text;
  }
  // A PDF is checked against its text before it is written, and a text
  // shown with U+FFFD fails that check: nothing is written.
  auto pdf = write_document_file(dir / "b.pdf", "ab\xff" "cd\n", {});
  ASSERT_FALSE(pdf);
  EXPECT_EQ(pdf.error(), "source failed QA: contains Unicode replacement characters");
  EXPECT_FALSE(fs::exists(dir / "b.pdf"));
}

// A sheet has no cell value for an infinity or a NaN (nor for a number past
// a double's range, which strtod turns into an infinity or zero): such cells
// stay the text typed.
// A note is a mark linked to its text at the page's end, and its "[^1]:"
// line is no paragraph of the body.
TEST(TextConverters, HtmlPagesShowFootnotesAsNotes) {
  const std::string page = markdown_html_page("Noted[^1] and again[^long].\n\n[^1]: The first.\n[^long]: Second.\n", "t");
  EXPECT_EQ(page.find("[^1]"), std::string::npos) << page;
  EXPECT_EQ(page.find("[^long]"), std::string::npos) << page;
  EXPECT_NE(page.find("<section class=\"footnotes\""), std::string::npos) << page;
  EXPECT_NE(page.find("href=\"#fn-1\""), std::string::npos) << page;
  const std::size_t notes = page.find("<section class=\"footnotes\"");
  EXPECT_GT(page.find("The first.", notes == std::string::npos ? 0 : notes), notes) << page;
  EXPECT_NE(page.find("Second."), std::string::npos) << page;
}

TEST(TextConverters, XlsxKeepsWhatIsNoFiniteNumberAsText) {
  TempDir dir;
  const std::pair<const char*, bool> cases[] = {
      {"inf", false}, {"NaN", false}, {"-Infinity", false}, {"1e999", false},
      {"1e-400", false}, {"2.5", true}, {"-1e300", true},
  };
  for (const auto& [cell, number] : cases) {
    ASSERT_TRUE(xlsx_from_text(dir / "n.xlsx", std::string("Value\n") + cell + "\n")) << cell;
    const std::string sheet = entry(dir / "n.xlsx", "xl/worksheets/sheet1.xml");
    EXPECT_EQ(sheet.find("<c r=\"A2\" t=\"s\">") != std::string::npos, !number) << cell << ": " << sheet;
    if (!number) {
      EXPECT_NE(entry(dir / "n.xlsx", "xl/sharedStrings.xml").find(std::string("<t>") + cell + "</t>"),
                std::string::npos)
          << cell;
    }
  }
}

}  // namespace
}  // namespace tarvo::documents
