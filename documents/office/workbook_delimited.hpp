#pragma once

// A workbook's first sheet as delimited text (CSV or TSV): its cell grid
// with the values as the sheet shows them, fields quoted as RFC 4180 asks.
// LibreOffice, the document runtime, renders the values, so number formats,
// dates and formula results read as they do on screen.

#include <tl/expected.hpp>

#include <filesystem>
#include <string>

namespace tarvo::documents {

// The job named when LibreOffice is missing (see libreoffice_missing).
inline constexpr std::string_view kDelimitedJob = "A spreadsheet's cells as CSV, TSV or text";

// `separator` is ',' or '\t'.
tl::expected<std::string, std::string> workbook_first_sheet_delimited(const std::filesystem::path& workbook,
                                                                      char separator);

}  // namespace tarvo::documents
