// A program of its own for the package memory tests: in the folder it is
// given it writes a DOCX whose document part inflates to 2 GiB while its
// headers claim 1 KiB, extracts its text (or, with "structured", its
// structured units) and prints one JSON line with the text (or the
// extraction's error) and by how much its peak resident memory grew during
// the extraction. With "pdf" it writes a PDF instead, one page of four
// compressed content streams of 16 MiB each, and reads its text.
//
//   tarvo_extract_package_peak_child <folder> [structured|pdf]
//
// With "nested-ods" it writes an ODS of 30,000 nested tables instead and
// reports its structured units' count.
//
// A program rather than a test in the test process, so that the peak is this
// extraction's alone, and so that the address checker can be told to reuse
// freed memory at once.

#include "extract/document_text.hpp"
#include "extract/structured/structured_document.hpp"
#include "extract/tests/nested_ods.hpp"
#include "extract/tests/zip_builder.hpp"
#include "tests/support/peak_memory.hpp"

#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"; }

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarvo::assistant::testing::reset_peak;
using tarvo::assistant::testing::status_kib;

int report_and_exit(const json& report, int code) {
  std::puts(report.dump().c_str());
  return code;
}

// Image tiles set inline with a label after each, so the readers' budget of
// content objects is far off.
constexpr std::size_t kPdfStreamBytes = std::size_t{16} << 20;
constexpr int kPdfStreams = 4;

fs::path write_large_page_pdf(const fs::path& folder) {
  const std::string tile = "BI /W 64 /H 64 /BPC 8 /CS /G ID\n" + std::string(4096, 'b') +
                           "\nEI BT /F1 8 Tf 1 0 0 1 72 700 Tm (label) Tj ET\n";
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle contents = QPDFObjectHandle::newArray();
  for (int i = 0; i < kPdfStreams; ++i) {
    std::string content;
    while (content.size() + tile.size() <= kPdfStreamBytes) content += tile;
    contents.appendItem(pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, content)));
  }
  QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
  page.replaceKey("/Contents", contents);
  page.replaceKey("/Resources", QPDFObjectHandle::parse("<< /Font << /F1 << /Type /Font /Subtype /Type1 "
                                                        "/BaseFont /SurveySans /Encoding /WinAnsiEncoding >> >> >>"));
  pdf.addPage(pdf.makeIndirectObject(page), false);
  const fs::path path = folder / "large.pdf";
  QPDFWriter writer(pdf, path.c_str());
  writer.setCompressStreams(true);
  writer.setStreamDataMode(qpdf_s_compress);
  writer.write();
  return path;
}

int report_pdf_peak(const fs::path& folder) {
  const fs::path path = write_large_page_pdf(folder);
  if (!reset_peak()) return report_and_exit({{"outcome", "cannot reset the peak"}}, 1);
  const std::uint64_t before = status_kib("VmRSS");
  const auto extracted = tarvo::extract::extract_document_text(path);
  const std::uint64_t peak = status_kib("VmHWM");
  if (!extracted) return report_and_exit({{"outcome", extracted.error().message()}}, 1);
  return report_and_exit({{"outcome", "extracted"},
                          {"text_start", extracted->text.substr(0, 12)},
                          {"page_kib", kPdfStreams * kPdfStreamBytes / 1024},
                          {"peak_growth_kib", peak > before ? peak - before : 0}},
                         0);
}

}  // namespace

int main(int argc, char** argv) {
  namespace t = tarvo::extract::testing;
  if (argc < 2) return report_and_exit({{"outcome", "no folder given"}}, 2);
  if (argc > 2 && std::string_view(argv[2]) == "pdf") return report_pdf_peak(argv[1]);
  if (argc > 2 && std::string_view(argv[2]) == "nested-ods") {
    const fs::path nested = fs::path(argv[1]) / "nested.ods";
    std::ofstream(nested, std::ios::binary) << t::nested_ods(30'000);
    if (!reset_peak()) return report_and_exit({{"outcome", "cannot reset the peak"}}, 1);
    const std::uint64_t before = status_kib("VmRSS");
    const auto structured = tarvo::extract::extract_structured_units(nested);
    const std::uint64_t peak = status_kib("VmHWM");
    return report_and_exit({{"outcome", structured ? std::string("extracted") : structured.error().message()},
                            {"units", structured ? structured->units.size() : 0},
                            {"peak_growth_kib", peak > before ? peak - before : 0}},
                           0);
  }
  const fs::path path = fs::path(argv[1]) / "bomb.docx";
  {
    // 1 MiB of zeros as a fully flushed, unfinished deflate run: 2048 copies
    // of it joined and ended are one valid stream of 2 GiB.
    const std::string mebibyte = t::raw_deflate(std::string(std::size_t{1} << 20, '\0'), false);
    std::string stream;
    for (int i = 0; i < 2048; ++i) stream += mebibyte;
    stream += t::deflate_end();
    const std::string archive = t::build_zip(
        {t::ZipPart("word/document.xml", "").with_crc32(0).with_claimed_size(1024).with_raw_deflate(std::move(stream)),
         {"word/after.xml", "<t>after</t>"}});
    std::ofstream(path, std::ios::binary) << archive;
  }
  if (!reset_peak()) return report_and_exit({{"outcome", "cannot reset the peak"}}, 1);
  const std::uint64_t before = status_kib("VmRSS");
  if (argc > 2 && std::string_view(argv[2]) == "structured") {
    const auto structured = tarvo::extract::extract_structured_units(path);
    const std::uint64_t peak = status_kib("VmHWM");
    return report_and_exit({{"outcome", structured ? std::string("extracted") : structured.error().message()},
                            {"peak_growth_kib", peak > before ? peak - before : 0}},
                           0);
  }
  const auto extracted = tarvo::extract::extract_document_text(path);
  const std::uint64_t peak = status_kib("VmHWM");
  if (!extracted) return report_and_exit({{"outcome", extracted.error().message()}}, 1);
  return report_and_exit(
      {{"outcome", "extracted"}, {"text", extracted->text}, {"peak_growth_kib", peak > before ? peak - before : 0}},
      0);
}
