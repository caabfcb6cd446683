#include "documents/records/worksheet_records.hpp"

#include "common/json/json_reader.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace tarvo::documents;
using tarvo::common::JsonError;

// Cells stand in as their JSON text; a cell the cell reader would refuse is
// played by `false`.
tl::expected<std::string, JsonError> read_cell(const nlohmann::json& value) {
  // Only false is refused; true and null pass as text like other values.
  if (value.is_boolean() && !value.get<bool>()) return tl::unexpected(JsonError("bad cell"));
  // The dump keeps JSON quoting, so the string "3" and the number 3 would look different in the
  // results.
  return value.dump();
}
const CellReader<std::string> kReadCell = read_cell;

std::string chart_text(const SheetChart& c) {
  return fmt::format("{}:{} cat={} vals=[{}] rows={}-{} at={},{}", c.kind, c.title, c.categories_column,
                     fmt::join(c.values_columns, ","), c.first_row, c.last_row, c.anchor_row, c.anchor_column);
}

std::string sheets(std::string_view text) {
  // value() throws on malformed JSON, so the inputs below must parse even when the reader is meant
  // to refuse them.
  const auto read = deserialize_worksheet_spec(tarvo::common::parse_json(text).value(), kReadCell);
  if (!read) return read.error().message();
  std::string out;
  for (const auto& s : *read) {
    std::vector<std::string> rows;
    // Rows are bracketed one by one and later joined without a separator, so an empty row stays
    // visible as [].
    for (const auto& row : s.rows) rows.push_back(fmt::format("[{}]", fmt::join(row, ",")));
    std::vector<std::string> charts;
    for (const auto& chart : s.charts) charts.push_back(chart_text(chart));
    out += fmt::format("{}{} rows={} widths=[{}] charts=[{}]", out.empty() ? "" : " | ", s.name, fmt::join(rows, ""),
                       fmt::join(s.column_widths, ","), fmt::join(charts, "; "));
  }
  return out.empty() ? "no sheets" : out;
}

// One worksheet holding one chart whose members are `members`.
std::string chart(std::string_view members) {
  // Doubled braces are literal braces to fmt. In the run of three around the chart, one pair is
  // the chart's own object and the inner {} is where the members go.
  return sheets(fmt::format(R"([{{"name": "S", "rows": [], "charts": [{{{}}}]}}])", members));
}

// Holds all eight chart members without the enclosing braces, so that a case can append another
// member to it.
constexpr std::string_view kChart =
    R"("kind": "column", "title": "Sales", "categories_column": 0, "values_columns": [1, 2], "first_row": 1, "last_row": 4, "anchor_row": 6, "anchor_column": 0)";

// Holds finished texts, not a reader and its input, since some cases call sheets() and others
// chart().
struct Case {
  std::string actual;
  std::string expected;
};

TEST(WorksheetRecords, ReadWorksheetsAndTheirCharts) {
  const std::string full(kChart);
  // All reads happen while this table is built, before the first comparison. Widths and charts may
  // be null or left out, and a worksheet array may stop after rows, so ["D", [[1]]] passes and
  // ["D"] does not; a chart array needs all eight positions. Column numbers go up to 65535 and
  // rows up to 4294967295, and one more is refused. A first row beyond the last row is accepted,
  // so the reader does not compare the two. A single bad chart member is enough for a range error,
  // which shows that values are read before missing fields are reported. Missing ones follow
  // declaration order: title comes before anchor_row.
  const Case cases[] = {
      {sheets(R"([{"name": "Data", "rows": [["Month", "Total"], [], ["Jan", 3]]}])"),
       R"(Data rows=["Month","Total"][]["Jan",3] widths=[] charts=[])"},
      {sheets(R"([{"name": "D", "rows": [], "column_widths": null, "charts": null}])"), "D rows= widths=[] charts=[]"},
      {sheets(R"([{"name": "D", "rows": [], "column_widths": [12, 30.5]}])"), "D rows= widths=[12,30.5] charts=[]"},
      {sheets(R"([["D", [[1]]], ["E", [], [8]], ["F", [], null, []]])"),
       "D rows=[1] widths=[] charts=[] | E rows= widths=[8] charts=[] | F rows= widths=[] charts=[]"},
      {sheets("[]"), "no sheets"},
      {chart(full), "S rows= widths=[] charts=[column:Sales cat=0 vals=[1,2] rows=1-4 at=6,0]"},
      {sheets(R"([{"name": "S", "rows": [], "charts": [["scatter", "T", 65535, [], 4294967295, 0, 0, 65535]]}])"),
       "S rows= widths=[] charts=[scatter:T cat=65535 vals=[] rows=4294967295-0 at=0,65535]"},

      {sheets(R"([{"name": "D"}])"), "missing field `rows`"},
      {sheets(R"([{"column_widths": []}])"), "missing field `name`"},
      {sheets(R"([{"name": "D", "rows": [null]}])"), "invalid type: unit value, expected a sequence"},
      {sheets(R"([{"name": "D", "rows": [[1, false]]}])"), "bad cell"},
      {sheets(R"([{"name": "D", "rows": [], "column_widths": ["12"]}])"), R"(invalid type: string "12", expected f64)"},
      {sheets(R"([{"name": "D", "rows": [], "column_widths": 12}])"), "invalid type: integer `12`, expected a sequence"},
      {sheets(R"([{"name": "D", "rows": [], "header_fill": "FFFFFF"}])"),
       "unknown field `header_fill`, expected one of `name`, `rows`, `column_widths`, `charts`"},
      {sheets(R"([["D"]])"), "invalid length 1, expected struct SheetSpec with 4 elements"},
      {sheets(R"([["D", [], [], [], 1]])"), "invalid length 5, expected fewer elements in array"},
      {sheets(R"([{"name": "A", "rows": []}, {"name": "B", "rows": [], "notes": 1}])"),
       "unknown field `notes`, expected one of `name`, `rows`, `column_widths`, `charts`"},
      {sheets("null"), "invalid type: unit value, expected a sequence"},
      {sheets(R"({"name": "D", "rows": []})"), "invalid type: map, expected a sequence"},

      {chart(R"("kind": "line", "title": "T", "categories_column": 0, "values_columns": [1], "first_row": 1, "last_row": 2, "anchor_row": 3)"),
       "missing field `anchor_column`"},
      {chart(R"("kind": "line", "categories_column": 0, "values_columns": [1], "first_row": 1, "last_row": 2, "anchor_column": 3)"),
       "missing field `title`"},
      {chart(full + R"(, "legend": true)"),
       "unknown field `legend`, expected one of `kind`, `title`, `categories_column`, `values_columns`, `first_row`, "
       "`last_row`, `anchor_row`, `anchor_column`"},
      {chart(R"("categories_column": 65536)"), "invalid value: integer `65536`, expected u16"},
      {chart(R"("categories_column": -1)"), "invalid value: integer `-1`, expected u16"},
      {chart(R"("categories_column": 0.0)"), "invalid type: floating point `0.0`, expected u16"},
      {chart(R"("first_row": 4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {chart(R"("last_row": "4")"), R"(invalid type: string "4", expected u32)"},
      {chart(R"("values_columns": 2)"), "invalid type: integer `2`, expected a sequence"},
      {chart(R"("values_columns": [1, 70000])"), "invalid value: integer `70000`, expected u16"},
      {chart(R"("anchor_column": null)"), "invalid type: unit value, expected u16"},
      {sheets(R"([{"name": "S", "rows": [], "charts": [["line", "T", 0, [1], 1, 2, 3]]}])"),
       "invalid length 7, expected struct SheetChart with 8 elements"},
      {sheets(R"([{"name": "S", "rows": [], "charts": [["line", "T", 0, [1], 1, 2, 3, 4, 5]]}])"),
       "invalid length 9, expected fewer elements in array"},
      {sheets(R"([{"name": "S", "rows": [], "charts": {}}])"), "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

}  // namespace
