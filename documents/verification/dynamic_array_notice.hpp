#pragma once

// Cells a workbook's LibreOffice cannot compute: formulas that call a
// dynamic-array function (XLOOKUP, UNIQUE, FILTER, SORT, SEQUENCE, …) or
// spill as a dynamic array, which LibreOffice computes only from 24.8 on;
// before that they show #NAME? or a wrong value with no error mark. The
// verification names them, so the user hears that they compute only in a
// spreadsheet program that has dynamic arrays.

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::documents {

struct DynamicArrayCell {
  std::string reference;  // "Sheet1!B2"
  std::string function;   // "XLOOKUP", or "dynamic array" for a spill without one
};

// The workbook's cells of that kind in sheet order, at most `limit`, and
// how many there were.
struct DynamicArrayCells {
  std::vector<DynamicArrayCell> listed;
  std::size_t total = 0;
};
tl::expected<DynamicArrayCells, std::string> dynamic_array_cells(const std::filesystem::path& xlsx, std::size_t limit);

// "7.4.7.2" from `soffice --version`, run once per program path with a
// private home; none when it cannot be told.
std::optional<std::string> libreoffice_version(const std::filesystem::path& soffice,
                                               const std::filesystem::path& home);

// Whether a LibreOffice of this version computes dynamic arrays (24.8 on).
bool computes_dynamic_arrays(std::string_view version);

// The notice for the verification's result; empty when there are no cells.
std::string dynamic_array_notice(const DynamicArrayCells& cells, std::string_view version);

}  // namespace tarvo::documents
