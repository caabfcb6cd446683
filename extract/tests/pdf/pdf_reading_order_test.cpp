// Right-to-left lines of a PDF read in the order they are written, as
// pdftotext reads them: Arabic, Hebrew, both on one line, numbers inside
// them and Latin words beside them.

#include "extract/pdf/pdf_text.hpp"

#include "extract/tests/corpus/cairo_pdf.hpp"
#include "tests/support/child_program.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarvo::extract {
namespace {

namespace fs = std::filesystem;

// Runs of white space made one space, the ends trimmed, empty lines and
// page breaks dropped.
std::vector<std::string> squeezed_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string squeezed;
    for (const char c : line) {
      const bool blank = c == ' ' || c == '\t' || c == '\f' || c == '\r';
      if (blank) {
        if (!squeezed.empty() && squeezed.back() != ' ') squeezed.push_back(' ');
      } else {
        squeezed.push_back(c);
      }
    }
    while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
    if (!squeezed.empty()) lines.push_back(squeezed);
  }
  return lines;
}

// pdftotext's lines without the embedding marks it puts around each run.
std::vector<std::string> pdftotext_lines(const fs::path& pdf, const tarvo::testing::TempDir& dir) {
  const fs::path out = dir / (pdf.stem().string() + ".txt");
  const auto run =
      tarvo::testing::run_child_program("/usr/bin/pdftotext", {pdf.string(), out.string()}, dir, std::chrono::seconds(60));
  EXPECT_EQ(run.status, 0) << "pdftotext did not run";
  std::ifstream file(out);
  std::stringstream read;
  read << file.rdbuf();
  std::string text = read.str();
  for (const char* mark : {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E"}) {
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 3, " ");
  }
  return squeezed_lines(text);
}

std::vector<std::string> our_lines(const fs::path& pdf) {
  auto text = extract_pdf_text(pdf);
  EXPECT_TRUE(text) << (text ? "" : text.error().message());
  return squeezed_lines(text.value_or(""));
}

const std::vector<std::string> kWritten = {
    "مرحبا بالعالم",
    "שלום עולם",
    "مرحبا بالعالم שלום עולם",
    "السعر 45.5 دولار",
    "שלום 2027 עולם",
    "Hello שלום world",
    "The plain line stays",
    "ספר טוב מאוד Tarvo",
};

// cairo writes a right-to-left word glyph by glyph in reading order,
// stepping leftwards; content order alone would be right by chance, and
// pieces placed by position give it back whatever the producer's order.
TEST(PdfReadingOrder, CairoLinesReadAsWritten) {
  tarvo::testing::TempDir dir;
  const fs::path pdf = dir / "cairo.pdf";
  testing::write_cairo_pdf_lines(pdf, kWritten);
  EXPECT_EQ(our_lines(pdf), kWritten);
}

// LibreOffice writes right-to-left runs as they stand, left to right: read
// in content order they came out backwards. pdftotext reads the lines of a
// right-to-left page in reading order too (it takes a ligature's letters
// in the order they stand, so none of these lines holds one).
TEST(PdfReadingOrder, LibreOfficeLinesReadAsWrittenAndAsPdftotextReadsThem) {
  tarvo::testing::TempDir dir;
  const std::vector<std::string> lines = {"מסמך בעברית", "مرحبا بالعالم", "שלום 2027 עולם", "كتاب جديد 12 صفحة",
                                          "שלום עולם مرحبا"};
  // A flat OpenDocument text whose paragraphs run right to left.
  std::string page =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" office:version=\"1.2\" "
      "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:automatic-styles>"
      "<style:style style:name=\"R\" style:family=\"paragraph\"><style:paragraph-properties "
      "style:writing-mode=\"rl-tb\" fo:text-align=\"end\"/></style:style></office:automatic-styles>"
      "<office:body><office:text>";
  for (const std::string& line : lines) page += "<text:p text:style-name=\"R\">" + line + "</text:p>";
  page += "</office:text></office:body></office:document>";
  { std::ofstream(dir / "page.fodt") << page; }
  fs::create_directories(dir / "home");
  const auto converted = tarvo::testing::run_child_program(
      "/usr/bin/soffice",
      {"-env:UserInstallation=file://" + (dir / "home" / "profile").string(), "--headless", "--convert-to", "pdf",
       "--outdir", dir.path().string(), (dir / "page.fodt").string()},
      dir, std::chrono::seconds(120));
  ASSERT_EQ(converted.status, 0) << "LibreOffice did not convert the page";
  const fs::path pdf = dir / "page.pdf";
  ASSERT_TRUE(fs::exists(pdf));
  EXPECT_EQ(our_lines(pdf), lines);
  EXPECT_EQ(our_lines(pdf), pdftotext_lines(pdf, dir));
}

}  // namespace
}  // namespace tarvo::extract
