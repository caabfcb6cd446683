/*
 * Builds sample PDFs by writing small pictures and HTML pages to a temporary folder, having
 * LibreOffice convert the pages in one run, and encrypting a copy of one result with qpdf. The
 * order matters: the pictures must lie beside the HTML that names them, and the encryption reads a
 * converted PDF. The work is done on the first request, and later callers share the resulting
 * paths.
 */
#include "documents/tests/pdf_assets/pdf_report_fixture.hpp"

#include "documents/tests/images/image_fixtures.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <chrono>
#include <fstream>
#include <string>

namespace tarvo::documents::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<std::uint8_t> ramp(std::size_t count) {
  std::vector<std::uint8_t> samples(count);
  // The cast keeps the low byte, so the values climb by 13 and wrap, from 247 at index 19 to 4 at
  // index 20.
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::uint8_t>(i * 13);
  return samples;
}

std::string jpeg(std::uint32_t width, std::uint32_t height) {
  return write_rgb_jpeg(width, height, ramp(std::size_t{width} * height * 3));
}

std::string png(std::uint32_t width, std::uint32_t height) {
  return write_png(width, height, PngColour::kRgb, ramp(std::size_t{width} * height * 3));
}

std::string pages_html(int pages, const std::string& first_page_extra) {
  std::string html = "<html><body><p>Page 1</p>" + first_page_extra;
  for (int page = 2; page <= pages; ++page) {
    html += "<p style=\"page-break-before: always\">Page " + std::to_string(page) + "</p>";
  }
  return html + "</body></html>";
}

PdfReports make_reports() {
  // Static, so that the folder outlives this call: the returned paths point into it.
  static tarvo::testing::TempDir folder;
  const fs::path dir = folder.path();
  write(dir / "photo.jpg", jpeg(64, 48));
  write(dir / "drawing.png", png(40, 40));
  write(dir / "icon.jpg", jpeg(20, 20));
  write(dir / "twelve.html",
        pages_html(12, R"(<img src="photo.jpg" width="256"><img src="drawing.png" width="160"><img src="icon.jpg">)"));
  write(dir / "five.html", pages_html(5, ""));
  write(dir / "twenty.html", pages_html(20, ""));
  // A profile inside the folder keeps this run apart from the user's own LibreOffice settings and
  // from an instance that is already open.
  std::vector<std::string> arguments{"-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
                                     "--convert-to", "pdf:writer_pdf_Export", "--outdir", dir.string()};
  for (const char* name : {"twelve.html", "five.html", "twenty.html"}) arguments.push_back((dir / name).string());
  auto run = platform::run_child_process({"/usr/bin/soffice", arguments, platform::child_environment({}), 180s});
  // ASSERT macros need a function returning void, so a failed conversion is only recorded here and
  // the code carries on.
  EXPECT_TRUE(run && run->succeeded()) << (run ? run->stderr_bytes : run.error());
  PdfReports reports{dir / "twelve.pdf", dir / "five.pdf", dir / "twenty.pdf", dir / "locked.pdf"};
  QPDF source;
  source.processFile(reports.twelve_pages.c_str());
  QPDFWriter writer(source, reports.encrypted.c_str());
  writer.setR6EncryptionParameters("user", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
  writer.write();
  return reports;
}

}  // namespace

const PdfReports& pdf_reports() {
  static const PdfReports reports = make_reports();
  return reports;
}

}  // namespace tarvo::documents::testing
