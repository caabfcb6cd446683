// Feeds arbitrary bytes to the workbook text reader as an XLSX and an ODS
// file the indexer met on disk: its text is UTF-8, and a sheet read bounded
// by the kept text keeps exactly the text the whole read gives.

#include "common/text/unicode.hpp"
#include "extract/extraction_error.hpp"
#include "extract/packages/fuzz_input_file.hpp"
#include "extract/packages/package_text.hpp"
#include "extract/packages/spreadsheet_structure.hpp"
#include "extract/structured/structured_document.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

fs::path written(std::string_view extension, const std::uint8_t* data, std::size_t size) {
  return tarvo::extract::fuzz_input_file("workbook-fuzz", extension, data, size);
}

// The text extract_workbook_text makes of the sheets, up to `limit` bytes.
std::string kept_text(const tarvo::extract::StructuredDocument& document, std::size_t limit) {
  std::string text;
  for (const tarvo::extract::StructuredUnit& sheet : document.units) {
    text += sheet.title + '\n';
    std::size_t start = 0;
    while (start < sheet.body.size() && text.size() < limit) {
      const std::size_t end = std::min(sheet.body.find('\n', start), sheet.body.size());
      text += tarvo::extract::workbook_text_of_line(std::string_view(sheet.body).substr(start, end - start));
      text += '\n';
      start = end + 1;
    }
    if (text.size() >= limit) break;
  }
  return text;
}

template <typename Read, typename ReadBounded>
void check_bounded_reads(const fs::path& path, Read read, ReadBounded read_bounded) {
  const auto whole = read(path);
  if (!whole) return;
  for (const std::size_t limit : {1, 7, 30, 200, 4096}) {
    const auto bounded = read_bounded(path, limit);
    // A read of less does no work the whole read did not, though it may
    // still meet the deadline the whole read escaped.
    if (!bounded) {
      if (bounded.error().kind != tarvo::extract::ExtractionError::Kind::Deadline) std::abort();
      continue;
    }
    if (bounded->units.size() > whole->units.size()) std::abort();
    if (kept_text(*bounded, limit) != kept_text(*whole, limit)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvo::extract;
  const fs::path xlsx = written("xlsx", data, size);
  const auto xlsx_text = extract_workbook_text(xlsx, WorkbookKind::OfficeOpenXml);
  if (xlsx_text && !tarvo::common::is_valid_utf8(*xlsx_text)) std::abort();
  check_bounded_reads(
      xlsx, [](const fs::path& path) { return extract_xlsx_units(path); },
      [](const fs::path& path, std::size_t limit) { return extract_xlsx_units(path, limit); });

  const fs::path ods = written("ods", data, size);
  const auto ods_text = extract_workbook_text(ods, WorkbookKind::OpenDocument);
  if (ods_text && !tarvo::common::is_valid_utf8(*ods_text)) std::abort();
  check_bounded_reads(
      ods, [](const fs::path& path) { return extract_ods_units(path); },
      [](const fs::path& path, std::size_t limit) { return extract_ods_units(path, limit); });
  return 0;
}
