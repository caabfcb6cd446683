#pragma once

// A one-sheet workbook from a Markdown table or CSV text: the first row is a
// bold header, cells that look like numbers become numbers (except digit
// strings with a leading zero), "=" cells become formulas, and the sheet is
// set up for printing.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

inline constexpr std::string_view kXlsxNoRows = "xlsx: no rows to write. Provide content as a markdown table or CSV.";

// The rows the text holds, by the reading mode its first non-blank line picks.
std::vector<std::vector<std::string>> xlsx_rows_from_text(std::string_view text);

// Writes the workbook to `path`; the saved file's size, or an error text.
tl::expected<std::uint64_t, std::string> xlsx_from_text(const std::filesystem::path& path, std::string_view text);

}  // namespace tarvo::documents
