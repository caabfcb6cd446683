#pragma once

// The cached results of dynamic-array formulas. The workbook stores every
// formula cell with an empty cached result, so that a reader computes each
// formula itself; libxlsxwriter gives a dynamic-array formula (a cell with
// its "cm" metadata mark) the cached number 0 instead, which a reader that
// does not recompute shows as the answer. The saved package's sheet parts
// are patched to the empty text result ordinary formula cells have.

#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::documents {

// One sheet part with each marked formula cell's cached 0 made the empty
// text; every other byte as it was.
std::string empty_dynamic_array_results_of_sheet(std::string_view sheet_xml);

// The package with its sheet parts patched; the same bytes when no sheet
// holds a marked cell. Every part stays in its place and order.
tl::expected<std::string, std::string> empty_dynamic_array_results(std::string package);

}  // namespace tarvo::documents
