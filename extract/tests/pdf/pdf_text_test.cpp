/*
 * Checks how text is taken from PDFs, from whole files down to single operands and streams. Most
 * tests write a file and read it through text_of(), while others ask a PdfTextExtractor for pages
 * one by one to see its counts of uncertain fonts and failed pages. The later tests build their
 * documents from qpdf objects, since they need streams that are shared, split or very large:
 * flate_stream() makes a stream, add_page() hangs it on a page and save() compresses and writes
 * the file. Limits on file size, text length, nesting and decoded bytes are tested through what is
 * kept and what is left out.
 */
#include "extract/pdf/pdf_text.hpp"

#include "common/logging/logging.hpp"
#include "extract/document_text.hpp"
#include "extract/tests/pdf_builder.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/temp_dir.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::extract {
namespace {

namespace fs = std::filesystem;

using testing::kWinAnsiFonts;
using testing::Options;
using testing::Page;
using testing::write_pdf;

// The replacement character U+FFFD in UTF-8, expected wherever a shown byte cannot be decoded.
constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// Binary mode keeps the bytes as given, and the temporary stream closes before the function
// returns, so the file is complete for the caller.
void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Warnings of the PDF text target while the object lives.
class LogCapture {
 public:
  // The logger outlives this object, so the sink added here must be taken off again by the
  // destructor or it would go on collecting lines from later cases.
  LogCapture() : log_(common::logger(kPdfTextLogTarget)) { log_->sinks().push_back(sink_); }
  ~LogCapture() {
    auto& sinks = log_->sinks();
    // Removes this object's own sink and leaves the others in place.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }

 private:
  std::shared_ptr<spdlog::logger> log_;
  // Keeps the last eight lines and drops older ones, which is ample for tests that expect one line
  // at most.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
};

// A failure returns "failed" and not an empty string, because empty text is a valid result in
// several cases and would hide the error from the comparison.
std::string text_of(const fs::path& path) {
  auto text = extract_pdf_text(path);
  EXPECT_TRUE(text) << (text ? "" : text.error().message());
  return text.value_or("failed");
}

TEST(PdfText, PlacesSpacesAndLineBreaksByTheTextOperators) {
  struct Case {
    std::string content;
    std::string text;
  };
  // In a TJ array a number below -100 becomes a space: -100 joins "Hel" and "lo", -100.5 parts "A"
  // and "B". The end of an array adds a space as well, nested ones included, so [(A) [(B) -101
  // (C)] 5 (D)] gives "AB C D ". Td breaks the line only for a vertical move with both operands
  // present. A break is skipped when the text is empty or already ends in one, while the end of a
  // page adds its own, hence two after a closing ET. Pages with nothing but blanks give no text.
  const std::vector<Case> cases = {
      {"BT /F1 12 Tf [(Hello) -250 (World)] TJ", "Hello World \n"},
      {"/F1 12 Tf [(Hel) -100 (lo)] TJ", "Hello \n"},
      {"/F1 12 Tf [(A) -100.5 (B)] TJ", "A B \n"},
      {"/F1 12 Tf [(A) [(B) -101 (C)] 5 (D)] TJ", "AB C D \n"},
      {"/F1 12 Tf (Hel) Tj (lo) Tj", "Hello\n"},
      {"/F1 12 Tf (a) Tj 0 -14 Td (b) Tj 120 0 Td (c) Tj 0 0 TD (d) Tj 0 /x Td (e) Tj 5 Td (f) Tj", "a\nbcdef\n"},
      {"ET /F1 12 Tf (a) Tj ET ET (b) Tj ET T* (c) Tj T* ET", "a\nb\nc\n\n"},
      {"/F1 12 Tf (a) Tj (b) ' 1 2 (c) \" 1 \" (d) Tj", "a\nb\nc\nd\n"},
      {"BT /F1 12 Tf (a) Tj ET BT (b) Tj ET", "a\nb\n\n"},
      {"/F1 12 Tf (a) Tj /F9 12 Tf (bc) Tj 12 Tf (d) Tj /F1 12 Tf (e) Tj", "a" + std::string(kFffd) +
                                                                               std::string(kFffd) +
                                                                               std::string(kFffd) + "e\n"},
      {"/F1 12 Tf ( ) Tj T* (\\240) Tj", ""},
      {"(abc) Tj", ""},
  };
  tarvo::testing::TempDir dir;
  for (const Case& c : cases) {
    write_pdf(dir / "case.pdf", {{c.content}});
    EXPECT_EQ(text_of(dir / "case.pdf"), c.text) << c.content;
  }
}

// xelatex sets the reversed E of its logo, in a font that has no such
// glyph, as an E mirrored by a "cm" matrix; the logo reads as one word.
// (The raised A of the LaTeX logos is a glyph this font lacks.)
TEST(PdfText, XetexLogosReadWhole) {
  const std::string text = text_of(fs::path(TARVO_EXTRACT_FIXTURES) / "xetex-logo.pdf");
  // Looks for parts of the text, so the rest of the fixture's page can differ without failing the
  // test.
  EXPECT_NE(text.find("Typeset with XETEX and XEL"), std::string::npos) << text;
  EXPECT_NE(text.find("The TEX and L"), std::string::npos) << text;
}

TEST(PdfText, DocumentTextReadsPdfsAndFallsBackForDamagedOrEncryptedOnes) {
  tarvo::testing::TempDir dir;
  write_pdf(dir / "hello.pdf", {{"BT /F1 12 Tf [(Hello) -250 (World)] TJ"}});
  write_pdf(dir / "secret.pdf", {{"BT /F1 12 Tf (Hidden) Tj ET"}}, {.encrypted = true});
  // The literal is split because a hex escape takes in all hex digits that follow: written in one
  // piece, \x00abc would be a single escape.
  constexpr char kBroken[] = "%PDF-1.7\n\x00" "abc\x01" "defg";
  // The explicit length carries the zero byte in the middle into the string, and the minus one
  // drops the literal's terminator.
  write(dir / "broken.pdf", std::string(kBroken, sizeof kBroken - 1));

  struct Case {
    std::string name;
    std::string text;
  };
  // The file name without its extension follows the text after a blank line, and stands alone when
  // there is no text. The damaged file is scanned as raw bytes: of the runs between control bytes
  // "defg" is kept, after one space, and the shorter "abc" is dropped.
  const std::vector<Case> cases = {
      {"hello.pdf", "Hello World \n\n\nhello"},
      {"secret.pdf", "secret"},
      {"broken.pdf", "%PDF-1.7\n defg\n\nbroken"},
  };
  for (const Case& c : cases) {
    auto extracted = extract_document_text(dir / c.name);
    ASSERT_TRUE(extracted) << c.name;
    EXPECT_EQ(extracted->text, c.text) << c.name;
  }
  // The encrypted file opens (its user password is empty) and says nothing.
  ASSERT_TRUE(load_pdf_document(dir / "secret.pdf"));
}

TEST(PdfText, StopsReadingPagesOnceTheTextReachesItsLimit) {
  tarvo::testing::TempDir dir;
  // With its line break the first page makes 131,071 bytes, still under the limit, so the second
  // page is read. That one brings the total to 131,073 and the third is left out. The first two
  // pages appear whole, so the check falls between pages and does not cut one.
  const std::string first(131070, 'a');
  write_pdf(dir / "long.pdf", {{"/F1 1 Tf (" + first + ") Tj"}, {"/F1 1 Tf (b) Tj"}, {"/F1 1 Tf (c) Tj"}});
  EXPECT_EQ(text_of(dir / "long.pdf"), first + "\nb\n");
}

TEST(PdfText, CountsDoubtfulOutputAndWarnsOnce) {
  struct Case {
    std::string label;
    std::vector<Page> pages;
    Options options;
    std::string text;
    // Expected counts in the log line, or nothing when the file must be read without any warning.
    std::optional<std::string> warning;
  };
  // The number 65 is the code of "A", and the name after it replaces that glyph, so a shown "A"
  // must read as "B".
  const std::string differences =
      "<< /Font << /F1 << /Type /Font /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [/A 65 /B] >> >> >> >>";
  // The offset of six places the new entry before the closing brackets of the font dictionary,
  // beside /F1. It depends on how kWinAnsiFonts ends and must change with it.
  const std::string type0 =
      std::string(kWinAnsiFonts).insert(kWinAnsiFonts.size() - 6,
                                        " /F2 << /Type /Font /Subtype /Type0 /Encoding /Identity-H >>");
  // This font is not selected by the page's content, yet it is expected in the count: fonts are
  // judged when a page's resources are read, not when text is shown in them.
  const std::string unused_font =
      std::string(kWinAnsiFonts).insert(kWinAnsiFonts.size() - 6, " /F2 << /Type /Font /BaseFont /Arial >>");
  // Without a map the operand <00410042> gives four replacement characters, one for each byte and
  // not one for each two-byte code. A broken page adds to failed_pages and leaves no text, not
  // even a line break. A file without pages succeeds here with empty text and no warning.
  const std::vector<Case> cases = {
      {"differences", {{"/F1 1 Tf (A) Tj", differences}}, {}, "B\n",
       "uncertain_fonts=1 replacement_characters=0 failed_pages=0"},
      {"identity without map", {{"/F1 1 Tf (A) Tj /F2 1 Tf <00410042> Tj", type0}}, {},
       "A" + std::string(kFffd) + std::string(kFffd) + std::string(kFffd) + std::string(kFffd) + "\n",
       "uncertain_fonts=1 replacement_characters=4 failed_pages=0"},
      {"unused uncertain font", {{"/F1 1 Tf (A) Tj", unused_font}}, {}, "A\n",
       "uncertain_fonts=1 replacement_characters=0 failed_pages=0"},
      {"broken page", {{"/F1 1 Tf (one) Tj"}, {"", std::string(kWinAnsiFonts), true}, {"/F1 1 Tf (three) Tj"}}, {},
       "one\nthree\n", "uncertain_fonts=0 replacement_characters=0 failed_pages=1"},
      {"inherited fonts", {{"/F1 1 Tf (A) Tj"}, {"/F1 1 Tf (B) Tj"}}, {.inherited = true}, "A\nB\n", std::nullopt},
      {"no pages", {}, {}, "", std::nullopt},
  };
  tarvo::testing::TempDir dir;
  for (const Case& c : cases) {
    const fs::path path = dir / (c.label + ".pdf");
    write_pdf(path, c.pages, c.options);
    // Created anew for each case and before the text is read, so that the lines counted belong to
    // this file alone.
    LogCapture log;
    EXPECT_EQ(text_of(path), c.text) << c.label;
    const std::vector<std::string> lines = log.lines();
    if (!c.warning) {
      EXPECT_TRUE(lines.empty()) << c.label << ": " << (lines.empty() ? "" : lines.front());
      continue;
    }
    ASSERT_EQ(lines.size(), 1U) << c.label;
    // The logger puts its own prefix before the message, so the test searches within the line.
    EXPECT_NE(lines[0].find(std::string(kPdfTextIncomplete) + " path=" + path.string() + " " + *c.warning),
              std::string::npos)
        << lines[0];
  }
}

TEST(PdfText, SharesOneDecoderPerFontObject) {
  tarvo::testing::TempDir dir;
  // The font names no encoding, which makes its decoder count as uncertain and so makes the number
  // of decoders visible.
  const std::string arial = "<< /Font << /F1 << /Type /Font /BaseFont /Arial >> >> >>";
  write_pdf(dir / "direct.pdf", {{"/F1 1 Tf (A) Tj", arial}, {"/F1 1 Tf (B) Tj", arial}});
  write_pdf(dir / "shared.pdf", {{"/F1 1 Tf (A) Tj", arial}, {"/F1 1 Tf (B) Tj", arial}}, {.inherited = true});
  struct Case {
    std::string name;
    std::uint64_t uncertain_fonts;
  };
  // In direct.pdf both pages carry a font dictionary of their own and two are counted. In
  // shared.pdf both inherit the same object, which is counted once.
  for (const Case& c : std::vector<Case>{{"direct.pdf", 2}, {"shared.pdf", 1}}) {
    auto document = load_pdf_document(dir / c.name);
    ASSERT_TRUE(document) << document.error().message;
    PdfTextExtractor extractor(*document);
    ASSERT_EQ(extractor.page_count(), 2U);
    // A single page comes without the closing line break that text_of() shows; that break is added
    // when the pages are joined.
    EXPECT_EQ(extractor.page_text(1).value_or("failed"), "A");
    EXPECT_EQ(extractor.page_text(2).value_or("failed"), "B");
    EXPECT_EQ(extractor.uncertain_fonts(), c.uncertain_fonts) << c.name;
    // Pages are numbered from 1, so 0 and 3 both lie outside a document of two pages. Such
    // requests count as failed pages, which accounts for the 2 below.
    EXPECT_FALSE(extractor.page_text(0));
    EXPECT_FALSE(extractor.page_text(3));
    EXPECT_EQ(extractor.failed_pages(), 2U);
  }
}

TEST(PdfText, DeeplyNestedOperandArraysEndWithoutACrash) {
  tarvo::testing::TempDir dir;
  const std::size_t depth = 10000;
  write_pdf(dir / "deep.pdf", {{"/F1 1 Tf (ok) Tj " + std::string(depth, '[') + "(x)" + std::string(depth, ']') +
                                " TJ (end) Tj"}});
  // The reader drops what lies past its own nesting limit (the string);
  // of the arrays it keeps, 32 levels add their spaces.
  EXPECT_EQ(text_of(dir / "deep.pdf"), "ok" + std::string(kMaxOperandArrayDepth, ' ') + "end\n");

  // Arrays beyond the depth limit show nothing; those within it show their
  // strings, each followed by its space.
  QPDFObjectHandle innermost = QPDFObjectHandle::newArray();
  QPDFObjectHandle outer = innermost;
  // Builds from the inside out: each round wraps what exists in a new array behind an "x", ending
  // with 1,000 levels.
  for (std::size_t level = 0; level < 1000; ++level) {
    QPDFObjectHandle array = QPDFObjectHandle::newArray();
    array.appendItem(QPDFObjectHandle::newString("x"));
    array.appendItem(outer);
    outer = array;
  }
  std::string shown;
  std::uint64_t replacements = 0;
  const FontDecoder decoder{FontDecoder::Kind::Table, nullptr, named_encoding_table("WinAnsiEncoding"), false};
  // Called directly with objects made in memory, so the nesting reaches this function without
  // passing through the reader's own limit.
  show_text_operands(shown, &decoder, {outer}, replacements);
  // Strings are shown on the way down and spaces added on the way back up, so all letters come
  // first. With a limit of two the result would be "xx" and two spaces.
  EXPECT_EQ(shown, std::string(kMaxOperandArrayDepth, 'x') + std::string(kMaxOperandArrayDepth, ' '));
}

TEST(PdfText, LeavesHugeFilesToTheRawScan) {
  tarvo::testing::TempDir dir;
  const fs::path path = dir / "huge.pdf";
  write(path, "%PDF-1.7\n");
  // Extends the file with zero bytes to one byte more than the loader accepts.
  fs::resize_file(path, kMaxLoadedPdfBytes + 1);
  auto loaded = load_pdf_document(path);
  EXPECT_FALSE(loaded);

  // On Linux, rchar counts the bytes this process has obtained through read calls so far. The
  // function gives 0 when the entry is not found.
  auto read_bytes = [] {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
      if (key == "rchar:") return value;
    }
    return std::uint64_t{0};
  };
  const std::uint64_t before = read_bytes();
  // The raw scan returns the header, and the long run of zeros after it shrinks to one space.
  EXPECT_EQ(text_of(path), "%PDF-1.7\n ");
  // The difference covers all reading by the process in between, including that of /proc/self/io
  // itself, so the bound has 65,536 bytes to spare.
  EXPECT_LE(read_bytes() - before, std::uint64_t{4259840} + 65536);
}

}  // namespace
}  // namespace tarvo::extract

namespace tarvo::extract {
namespace {

// A stream of `text` stored Flate-compressed, so its small file size says
// nothing of what it decodes to.
QPDFObjectHandle flate_stream(QPDF& pdf, const std::string& text) {
  // The stream holds plain bytes and has no filter yet; compression happens when save() writes the
  // file.
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, text);
  return pdf.makeIndirectObject(stream);
}

// The contents may be one stream or an array of them, and passing the same handle again makes
// pages share it. The resources are parsed anew on each call, so pages do not share font objects
// even when the text is the same.
void add_page(QPDF& pdf, QPDFObjectHandle contents, const std::string& resources = std::string(kWinAnsiFonts)) {
  QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
  page.replaceKey("/Contents", contents);
  page.replaceKey("/Resources", QPDFObjectHandle::parse(resources));
  // The false appends the page at the end, so page numbers follow the order of the calls.
  pdf.addPage(pdf.makeIndirectObject(page), false);
}

void save(QPDF& pdf, const fs::path& path) {
  QPDFWriter writer(pdf, path.c_str());
  writer.setCompressStreams(true);
  writer.setStreamDataMode(qpdf_s_compress);
  writer.write();
}

// Pages naming one content stream, and a content array naming it again and
// again, read it once for the document.
TEST(PdfText, AContentStreamNamedAgainIsReadOnce) {
  tarvo::testing::TempDir dir;
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle shared = flate_stream(pdf, "BT /F1 12 Tf (shared) Tj ET");
  QPDFObjectHandle repeated = QPDFObjectHandle::newArray();
  for (int i = 0; i < 500; ++i) repeated.appendItem(shared);
  add_page(pdf, repeated);
  for (int i = 0; i < 300; ++i) add_page(pdf, shared);
  add_page(pdf, flate_stream(pdf, "BT /F1 12 Tf (own) Tj ET"));
  save(pdf, dir / "shared.pdf");
  // The stream is named 800 times but shows once. The 300 pages after the first add nothing, not
  // even the line break that ends a page.
  EXPECT_EQ(text_of(dir / "shared.pdf"), "shared\n\nown\n\n");
}

// A page that names only streams read before shows nothing more, and its
// fonts are not read: each page's own copy of a doubtful font counts once,
// for the page that shows the stream.
TEST(PdfText, APageWithNothingNewLeavesItsFontsUnread) {
  tarvo::testing::TempDir dir;
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle shared = flate_stream(pdf, "BT /F1 12 Tf (shared) Tj ET");
  const std::string arial = "<< /Font << /F1 << /Type /Font /BaseFont /Arial >> >> >>";
  // Gives three pages one stream but three separate copies of the font. With the last page there
  // are four copies, of which two are expected in the count.
  for (int i = 0; i < 3; ++i) add_page(pdf, shared, arial);
  add_page(pdf, flate_stream(pdf, "BT /F1 12 Tf (own) Tj ET"), arial);
  save(pdf, dir / "shared.pdf");
  auto document = load_pdf_document(dir / "shared.pdf");
  ASSERT_TRUE(document) << document.error().message;
  PdfTextExtractor extractor(*document);
  const std::vector<std::string> expected = {"shared\n", "", "", "own\n"};
  // The pages must be asked for in this order, since the text goes to whichever page reads the
  // shared stream first.
  for (std::uint32_t page = 1; page <= expected.size(); ++page) {
    EXPECT_EQ(extractor.page_text(page).value_or("failed"), expected[page - 1]) << page;
  }
  EXPECT_EQ(extractor.uncertain_fonts(), 2U);
  // An empty page of this kind is a success, not a failure.
  EXPECT_EQ(extractor.failed_pages(), 0U);
}

// A page's streams read as one content: an operator takes the operands the
// stream before it left, and an inline image's data shows nothing.
TEST(PdfText, APagesStreamsReadAsOneContent) {
  tarvo::testing::TempDir dir;
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle parts = QPDFObjectHandle::newArray();
  // The string (two) is left waiting at the end of this stream, and the Tj that opens the next one
  // shows it.
  parts.appendItem(flate_stream(pdf, "BT /F1 12 Tf (one) Tj (two)"));
  // What stands between ID and EI is image data made to look like a text operator; if it were
  // parsed as content, "no" would appear in the result.
  parts.appendItem(flate_stream(pdf, "Tj 0 -14 Td BI /W 4 /H 1 /BPC 8 /CS /G ID (no) Tj\nEI (three) Tj ET"));
  add_page(pdf, parts);
  save(pdf, dir / "parts.pdf");
  EXPECT_EQ(text_of(dir / "parts.pdf"), "onetwo\nthree\n\n");
}

// A page of four 16 MiB streams costs about one of them at a time, not the
// page joined and copied: the reader's peak stays below the page's size.
TEST(PdfText, APageOfLargeStreamsIsReadWithinOneStreamsMemory) {
  tarvo::testing::TempDir folder;
  // A separate process is measured because the peak of this one would include whatever earlier
  // tests had used.
  const auto run = tarvo::testing::run_child_program(TARVO_PACKAGE_PEAK_CHILD, {folder.path().string(), "pdf"},
                                                         folder, std::chrono::seconds(300));
  ASSERT_TRUE(tarvo::testing::exited_cleanly(run)) << run.status << " " << run.output;
  // With false as the last argument a parse error gives a discarded value and no exception, which
  // the next check reports along with the output.
  const auto report = nlohmann::json::parse(run.output, nullptr, false);
  ASSERT_TRUE(report.is_object()) << run.output;
  ASSERT_EQ(report.value("outcome", ""), "extracted") << report;
  EXPECT_EQ(report.value("text_start", ""), "label\nlabel\n") << report;
  // The defaults make a missing field fail: an absent growth counts as the largest number and an
  // absent page size as zero.
  EXPECT_LT(report.value("peak_growth_kib", ~std::uint64_t{0}), report.value("page_kib", std::uint64_t{0})) << report;
}

// Streams that decode past their limits: a ToUnicode map is then no map
// (the font's encoding answers), a content stream keeps what comes first.
TEST(PdfText, StreamsThatDecodePastTheirLimitsAreCutThere) {
  tarvo::testing::TempDir dir;
  QPDF pdf;
  pdf.emptyPDF();
  // Followed, this map would turn code 41, the letter "A", into "b". The spaces push the stream
  // past its limit while compressing to almost nothing.
  const std::string huge_map = "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <41> <0062> endbfchar" +
                               std::string(kMaxPdfToUnicodeBytes, ' ');
  QPDFObjectHandle font = QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /Type1 /BaseFont /SurveySans /Encoding /WinAnsiEncoding >>");
  font.replaceKey("/ToUnicode", flate_stream(pdf, huge_map));
  QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
  // Set through handles because add_page() takes its resources as text, which cannot hold the
  // map's stream.
  resources.getKey("/Font").replaceKey("/F1", font);
  QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
  page.replaceKey("/Contents", flate_stream(pdf, "BT /F1 12 Tf (A) Tj ET"));
  page.replaceKey("/Resources", resources);
  pdf.addPage(pdf.makeIndirectObject(page), false);
  // The padding alone fills the limit, so the second text starts beyond it, and "kept" shows that
  // the bytes before the cut are still used.
  add_page(pdf, flate_stream(pdf, "BT /F1 12 Tf (kept) Tj ET " + std::string(kMaxPdfContentStreamBytes, ' ') +
                                      "BT /F1 12 Tf (cut) Tj ET"));
  save(pdf, dir / "limits.pdf");
  // Confirms that the file itself is small, so the limits tested here concern decoded bytes and
  // not bytes on disk.
  ASSERT_LT(fs::file_size(dir / "limits.pdf"), 200u * 1024);
  EXPECT_EQ(text_of(dir / "limits.pdf"), "A\n\nkept\n\n");
}

TEST(PdfStreamReader, TheDocumentBudgetEndsDecodingForGood) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle big = flate_stream(pdf, std::string(3000, 'x'));
  QPDFObjectHandle small = flate_stream(pdf, "abc");
  QPDFObjectHandle broken = QPDFObjectHandle::newStream(&pdf, "x");
  // Declares the data as Flate although it is not, so decoding has to fail.
  broken.replaceStreamData("not flate data", QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());

  // The budget is shared by all calls: 3,000 bytes for the first leave 2,000, and the next takes
  // 1,000.
  PdfStreamReader streams(5000);
  auto within = streams.decode(big, 4000);
  ASSERT_TRUE(within);
  EXPECT_TRUE(within->complete);
  EXPECT_EQ(within->bytes.size(), 3000u);
  auto limited = streams.decode(big, 1000);
  // Reaching a limit is not an error: the call succeeds with the first bytes and marks them as
  // incomplete.
  ASSERT_TRUE(limited);
  EXPECT_FALSE(limited->complete);
  EXPECT_EQ(limited->bytes.size(), 1000u);
  EXPECT_FALSE(streams.exhausted());
  // The failed stream takes nothing from the budget, as the 1,000 bytes still available to the
  // next call show.
  EXPECT_FALSE(streams.decode(broken, 1000));
  // 1,000 bytes are left: the budget, not the stream's limit, cuts this one.
  auto budgeted = streams.decode(big, 4000);
  ASSERT_TRUE(budgeted);
  EXPECT_FALSE(budgeted->complete);
  EXPECT_EQ(budgeted->bytes.size(), 1000u);
  EXPECT_TRUE(streams.exhausted());
  // Once the budget is spent even three bytes are refused, and this time the call fails where a
  // cut stream still succeeded.
  EXPECT_FALSE(streams.decode(small, 100));

  // First readings are tracked apart from decoding: the big stream was decoded three times above
  // and still counts as new here. The answer also works after the budget is spent.
  EXPECT_TRUE(streams.first_reading(small));
  EXPECT_FALSE(streams.first_reading(small));
  EXPECT_TRUE(streams.first_reading(big));
}

}  // namespace
}  // namespace tarvo::extract
