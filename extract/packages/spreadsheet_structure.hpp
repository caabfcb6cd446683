#pragma once

// Workbooks (XLSX, ODS) as sheet units whose bodies list every non-empty
// cell as "{reference}: {value}", one section per sheet. Repeated
// open-document rows and cells are told as ranges, never expanded. A
// workbook's values read as the sheet shows them: booleans as TRUE or
// FALSE, date-formatted numbers as ISO dates.

#include "extract/extraction_error.hpp"
#include "extract/structured/structured_document.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tarvo::extract {

// Between a cell's reference and its value in a sheet's line.
inline constexpr std::string_view kCellSeparator = ": ";

tl::expected<StructuredDocument, ExtractionError> extract_xlsx_units(const std::filesystem::path& path);
tl::expected<StructuredDocument, ExtractionError> extract_ods_units(const std::filesystem::path& path);

// The same sheets, read no further than a workbook's text keeps them: its
// text gives each sheet's title and each line of its body (split at line
// feeds) as workbook_text_of_line keeps it, each followed by a line feed,
// and stops at `text_limit` bytes. The units end with the sheet whose text
// reaches the limit, and that sheet's lines with the cell whose line does;
// everything the text takes up to there is as the unbounded read gives it.
tl::expected<StructuredDocument, ExtractionError> extract_xlsx_units(const std::filesystem::path& path,
                                                                     std::size_t text_limit);
tl::expected<StructuredDocument, ExtractionError> extract_ods_units(const std::filesystem::path& path,
                                                                    std::size_t text_limit);

// What a workbook's text keeps of one line of a sheet's body: a cell's value
// without the reference before it; a line that opens no cell (the further
// lines of a value of several lines) whole.
std::string_view workbook_text_of_line(std::string_view line);

}  // namespace tarvo::extract
