#pragma once

// The records of a create_spreadsheet `workbook` argument and their reader:
// sheets of typed cells (text, number, formula, boolean, blank) with column
// widths and native charts. The reader checks shape and types only; the
// workbook writer judges the values.

#include "common/json/json_errors.hpp"
#include "documents/records/worksheet_records.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarvo::documents {

struct TextCell {
  std::string value;
  bool operator==(const TextCell&) const = default;
};
struct NumberCell {
  double value = 0;
  std::optional<std::string> format;
  bool operator==(const NumberCell&) const = default;
};
struct FormulaCell {
  std::string expression;
  std::optional<std::string> format;
  bool operator==(const FormulaCell&) const = default;
};
struct BooleanCell {
  bool value = false;
  bool operator==(const BooleanCell&) const = default;
};
struct BlankCell {
  bool operator==(const BlankCell&) const = default;
};

using Cell = std::variant<TextCell, NumberCell, FormulaCell, BooleanCell, BlankCell>;
using WorksheetSpec = SheetSpec<Cell>;

struct WorkbookSpec {
  std::vector<WorksheetSpec> sheets;
};

// One cell object: `type` first, then the members of that kind.
tl::expected<Cell, common::JsonError> deserialize_cell(const nlohmann::json& value);

// The whole argument, as an object {"sheets": [...]} or an array [sheets].
tl::expected<WorkbookSpec, common::JsonError> deserialize_workbook_spec(const nlohmann::json& value);

}  // namespace tarvo::documents
