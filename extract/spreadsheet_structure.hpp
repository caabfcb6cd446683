#pragma once

// Workbooks (XLSX, ODS) as sheet units whose bodies list every non-empty
// cell as "{reference}: {value}", one section per sheet. Repeated
// open-document rows and cells are told as ranges, never expanded. A
// workbook's values read as the sheet shows them: booleans as TRUE or
// FALSE, date-formatted numbers as ISO dates.

#include "extract/extraction_error.hpp"
#include "extract/structured_document.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <string_view>

namespace tarvo::extract {

// Between a cell's reference and its value in a sheet's line.
inline constexpr std::string_view kCellSeparator = ": ";

tl::expected<StructuredDocument, ExtractionError> extract_xlsx_units(const std::filesystem::path& path);
tl::expected<StructuredDocument, ExtractionError> extract_ods_units(const std::filesystem::path& path);

}  // namespace tarvo::extract
