// Markdown to DOCX: the styles, markers, table, picture and hyperlink the
// document XML carries, picture scaling in EMU, and the picture refusals.

#include "documents/writers/markdown_docx.hpp"

#include "documents/writers/docx_paragraph.hpp"
#include "documents/writers/markdown_html.hpp"

#include "common/files/zip.hpp"
#include "documents/images/decode/image_header.hpp"
#include "documents/images/image_encode.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using tarvo::testing::TempDir;

// The ASSERT ends only this helper, not the test that called it: after a failed encode the caller
// runs on without the picture. All four channels of each pixel get the same value, since the tests
// that use it look at sizes and names, not colours.
void write_png(const fs::path& path, std::uint32_t width, std::uint32_t height) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  // Four bytes a pixel. The cast comes first so the product is computed in size_t, not in 32 bits.
  image.pixels.assign(std::size_t{width} * height * 4, 0x80);
  auto png = encode_png(image);
  ASSERT_TRUE(png) << png.error();
  std::ofstream(path, std::ios::binary) << *png;
}

// Gives an empty string when the package or the part cannot be read, so a caller's search then
// fails as a plain mismatch. The read is capped at 16 MiB.
std::string document_xml(const std::string& package) {
  auto archive = common::ZipArchive::open_bytes(package);
  EXPECT_TRUE(archive);
  if (!archive) return {};
  auto index = archive->find("word/document.xml");
  EXPECT_TRUE(index);
  return index ? archive->read_entry(*index, 1 << 24).value_or("") : std::string();
}

TEST(MarkdownDocx, HeadingsListsTablesPicturesAndLinksReachTheDocument) {
  TempDir dir;
  write_png(dir / "pic.png", 600, 400);
  const std::vector<std::string> roots = {dir.path().string()};
  // Each block feeds at least one expectation below. The list starts at 3, so its markers must
  // follow the source and not restart at 1, and the same picture is used twice to show that the
  // drawing ids go up.
  const std::string markdown =
      "# Report\n\n## Plan **now**\n\n3. first\n4. second\n\n| Name | `Qty` |\n|---|---|\n| a | 1 |\n\n"
      "![chart of *sales* & \"Q3\"](pic.png)\n\n![second](pic.png)\n\nSee [the site](https://example.com/a?b=1&c=2).\n\n# Second\n\n---\n\n```\n**x** y\n```\n";
  auto written = markdown_document_write(dir / "r.docx", markdown, MarkdownImageScope{dir.path(), roots});
  ASSERT_TRUE(written) << written.error();
  std::ifstream in(dir / "r.docx", std::ios::binary);
  const std::string package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The writer returns the number of bytes it wrote, which must match what is on disk.
  EXPECT_EQ(*written, package.size());
  const std::string xml = document_xml(package);
  // The first level-one heading becomes the Title and a later one Heading1. The 600x400 picture is
  // 5715000 EMU wide at 9525 a pixel, over the column's 5486400, so its height becomes 5486400 *
  // 400 / 600 = 3657600. The last entry can only come from the fenced block, whose ** marks are
  // thus read as bold.
  for (const char* expected : {
           "<w:pStyle w:val=\"Title\"/><w:keepNext/><w:spacing w:before=\"0\"",
           "<w:pStyle w:val=\"Heading2\"/><w:keepNext/><w:spacing w:before=\"240\" w:after=\"120\" w:line=\"264\"",
           "<w:pStyle w:val=\"Heading1\"/>",
           "<w:t xml:space=\"preserve\">3. </w:t>",
           "<w:t xml:space=\"preserve\">4. </w:t>",
           "<w:tbl>",
           "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"EEF1F4\"/>",
           "<w:rFonts w:ascii=\"Courier New\"/><w:b/><w:sz w:val=\"22\"/>",
           "<w:drawing>",
           "<wp:extent cx=\"5486400\" cy=\"3657600\"/>",
           // every picture's alternative text, its emphasis left out
           "<wp:docPr id=\"1\" name=\"Picture 1\" descr=\"chart of sales &amp; &quot;Q3&quot;\"/>",
           "<wp:docPr id=\"2\" name=\"Picture 2\" descr=\"second\"/>",
           "<w:hyperlink r:id=\"rIdLink1\"><w:r><w:rPr><w:rStyle w:val=\"Hyperlink\"/>",
           "<w:b/><w:bCs/><w:sz w:val=\"36\"/><w:szCs w:val=\"36\"/></w:rPr><w:t xml:space=\"preserve\">now</w:t>",
           "\u2015\u2015\u2015",
           "<w:b/><w:bCs/></w:rPr><w:t xml:space=\"preserve\">x</w:t>",
       }) {
    EXPECT_NE(xml.find(expected), std::string::npos) << expected;
  }
  auto archive = common::ZipArchive::open_bytes(package);
  ASSERT_TRUE(archive);
  // A hyperlink in the body carries only a relationship id. The address itself stands in this
  // part, where its & must be escaped as in any XML attribute.
  auto rels = archive->read_entry(*archive->find("word/_rels/document.xml.rels"), 1 << 20);
  ASSERT_TRUE(rels);
  EXPECT_NE(rels->find("Target=\"https://example.com/a?b=1&amp;c=2\" TargetMode=\"External\""), std::string::npos);
  EXPECT_TRUE(archive->find("word/media/image1.png"));
}

// The delimiter row's colons align each column's cells, header included.
TEST(MarkdownDocx, TableColumnsKeepTheirAlignment) {
  TempDir dir;
  const std::vector<std::string> roots = {dir.path().string()};
  // The last cell is left empty on purpose: it must still carry its column's alignment.
  const std::string markdown = "| Item | Amount | Note |\n|:---|---:|:---:|\n| tea | 12.50 | hot |\n| cake | 3.00 | |\n";
  auto written = markdown_document_write(dir / "t.docx", markdown, MarkdownImageScope{dir.path(), roots});
  ASSERT_TRUE(written) << written.error();
  std::ifstream in(dir / "t.docx", std::ios::binary);
  const std::string xml = document_xml(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  std::vector<std::string> justified;
  // Takes the cells in document order, row by row. The closing bracket in the search text keeps
  // <w:tcPr> from being counted as a cell.
  for (std::size_t at = xml.find("<w:tc>"); at != std::string::npos; at = xml.find("<w:tc>", at + 1)) {
    const std::string cell = xml.substr(at, xml.find("</w:tc>", at) - at);
    const std::size_t jc = cell.find("<w:jc w:val=\"");
    // 13 is the length of the text searched for in the line above, so the value runs from there to
    // the next quote. A cell without the element is recorded as an empty string.
    justified.push_back(jc == std::string::npos ? "" : cell.substr(jc + 13, cell.find('"', jc + 13) - jc - 13));
  }
  // Three rows of three cells, the header first. The left column has no justification element at
  // all, as left is what a paragraph has without one.
  const std::vector<std::string> expected = {"", "right", "center", "", "right", "center", "", "right", "center"};
  EXPECT_EQ(justified, expected);
}

// The text of every run, paragraphs ended by "|", entities as written.
std::string run_texts(const std::string& xml) {
  std::string out;
  // Stops at every tag of the w namespace and moves on one character at a time, so tags nested in
  // others are seen too.
  for (std::size_t at = 0; (at = xml.find("<w:", at)) != std::string::npos; ++at) {
    // The separator goes in front of a paragraph, and only once some text is out, so empty
    // paragraphs at the start add nothing. The full "<w:p>" does not match <w:pPr>.
    if (xml.compare(at, 5, "<w:p>") == 0 && !out.empty()) out += '|';
    // The space after the t keeps <w:tbl>, <w:tc> and <w:tr> out. It also means that only text
    // elements with an attribute, such as xml:space, are read.
    if (xml.compare(at, 5, "<w:t ") != 0) continue;
    const std::size_t start = xml.find('>', at) + 1;
    out += xml.substr(start, xml.find("</w:t>", start) - start);
  }
  return out;
}

TEST(MarkdownDocx, AngleBracketTextThatIsNoHtmlStaysAndMarkupGoes) {
  struct Case {
    std::string markdown;
    std::string text;
  };
  // What decides is whether the name is an HTML tag: <growing> stays as text, <b> and <SPAN> go
  // but leave their words, in either letter case. A comment goes and leaves the spaces on both
  // sides, hence "a  b", and a <div> block goes together with its content.
  const Case cases[] = {
      {"Dear <Customer Name>,\n\nThanks.", "Dear &lt;Customer Name&gt;,|Thanks."},
      {"The market is large and <growing>.", "The market is large and &lt;growing&gt;."},
      {"<Customer Name>\n\nNext", "&lt;Customer Name&gt;|Next"},
      {"Fill in <name> and </name> here", "Fill in &lt;name&gt; and &lt;/name&gt; here"},
      {"Some <b>bold</b> and <SPAN class=\"x\">span</SPAN> text<br/>", "Some bold and span text"},
      {"a <!-- note --> b", "a  b"},
      {"<div>\nblock markup\n</div>\n\nAfter", "After"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::vector<std::string> roots = {dir.path().string()};
    auto written = markdown_document_write(dir / "a.docx", c.markdown, MarkdownImageScope{dir.path(), roots});
    ASSERT_TRUE(written) << written.error();
    std::ifstream in(dir / "a.docx", std::ios::binary);
    const std::string package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(run_texts(document_xml(package)), c.text) << c.markdown;
  }
}

// cmark takes no line break node into a table cell: the replacement was
// lost (and leaked) and the cell's words ran together.
TEST(MarkdownDocx, ALineBreakTagInATableCellBreaksTheCell) {
  const std::string markdown = "| Step | Note |\n|---|---|\n| one<br>two | a<br/>b |\n\nafter<br>line\n";
  auto package = markdown_document_bytes(markdown, MarkdownImageScope{});
  ASSERT_TRUE(package) << package.error();
  const std::string xml = document_xml(*package);
  // Runs in a table cell carry a size of 22 half-points, and the break between them must carry it
  // too. In a body paragraph the break run has no properties.
  for (const char* broken : {"one</w:t></w:r><w:r><w:rPr><w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/></w:rPr><w:br/>",
                             "a</w:t></w:r><w:r><w:rPr><w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/></w:rPr><w:br/>",
                             "after</w:t></w:r><w:r><w:br/></w:r>"}) {
    EXPECT_NE(xml.find(broken), std::string::npos) << broken;
  }
  // The HTML page takes the same Markdown by another route: the cell gets a plain newline, the
  // body paragraph a real <br /> tag.
  const std::string page = markdown_html_page(markdown, "t");
  EXPECT_NE(page.find("<td>one\ntwo</td>"), std::string::npos) << page;
  EXPECT_NE(page.find("after<br />\nline"), std::string::npos) << page;
}

TEST(MarkdownDocx, PicturesShrinkToTheColumnInTruncatedEmu) {
  TempDir dir;
  const std::vector<std::string> roots = {dir.path().string()};
  struct Case {
    std::uint32_t width, height;
    const char* extent;
  };
  // At 9525 EMU a pixel, 300x200 gives 2857500 by 1905000, which fits and is kept. 4000 pixels
  // give 38100000, so the scale is 5486400 / 38100000 = 0.144. The exact height would be 4114800,
  // but 0.144 has no exact binary form and the result is cut, not rounded, which gives 4114799.
  const Case cases[] = {
      {600, 400, "cx=\"5486400\" cy=\"3657600\""},
      {300, 200, "cx=\"2857500\" cy=\"1905000\""},
      {4000, 3000, "cx=\"5486400\" cy=\"4114799\""},
  };
  for (const auto& c : cases) {
    const std::string name = fmt::format("p{}x{}.png", c.width, c.height);
    write_png(dir / name, c.width, c.height);
    auto bytes = markdown_document_bytes("![p](" + name + ")", MarkdownImageScope{dir.path(), roots});
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_NE(document_xml(*bytes).find(c.extent), std::string::npos) << name;
  }
}

TEST(MarkdownDocx, PictureRefusalsWriteNoFile) {
  TempDir dir;
  TempDir elsewhere;
  const std::vector<std::string> roots = {dir.path().string()};
  {
    std::ofstream big(dir / "big.png", std::ios::binary);
    // Seeking past the end and putting one byte makes a file of 21 MiB and one byte without
    // writing all of it. Its zeros are no picture either, so the expected message also shows that
    // the size is checked before the format.
    big.seekp(21 * 1024 * 1024);
    big.put('\0');
  }
  write_png(elsewhere / "out.png", 10, 10);
  std::ofstream(dir / "text.png") << "not a picture";
  // A header claiming one pixel too wide with the data of a single pixel:
  // the side is refused from the header, before a decode would find the
  // data short.
  std::ofstream(dir / "wide.png", std::ios::binary)
      << testing::with_png_size(testing::write_solid_png(1, 1, 0x336699FF), 10001, 10);
  // Only the start of each message is compared, because some go on with details such as the
  // authorized roots. The text.png message is taken from the detector itself, so a change of its
  // wording does not break this test.
  const std::pair<std::string, std::string> cases[] = {
      {"![a](wide.png)", "invalid image: image of 10001x10 pixels exceeds the limit of 10000 pixels a side"},
      {"![a](big.png)", std::string(kWordImageTooLarge)},
      {"![a](" + (elsewhere / "out.png").string() + ")", "local image " + (elsewhere / "out.png").string() +
                                                             ": path outside authorized roots: "},
      {"![a](missing.png)", "local image missing.png: "},
      {"![a](text.png)", detect_image_format_or_text("not a picture").error()},
  };
  for (const auto& [markdown, prefix] : cases) {
    auto written = markdown_document_write(dir / "r.docx", markdown, MarkdownImageScope{dir.path(), roots});
    ASSERT_FALSE(written) << markdown;
    EXPECT_TRUE(written.error().starts_with(prefix)) << written.error();
    // All cases use the same destination, so a file left by one would also fail the ones after it.
    EXPECT_FALSE(fs::exists(dir / "r.docx"));
  }
}

}  // namespace
}  // namespace tarvo::documents

namespace tarvo::documents {
namespace {

TEST(DocxParagraph, StylesSizesMarkersAndIndentsFollowTheBlock) {
  struct Case {
    ParagraphSpec paragraph;
    std::string expected;
  };
  // Level 5 is held at Heading4. An empty run adds nothing, so the second case shows the marker's
  // run alone. The indent of 720 twentieths of a point is half an inch. A paragraph with neither
  // runs nor marker appends nothing, not even an empty <w:p>.
  const Case cases[] = {
      {{.runs = {{.text = "Deep"}}, .heading_level = 5},
       "<w:p><w:pPr><w:pStyle w:val=\"Heading4\"/><w:keepNext/><w:spacing w:before=\"240\" w:after=\"120\" "
       "w:line=\"264\" w:lineRule=\"auto\"/></w:pPr><w:r><w:rPr><w:b/><w:bCs/></w:rPr><w:t xml:space=\"preserve\">Deep"
       "</w:t></w:r></w:p>"},
      {{.runs = {{.text = ""}}, .marker = "\u2022 "},
       "<w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"120\" w:line=\"276\" w:lineRule=\"auto\"/></w:pPr><w:r><w:t "
       "xml:space=\"preserve\">\u2022 </w:t></w:r></w:p>"},
      {{.runs = {{.text = "q", .italic = true}}, .indented = true},
       "<w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"120\" w:line=\"276\" w:lineRule=\"auto\"/><w:ind w:left=\"720\" "
       "w:firstLine=\"0\"/></w:pPr><w:r><w:rPr><w:i/><w:iCs/></w:rPr><w:t xml:space=\"preserve\">q</w:t></w:r></w:p>"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    // The function appends to the body, so each case needs a document of its own.
    DocxDocument document;
    docx_paragraph_append(document, c.paragraph);
    EXPECT_EQ(document.body, c.expected);
  }
}

}  // namespace
}  // namespace tarvo::documents
