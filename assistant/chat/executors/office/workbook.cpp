/*
 * Builds the JSON schema of a workbook from the inside out: small helpers make typed values and
 * arrays, these form cells and charts, and sheets collect both. The functions hold no state and
 * return a fresh value on each call.
 */
#include "assistant/chat/executors/office/workbook.hpp"

#include <string_view>
#include <utility>

#include "assistant/chat/catalogue/catalogue_entry.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

json typed(std::string_view type) { return {{"type", type}}; }

// The JSON library turns a braced list of string-keyed pairs into an object, so this yields
// {"type": "array", "items": ...}.
json array_of(json items) { return {{"type", "array"}, {"items", std::move(items)}}; }

// A zero-based row or column number.
json index_property(int minimum) { return {{"type", "integer"}, {"minimum", minimum}}; }

json described_index(int minimum, std::string_view description) {
  json property = index_property(minimum);
  property["description"] = description;
  return property;
}

// One alternative of a cell: closed, told apart from the others by the
// constant in its `type`.
json cell_kind(std::string_view kind, json required, json properties) {
  // Adding the constant here keeps `type` in step with the kind: "text" gives {"type": {"const":
  // "text"}, "value": {"type": "string"}}. Callers still have to list "type" in `required`.
  properties["type"] = {{"const", kind}};
  return object_schema(std::move(required), std::move(properties));
}

// `format` is missing from the required lists, which makes it optional for numbers and formulas.
// Cells carry no coordinates, so a blank cell is how a row skips a column.
json cell_schema() {
  return {{"anyOf", json::array({
                        cell_kind("text", json::array({"type", "value"}), {{"value", typed("string")}}),
                        cell_kind("number", json::array({"type", "value"}),
                                  {{"value", typed("number")}, {"format", typed("string")}}),
                        cell_kind("formula", json::array({"type", "expression"}),
                                  {{"expression", typed("string")}, {"format", typed("string")}}),
                        cell_kind("boolean", json::array({"type", "value"}), {{"value", typed("boolean")}}),
                        cell_kind("blank", json::array({"type"}), json::object()),
                    })}};
}

// Data rows start at 1 because row 0 holds the header. With one header and four quarters,
// first_row is 1 and last_row is 4, inclusive. The schema cannot express that last_row must not
// precede first_row.
json chart_schema() {
  return object_schema(
      json::array({"kind", "title", "categories_column", "values_columns", "first_row", "last_row", "anchor_row",
                   "anchor_column"}),
      {{"kind", {{"type", "string"}, {"enum", json::array({"line", "column", "bar", "pie"})}}},
       {"title", typed("string")},
       {"categories_column", described_index(0, "Zero-based category column: A=0.")},
       {"values_columns", array_of(index_property(0))},
       {"first_row", described_index(1, "Zero-based first data row, excluding header. Excel row 2 = 1.")},
       {"last_row",
        described_index(1,
                        "Zero-based inclusive last data row. Four quarters after one header end at 4 (Excel row 5).")},
       {"anchor_row", index_property(0)},
       {"anchor_column", index_property(0)}});
}

// `rows` is an array of rows, each an array of cells. Widths and charts may be omitted, so a name
// and rows are enough.
json sheet_schema() {
  return object_schema(json::array({"name", "rows"}), {{"name", typed("string")},
                                                       {"rows", array_of(array_of(cell_schema()))},
                                                       {"column_widths", array_of(typed("number"))},
                                                       {"charts", array_of(chart_schema())}});
}

}  // namespace

json spreadsheet_schema_build() {
  return object_schema(json::array({"sheets"}), {{"sheets", array_of(sheet_schema())}});
}

}  // namespace tarvo::assistant
