/*
 * Checks how plain text is taken out of zipped office documents, from single strings of markup up
 * to whole packages. The first tests call strip_markup and html_text on literals. The later ones
 * mostly build a package in memory, write it to a temporary folder of their own and read it back,
 * either through extract_package_text for the gathered parts or through extract_document_text,
 * whose result ends with the file name without its ending. Two tests need real documents and run
 * python-docx and LibreOffice from /usr/bin, and the last measures memory in a child program.
 */
#include "extract/packages/package_text.hpp"

#include "extract/document_text.hpp"
#include "extract/markup/html_text.hpp"
#include "extract/packages/package_xml.hpp"
#include "common/files/zip.hpp"
#include "extract/tests/zip_builder.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::extract {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ZipPart;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the next line reads it. An existing file is overwritten, so loops can reuse one path.
void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A paragraph gives a newline at its start and at its end, so two neighbours are two newlines
// apart, while runs add nothing and "Hel" and "lo" join. Cells put a space on both sides.
// References are decoded once, so &amp;amp; gives &amp;, and unknown ones stay as written. A tag
// ends at the first ">", even in a comment, and an unclosed one takes the rest of the input.
TEST(StripMarkup, RemovesTagsAndJoinsTheTextAsTheDocumentShowsIt) {
  // One expected string is split after \xA9 because a hex escape takes in every hex digit that
  // follows, and the next letter, A, is one.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a<b>c</b>d", "acd"},
      {"x > y", "x > y"},
      {"<w:p><w:r><w:t>Hi</w:t></w:r></w:p>", "\nHi\n"},
      {"<w:p><w:r><w:t>Hel</w:t></w:r><w:r><w:t>lo</w:t></w:r></w:p><w:p><w:r><w:t>world</w:t></w:r></w:p>",
       "\nHello\n\nworld\n"},
      {"<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t></w:r>", "a b\nc"},
      {"<text:p>x<text:s/>y<text:line-break/>z</text:p>", "\nx y\nz\n"},
      {"<table:table-row><table:table-cell>1</table:table-cell><table:table-cell>2</table:table-cell>",
       "\n 1  2 "},
      {"Tom &amp; J\xC3\xA9r\xC3\xB4me", "Tom & J\xC3\xA9r\xC3\xB4me"},
      {"&lt;b&gt; &#233;&#x41; &amp;amp; &nosuch; & ;", "<b> \xC3\xA9" "A &amp; &nosuch; & ;"},
      {"<t a=\"&amp;\">&#0;</t>", "&#0;"},
      {"<!-- a > b -->c", " b -->c"},
      {"open <never closed", "open "},
      {"", ""},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(strip_markup(input), output) << input;
}

// Reserves the full size first, so building the large inputs does not reallocate on the way. Zero
// times gives an empty string.
std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Chapters from outside whose text a search from every "&" or every head to
// the end of the page would take longer to find than the suite may run,
// beside the ordinary cases those searches decide.
TEST(HtmlText, HostilePagesReadAsFastAsAnyOther) {
  struct Case {
    std::string label;
    std::string markup;
    std::string text;
  };
  // The longest reference decoded here is 33 bytes: "&#", 28 zeros, "65" and ";", which gives A.
  // With one more zero it stays as plain text. A head is dropped up to its end tag or, when that
  // is missing, up to the body's start tag, so the title "t" does not reach the text.
  const std::vector<Case> cases = {
      {"a run of bare ampersands", std::string(std::size_t{8} << 20, '&') + "&amp;",
       std::string(std::size_t{8} << 20, '&') + "&"},
      {"a reference whose ';' is the last byte one may take", "&#" + std::string(28, '0') + "65;", "A"},
      {"a reference one byte longer", "&#" + std::string(29, '0') + "65;", "&#" + std::string(29, '0') + "65;"},
      {"many heads and no body", repeated("<head><title>t</title></head>x", 200000), repeated(" x", 200000)},
      {"a head the body ends", "<head><title>t</title><body>seen</body>", "  seen "},
      {"a body after the head's end", "<head><title>t</title></head><p>a</p><body>b", "  a  b"},
  };
  for (const Case& c : cases) EXPECT_EQ(html_text(c.markup), c.text) << c.label;
}

// A Word document python-docx makes from its own template, whose styles,
// settings and properties are tags and metadata: its text is its four
// paragraphs as lines, nothing of the template and not "python-docx".
TEST(PackageText, APythonDocxDocumentIsItsParagraphs) {
  tarvo::testing::TempDir dir;
  const fs::path docx = dir / "four.docx";
  // The output path goes in as an argument, so it needs no quoting inside the script. The
  // ampersand in the third paragraph is escaped in the XML and must come back as one character.
  auto made = platform::run_child_process(
      {"/usr/bin/python3",
       {"-c",
        "import sys, docx\nd = docx.Document()\n"
        "for t in ['First paragraph.', 'Second one here.', 'Third & last?', 'Fourth.']: d.add_paragraph(t)\n"
        "d.save(sys.argv[1])\n",
        docx.string()},
       platform::child_environment({}),
       std::chrono::seconds(120)});
  // When the child could not be run, made holds an error and no stderr, so the message picks
  // whichever exists.
  ASSERT_TRUE(made && made->succeeded()) << (made ? made->stderr_bytes : made.error());
  const auto text = extract_document_text(docx);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(text->text, "First paragraph.\nSecond one here.\nThird & last?\nFourth.\n\n\nfour");
}

// The order of parts is the archive order, which the expected text depends on.
struct PackageCase {
  std::string label;
  std::vector<ZipPart> parts;
  std::string text;
};

TEST(PackageText, MainPartsComeFirstThenTheOtherXmlPartsInArchiveOrder) {
  // Reaches the text limit by itself: the part is kept whole, and the one after it is not read.
  const std::string big(std::size_t{1} << 20, 'a');
  // Over the part limit, and no bomb: numbered words deflate a few times,
  // where one byte repeated would pass the inflation ratio and end the
  // package.
  std::string oversized;
  // Stops at the first word that takes the size above the limit, so the part is too large by a few
  // bytes only.
  for (std::size_t n = 0; oversized.size() <= kMaxPackagePartBytes; ++n) oversized += "b" + std::to_string(n) + ' ';
  // Each part's text is trimmed and ends in one newline, so "\nHi\n" becomes "Hi\n", and parts
  // with tags alone add no blank line. Main parts move to the front but keep archive order among
  // themselves: sheet2 stays before sheet1, and ch2 before ch1. The docx title "T" is missing from
  // the text, while the epub title "Book" is there, because it sits in the package document.
  const PackageCase cases[] = {
      {"docx",
       {{"[Content_Types].xml", "<Types><Default/></Types>"},
        {"_rels/.rels", "<Relationships/>"},
        {"docProps/core.xml", "<cp:title>T</cp:title>", false},
        {"word/document.xml", "<w:p><w:r><w:t>Hi</w:t></w:r></w:p>"},
        {"word/media/image1.png", "\x89PNG"},
        {"word/styles.xml", "<w:styles/>"}},
       "Hi\n"},
      {"xlsx sheets in archive order after the shared strings",
       {{"xl/worksheets/sheet2.xml", "<c>2</c>"},
        {"xl/worksheets/sheet1.xml", "<c>1</c>"},
        {"xl/sharedStrings.xml", "<si>S</si>"},
        {"xl/workbook.xml", "<wb/>"}},
       "S\n2\n1\n"},
      {"pptx slides; relationship parts are not read",
       {{"ppt/slides/_rels/slide1.xml.rels", "<rel/>"},
        {"ppt/slides/slide1.xml", "<a:t>one</a:t>"},
        {"ppt/slides/slide2.xml", "<a:t>two</a:t>"}},
       "one\ntwo\n"},
      {"odt", {{"mimetype", "application/vnd.oasis.opendocument.text", false}, {"content.xml", "<p>body</p>"}},
       "body\n"},
      {"epub: package document and chapters first, whatever their ending",
       {{"mimetype", "application/epub+zip", false},
        {"META-INF/container.xml", "<container/>"},
        {"OEBPS/Text/ch2.xhtml", "<p>two</p>"},
        {"OEBPS/content.opf", "<dc:title>Book</dc:title>"},
        {"OEBPS/Text/ch1.xhtml", "<p>one</p>"},
        {"OEBPS/Images/cover.jpg", "\xFF\xD8"},
        {"OEBPS/toc.ncx", "<ncx/>"}},
       "Book\ntwo\none\n"},
      {"names compare case-sensitively", {{"Content.XML", "<p>x</p>"}}, ""},
      {"empty archive", {}, ""},
      {"unreadable parts add nothing",
       {ZipPart("word/document.xml", "<t>damaged</t>").with_crc32(0x12345678),
        {"docProps/utf16.xml", std::string("\xFF\xFE<\0t\0>\0", 8)},
        {"word/big.xml", oversized},
        {"word/kept.xml", "<t>kept</t>"}},
       "kept\n"},
      {"gathering stops after the part that reaches the limit",
       {{"word/document.xml", big}, {"word/late.xml", "<t>late</t>"}},
       big + "\n"},
  };
  tarvo::testing::TempDir dir;
  for (const PackageCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case is written under the same .docx name, the epub and odt ones too, so the expected
    // order has to come from the parts inside and not from the file's ending.
    write(dir / "package.docx", testing::build_zip(c.parts));
    const auto text = extract_package_text(dir / "package.docx");
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, c.text);
  }
}

// The plain body a DOCX is indexed by holds the characters its references
// stand for: "R&D" is one word, not "R", "amp" and "D".
TEST(PackageText, ADocumentBodyHoldsTheCharactersItsReferencesStandFor) {
  tarvo::testing::TempDir dir;
  write(dir / "lab.docx",
        testing::build_zip({{"word/document.xml",
                             "<w:document><w:body><w:p><w:r><w:t>R&amp;D &lt;draft&gt; caf&#233; &#x2014; "
                             "&quot;A&apos;s&quot;</w:t></w:r></w:p></w:body></w:document>"}}));
  const auto extracted = extract_document_text(dir / "lab.docx");
  ASSERT_TRUE(extracted) << extracted.error().message();
  // Searches instead of comparing the whole text, which also holds the file name. That name,
  // "lab", does not contain "amp", so the next check can only fail on the body.
  EXPECT_NE(extracted->text.find("R&D <draft> caf\xC3\xA9 \xE2\x80\x94 \"A's\""), std::string::npos) << extracted->text;
  EXPECT_EQ(extracted->text.find("amp"), std::string::npos) << extracted->text;
}

// The full-text body of a workbook holds what its sheets show: a date, not
// its serial; 0.103, not the 17 digits the file stores; TRUE, not 1. A
// sheet of styled empty cells costs the body nothing, so a value after
// them is still in it; the workbook's other parts follow.
TEST(PackageText, WorkbookBodiesHoldTheValuesTheirSheetsShow) {
  // The filler cells have a style but no value, and the needle sits after them in row 20001. If
  // empty cells used up the text limit, the needle would be lost.
  std::string empty_cells;
  for (int row = 1; row <= 20000; ++row) {
    empty_cells += fmt::format("<row r=\"{0}\"><c r=\"A{0}\" s=\"0\"/></row>", row);
  }
  // B1 has style 1, the second xf, whose number format 14 is a date, so serial 34197 reads as
  // 1993-08-16. A1 is index 0 into the shared strings, "Opened". D1 is a boolean, so its 1 reads
  // as TRUE.
  const std::string xlsx = testing::build_zip({
      {"xl/workbook.xml", "<workbook xmlns=\"x\"><sheets><sheet name=\"Budget\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/styles.xml", "<styleSheet><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs>"
                        "</styleSheet>"},
      {"xl/sharedStrings.xml", "<sst><si><t>Opened</t></si></sst>"},
      {"xl/worksheets/sheet1.xml",
       "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>34197</v></c>"
       "<c r=\"C1\"><v>0.10299999999999999</v></c><c r=\"D1\" t=\"b\"><v>1</v></c></row>" +
           empty_cells + "<row r=\"20001\"><c r=\"A20001\" t=\"inlineStr\"><is><t>needle</t></is></c></row>"
           "</sheetData></worksheet>"},
      {"docProps/core.xml", "<cp:coreProperties><dc:title>Harbour</dc:title></cp:coreProperties>"},
  });
  std::string empty_ods_cells;
  for (int row = 0; row < 20000; ++row) empty_ods_cells += "<table:table-row><table:table-cell/></table:table-row>";
  // For ODS the text comes from the cell's paragraphs, not its value attributes: the date reads
  // 08/16/93 although office:date-value holds 1993-08-16. Two paragraphs in one cell give two
  // lines.
  const std::string ods = testing::build_zip({
      {"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
      {"content.xml",
       "<office:document-content><office:body><office:spreadsheet><table:table table:name=\"Tides\">"
       "<table:table-row><table:table-cell office:value-type=\"date\" office:date-value=\"1993-08-16\">"
       "<text:p>08/16/93</text:p></table:table-cell><table:table-cell office:value-type=\"float\" "
       "office:value=\"0.103\"><text:p>0.103</text:p></table:table-cell><table:table-cell><text:p>Survey and</text:p>"
       "<text:p>Note: creates</text:p></table:table-cell></table:table-row>" +
           empty_ods_cells + "<table:table-row><table:table-cell><text:p>needle</text:p></table:table-cell>"
           "</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>"},
  });
  tarvo::testing::TempDir dir;
  write(dir / "book.xlsx", xlsx);
  write(dir / "book.ods", ods);
  const std::pair<std::string, std::string> cases[] = {
      // the package's properties are who made it, not what its sheets show
      {"book.xlsx", "Budget\nOpened\n1993-08-16\n0.103\nTRUE\nneedle\n\n\nbook"},
      {"book.ods", "Tides\n08/16/93\n0.103\nSurvey and\nNote: creates\nneedle\n\n\nbook"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    const auto extracted = extract_document_text(dir / name);
    ASSERT_TRUE(extracted) << extracted.error().message();
    EXPECT_EQ(extracted->text, text);
  }
}

// The encrypted entry is an image whose text would not be gathered anyway, yet it fails the whole
// package. In the last case the second record points at offset 0, the local header of the first
// part, so two names share one set of data.
TEST(PackageText, AnEntryThatCannotBeOpenedFailsThePackage) {
  tarvo::testing::TempDir dir;
  const struct {
    std::string label;
    std::string archive;
  } cases[] = {
      {"encrypted image",
       testing::build_zip({{"word/document.xml", "<t>secret</t>"}, ZipPart("media/a.png", "x").with_flags(1)})},
      {"not an archive", "PK but nothing more"},
      {"one part named by two records",
       testing::build_zip({{"word/document.xml", "<t>once</t>"},
                           ZipPart("word/document2.xml", "<t>once</t>").with_local_header_at(0)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write(dir / "locked.docx", c.archive);
    const auto text = extract_package_text(dir / "locked.docx");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind, ExtractionError::Kind::Zip);
    EXPECT_TRUE(text.error().message().starts_with("zip error: ")) << text.error().message();
    // The document then yields its name alone.
    const auto document = extract_document_text(dir / "locked.docx");
    // The package error does not become a document error: the call succeeds with the file name as
    // its text and no content hash.
    ASSERT_TRUE(document);
    EXPECT_EQ(document->text, "locked");
    EXPECT_EQ(document->content_hash, std::nullopt);
  }
  // A file that is not there is an Io error, which keeps it apart from a file that is there but
  // cannot be read as an archive.
  const auto missing = extract_package_text(dir / "missing.docx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ExtractionError::Kind::Io);
}

// Parts that each fit their own limit still stop at the package's budget,
// and the text gathered before it is kept.
TEST(PackageText, ThePackageBudgetEndsTheReadsAndKeepsTheTextSoFar) {
  tarvo::testing::TempDir dir;
  // Markup alone, so the text limit is never what stops the reads.
  const std::string filler = "<a" + std::string(std::size_t{24} << 20, ' ') + "/>";
  const struct {
    std::string label;
    std::vector<ZipPart> parts;
  } cases[] = {
      {"bytes", [&] {
         std::vector<ZipPart> parts{{"word/document.xml", "<t>first</t>"}};
         for (int i = 0; i < 12; ++i) parts.emplace_back(fmt::format("word/f{}.xml", i), filler);
         parts.emplace_back("word/tail.xml", "<t>tail</t>");
         return parts;
       }()},
      {"reads", [&] {
         // The extra parts are empty, so they add neither bytes nor text and only their number can
         // end the reads. With document.xml in front of them, the allowed count is used up before
         // tail.xml is reached.
         std::vector<ZipPart> parts{{"word/document.xml", "<t>first</t>"}};
         for (std::uint64_t i = 0; i < kMaxPackagePartReads; ++i) parts.emplace_back(fmt::format("p{}.xml", i), "");
         parts.emplace_back("word/tail.xml", "<t>tail</t>");
         return parts;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write(dir / "budget.docx", testing::build_zip(c.parts));
    const auto text = extract_package_text(dir / "budget.docx");
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_NE(text->find("first"), std::string::npos);
    // The message is cut to 200 bytes, so a failure does not print the whole gathered text.
    EXPECT_EQ(text->find("tail"), std::string::npos) << text->substr(0, 200);
  }
}

// LibreOffice's DOCX of one line written 30,000 times, the profile and HOME
// in `dir`.
fs::path libreoffice_docx_of_one_line(const fs::path& dir) {
  // One line is 37 bytes, so the input is about 1.1 MB of the same text, which makes the resulting
  // XML compress very well.
  std::string lines;
  for (int i = 0; i < 30'000; ++i) lines += "Line of the quarterly budget report.\n";
  write(dir / "lines.txt", lines);
  std::vector<std::string> environment;
  // Copies this process's environment without HOME, and the new value is added after the loop, so
  // the child sees exactly one HOME. With its own home and profile the office does not touch the
  // user's settings or hand the work to an instance that is already running.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("HOME=")) environment.emplace_back(*entry);
  }
  environment.push_back("HOME=" + dir.string());
  tarvo::testing::ChildProcess office({"/usr/bin/soffice", "-env:UserInstallation=file://" + (dir / "profile").string(),
                                       "--headless", "--convert-to", "docx", "--outdir", dir.string(),
                                       (dir / "lines.txt").string()},
                                      {.environment = environment});
  // Closes the child's input before waiting, so it cannot block on a read.
  office.close_input();
  const auto status = office.wait();
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first. A failure
  // is recorded without ending the caller, whose own check on the archive then stops the test.
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  // The converter keeps the base name and changes the ending, so lines.txt becomes lines.docx in
  // the output folder.
  return dir / "lines.docx";
}

TEST(PackageText, ARealPartFarMoreCompressedThanUsualReadsWhereABombPartEndsThePackage) {
  tarvo::testing::TempDir dir;
  const fs::path real = libreoffice_docx_of_one_line(dir.path());
  // Opened directly to read the sizes in the entry's header. The two size checks below make sure
  // the document really is an extreme case, as a part under the floor would pass without testing
  // anything.
  auto archive = common::ZipArchive::open_file(real);
  ASSERT_TRUE(archive) << archive.error().message;
  const auto document = archive->find("word/document.xml");
  ASSERT_TRUE(document);
  const common::ZipEntry& entry = archive->entries()[*document];
  // Far past the floor and past a hundred times its stored size.
  ASSERT_GT(entry.uncompressed_size, kPartInflationFloorBytes);
  // Integer division rounds down, so passing means the part inflates to at least 101 times its
  // stored size.
  ASSERT_GT(entry.uncompressed_size / entry.compressed_size, 100u);
  const auto text = extract_document_text(real);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_NE(text->text.find("Line of the quarterly budget report."), std::string::npos);

  // A part of one byte repeated, well inside the part limit and the package
  // budget: past the ratio, and the part after it is not read.
  write(dir / "bomb.docx", testing::build_zip({{"word/document.xml", "<t>first</t>"},
                                               {"word/f.xml", "<a" + std::string(std::size_t{8} << 20, ' ') + "/>"},
                                               {"word/tail.xml", "<t>tail</t>"}}));
  // Passing the ratio is not an error for the document: the call succeeds and the text read before
  // the bomb is kept.
  const auto bomb = extract_document_text(dir / "bomb.docx");
  ASSERT_TRUE(bomb) << bomb.error().message();
  EXPECT_NE(bomb->text.find("first"), std::string::npos);
  EXPECT_EQ(bomb->text.find("tail"), std::string::npos) << bomb->text.substr(0, 200);
}

TEST(PackageText, APartInflatingFarBeyondItsHeaderIsDroppedWithinBoundedMemory) {
  tarvo::testing::TempDir folder;
  // Peak memory belongs to a whole process, so it is measured in a child, where memory used by
  // other tests cannot raise it. The child gets the folder as its argument and has 300 seconds.
  const auto run = tarvo::testing::run_child_program(TARVO_PACKAGE_PEAK_CHILD, {folder.path().string()}, folder, 300s);
  ASSERT_TRUE(tarvo::testing::exited_cleanly(run)) << run.status << " " << run.output;
  // The last argument turns exceptions off: malformed output gives a discarded value, which
  // is_object() rejects, and the raw output is then shown.
  const auto report = nlohmann::json::parse(run.output, nullptr, false);
  ASSERT_TRUE(report.is_object()) << run.output;
  ASSERT_EQ(report.value("outcome", ""), "extracted") << report;
  EXPECT_EQ(report.value("text", ""), "after\n\n\nbomb") << report;
  // The default is the largest 64-bit value, so a report without this field fails instead of
  // passing as zero. The bound is 200 MiB, written in KiB.
  EXPECT_LT(report.value("peak_growth_kib", ~std::uint64_t{0}), std::uint64_t{200} * 1024) << report;
}

}  // namespace
}  // namespace tarvo::extract
