#pragma once

// Files made to hurt the document readers, written into a folder by the
// hostile-scan test and bench: a name that is not UTF-8, one deflate stream
// named by 2,000 ZIP records, a package over its inflate budget, workbooks
// that multiply one part, and a PDF whose 2,000 pages share one stream shown
// in a font whose ToUnicode map inflates to 64 MiB, and a spreadsheet of
// 30,000 tables nested in each other's cells. All small on disk.
// Beside them, a PDF that is sound but slow to read.

#include "extract/tests/nested_ods.hpp"
#include "extract/tests/zip_builder.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarvo::file_watch::testing {

// The names the files get, the one that is not UTF-8 apart.
inline const std::vector<std::string> kHostileFiles = {"overlap.docx", "budget.docx", "repeated.xlsx",
                                                       "longstring.xlsx", "shared.pdf", "nested.ods"};
inline const std::string kNonUtf8Name = "caf\xe9.txt";

namespace detail {

using extract::testing::ZipPart;

inline std::string overlapping_docx() {
  std::vector<ZipPart> parts{{"word/document.xml", "<a" + std::string(std::size_t{32} << 20, ' ') + "/>"}};
  for (int i = 0; i < 1999; ++i) parts.push_back(ZipPart(fmt::format("word/p{}.xml", i), "").with_local_header_at(0));
  return extract::testing::build_zip(parts);
}

// Parts that each fit their limit and together pass the package's budget.
inline std::string over_budget_docx() {
  std::vector<ZipPart> parts{{"word/document.xml", "<t>budget</t>"}};
  const std::string filler = "<a" + std::string(std::size_t{24} << 20, ' ') + "/>";
  for (int i = 0; i < 12; ++i) parts.emplace_back(fmt::format("word/f{}.xml", i), filler);
  return extract::testing::build_zip(parts);
}

inline std::string workbook(int listed, int cells, const std::string& shared) {
  std::string listing = "<workbook xmlns=\"x\" xmlns:r=\"r\"><sheets>";
  for (int i = 0; i < listed; ++i) listing += "<sheet name=\"S\" r:id=\"rId1\"/>";
  listing += "</sheets></workbook>";
  std::string row;
  for (int i = 0; i < cells; ++i) row += fmt::format("<c r=\"A{}\" t=\"s\"><v>0</v></c>", i + 1);
  return extract::testing::build_zip(
      {{"xl/workbook.xml", listing},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
       {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row>" + row + "</row></sheetData></worksheet>"},
       {"xl/sharedStrings.xml", "<sst><si><t>" + shared + "</t></si></sst>"}});
}

inline void write_shared_pdf(const std::filesystem::path& path) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle content = pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, "BT /F1 12 Tf (A) Tj ET"));
  QPDFObjectHandle font =
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  font.replaceKey("/ToUnicode", pdf.makeIndirectObject(QPDFObjectHandle::newStream(
                                    &pdf, "1 begincodespacerange <00> <FF> endcodespacerange" +
                                              std::string(std::size_t{64} << 20, ' '))));
  QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
  resources.getKey("/Font").replaceKey("/F1", font);
  for (int i = 0; i < 2000; ++i) {
    QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
    page.replaceKey("/Contents", content);
    page.replaceKey("/Resources", resources);
    pdf.addPage(pdf.makeIndirectObject(page), false);
  }
  QPDFWriter writer(pdf, path.c_str());
  writer.setStreamDataMode(qpdf_s_compress);
  writer.write();
}

}  // namespace detail

// A one-page PDF that shows `word` and then draws `operations` empty
// transforms: a few KB on disk that the PDF reader works through for
// seconds in a debug build, as it would a detailed vector drawing.
inline void write_busy_pdf(const std::filesystem::path& path, const std::string& word, int operations) {
  QPDF pdf;
  pdf.emptyPDF();
  std::string content = "BT /F1 12 Tf (" + word + ") Tj ET\n";
  content.reserve(content.size() + std::size_t(operations) * 15);
  for (int i = 0; i < operations; ++i) content += "1 0 0 1 0 0 cm\n";
  QPDFObjectHandle resources = QPDFObjectHandle::parse(
      "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> >> >>");
  QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
  page.replaceKey("/Contents", pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, content)));
  page.replaceKey("/Resources", resources);
  pdf.addPage(pdf.makeIndirectObject(page), false);
  QPDFWriter writer(pdf, path.c_str());
  writer.setStreamDataMode(qpdf_s_compress);
  writer.write();
}

namespace detail {

inline void put(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace detail

// `count` ordinary text files under `folder`/plain, "doc000.txt" on, each
// holding the word "ordinary{n}".
inline void write_ordinary_files(const std::filesystem::path& folder, int count) {
  std::filesystem::create_directories(folder / "plain");
  for (int i = 0; i < count; ++i) {
    detail::put(folder / "plain" / fmt::format("doc{:03}.txt", i), fmt::format("ordinary{} text", i));
  }
}

// Office, e-book and workbook packages whose parts each inflate to 30 MiB
// of markup without a word in it, at a ratio their readers accept: every
// part is read through to its end, one after the other.
inline const std::vector<std::string> kPackageBombs = {"wide.docx", "wide.pptx", "wide.epub", "wide.xlsx"};

namespace detail {

inline std::string wide_markup() {
  std::string block;
  std::uint32_t seed = 1;
  for (int i = 0; i < 200; ++i) {
    seed = seed * 1103515245u + 12345u;
    block += fmt::format("<w:t{:x}/>", (seed >> 8) & 0xfffff);
  }
  std::string markup;
  const std::size_t size = std::size_t{30} << 20;
  markup.reserve(size + block.size());
  while (markup.size() < size) markup += block;
  return markup;
}

inline std::string package_bomb(const std::string& name, const std::string& markup) {
  std::vector<std::string> names;
  if (name.ends_with(".docx")) names = {"word/document.xml", "word/header1.xml"};
  if (name.ends_with(".pptx")) names = {"ppt/slides/slide1.xml", "ppt/slides/slide2.xml"};
  if (name.ends_with(".epub")) names = {"OEBPS/c1.xhtml", "OEBPS/c2.xhtml"};
  if (name.ends_with(".xlsx")) names = {"xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"};
  std::vector<ZipPart> parts;
  for (const std::string& part : names) parts.emplace_back(part, markup);
  return extract::testing::build_zip(parts);
}

}  // namespace detail

// `copies` of each of kPackageBombs, named "0-wide.docx" on, under `folder`.
inline void write_package_bombs(const std::filesystem::path& folder, int copies) {
  std::filesystem::create_directories(folder);
  const std::string markup = detail::wide_markup();
  for (const std::string& name : kPackageBombs) {
    const std::string bytes = detail::package_bomb(name, markup);
    for (int i = 0; i < copies; ++i) detail::put(folder / fmt::format("{}-{}", i, name), bytes);
  }
}

inline void write_hostile_files(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  detail::put(folder / kNonUtf8Name, "a name that is not UTF-8");
  detail::put(folder / "overlap.docx", detail::overlapping_docx());
  detail::put(folder / "budget.docx", detail::over_budget_docx());
  detail::put(folder / "repeated.xlsx", detail::workbook(3000, 1, std::string(64 << 10, 'x')));
  detail::put(folder / "longstring.xlsx", detail::workbook(1, 3000, std::string(std::size_t{1} << 20, 'w')));
  detail::write_shared_pdf(folder / "shared.pdf");
  detail::put(folder / "nested.ods", extract::testing::nested_ods(30'000));
}

}  // namespace tarvo::file_watch::testing
