#pragma once

// The worksheets of a new spreadsheet and their native charts. Each cell is
// read by the workbook's cell reader, which the caller passes in. The readers
// check names, types, the ranges of the integer fields and the presence of
// the required fields; the workbook writer judges the values and writes
// nothing when one is refused.

#include "common/json/json_errors.hpp"
#include "common/json/json_record.hpp"
#include "common/try.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvo::documents {

// Rows and columns count from 0 within the worksheet's `rows`: row 0 is the
// header (spreadsheet row 1), column 0 is column A. Ranges are inclusive.
struct SheetChart {
  std::string kind{};  // "line", "column", "bar" or "pie", judged by the writer
  std::string title{};
  std::uint16_t categories_column = 0;
  std::vector<std::uint16_t> values_columns{};  // one series per column
  std::uint32_t first_row = 0;
  std::uint32_t last_row = 0;
  std::uint32_t anchor_row = 0;
  std::uint16_t anchor_column = 0;

  bool operator==(const SheetChart&) const = default;
};

template <class Cell>
struct SheetSpec {
  std::string name{};
  std::vector<std::vector<Cell>> rows{};
  std::vector<double> column_widths{};  // in characters, from the first column
  std::vector<SheetChart> charts{};
};

template <class Cell>
using CellReader = std::function<tl::expected<Cell, common::JsonError>(const nlohmann::json&)>;

// A worksheet's `charts`: an array of charts (each an object by name or an
// array of all eight values), or null for none.
tl::expected<std::vector<SheetChart>, common::JsonError> deserialize_sheet_charts(const nlohmann::json& value);

namespace worksheet_records {

enum SheetField : std::size_t { kName, kRows, kColumnWidths, kCharts };
extern const common::RecordShape kSheetShape;

// `column_widths`: an array of numbers, or null for none.
tl::expected<std::vector<double>, common::JsonError> read_column_widths(const nlohmann::json& value);

}  // namespace worksheet_records

// The `sheets` member of a workbook: an array of worksheets, each an object
// by name or an array of two to four values (name, rows, widths, charts).
template <class Cell>
tl::expected<std::vector<SheetSpec<Cell>>, common::JsonError> deserialize_worksheet_spec(
    const nlohmann::json& value, const CellReader<Cell>& read_cell) {
  using namespace worksheet_records;
  auto read_row = [&](const nlohmann::json& row) { return common::read_list(row, read_cell); };
  return common::read_list(value, [&](const nlohmann::json& item) -> tl::expected<SheetSpec<Cell>, common::JsonError> {
    SheetSpec<Cell> sheet;
    TRY(common::read_record(item, kSheetShape,
                            [&](std::size_t field, const nlohmann::json& member) -> tl::expected<void, common::JsonError> {
                              switch (field) {
                                case kName: sheet.name = TRY(common::read_string(member)); break;
                                case kRows: sheet.rows = TRY(common::read_list(member, read_row)); break;
                                case kColumnWidths: sheet.column_widths = TRY(read_column_widths(member)); break;
                                default: sheet.charts = TRY(deserialize_sheet_charts(member)); break;
                              }
                              return {};
                            }));
    return sheet;
  });
}

}  // namespace tarvo::documents
