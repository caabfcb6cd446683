#pragma once

// The workbook behind create_spreadsheet: the JSON schema the model fills in
// for the tool's `workbook` argument. Counts stay out of the schema on
// purpose; the workbook builder enforces its limits and says which one a
// workbook broke.

#include <nlohmann/json.hpp>

namespace tarvo::assistant {

// The closed schema of a workbook: sheets of typed cells (text, number,
// formula, boolean, blank) with optional column widths and native charts
// addressed by zero-based rows and columns. Always the same value.
nlohmann::json spreadsheet_schema_build();

}  // namespace tarvo::assistant
