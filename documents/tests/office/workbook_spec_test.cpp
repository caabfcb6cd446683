// Reading the `workbook` argument: a table of JSON values and the records
// or error texts they give.

#include "documents/office/workbook_spec.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::documents {
namespace {

using nlohmann::json;

// Wraps chart members in an otherwise complete one-cell workbook. The caller supplies first_row,
// last_row, anchor_row and anchor_column as raw JSON text, which lets a case choose between 1 and
// 1.0.
std::string sheet_with_chart(const std::string& chart_members) {
  return R"({"sheets":[{"name":"S","rows":[[{"type":"text","value":"a"}]],"charts":[{"kind":"line","title":"t",)"
         R"("categories_column":0,"values_columns":[1],)" +
         chart_members + "}]}]}";
}

// Has no comma at either end, so a caller that puts members before or after it must add its own.
const std::string kChartRest = R"("last_row":4,"anchor_row":0)";

TEST(WorkbookSpec, RefusesWhatTheRecordsDoNotDeclare) {
  struct Case {
    std::string value;
    std::string error;
  };
  // The texts are compared whole, so field names, their order and the quoting are all fixed here.
  // Nothing is converted: "3" is no number, and 1.0 is no row index although it is whole. A number
  // cell holding only expression is reported for the unknown field, not for its missing value.
  // 70000 fails because a u16 ends at 65535.
  const Case cases[] = {
      {R"("x")", "invalid type: string \"x\", expected struct WorkbookSpec"},
      {R"({})", "missing field `sheets`"},
      {R"({"sheets":[],"extra":1})", "unknown field `extra`, expected `sheets`"},
      {R"([[],[]])", "invalid length 2, expected fewer elements in array"},
      {R"({"sheets":[{"name":"S"}]})", "missing field `rows`"},
      {R"({"sheets":[{"name":"S","rows":[[{"value":"a"}]]}]})", "missing field `type`"},
      {R"({"sheets":[{"name":"S","rows":[[{"type":"date"}]]}]})",
       "unknown variant `date`, expected one of `text`, `number`, `formula`, `boolean`, `blank`"},
      {R"({"sheets":[{"name":"S","rows":[[{"type":"text","value":"a","format":"0"}]]}]})",
       "unknown field `format`, expected `value`"},
      {R"({"sheets":[{"name":"S","rows":[[{"type":"number","value":"3"}]]}]})",
       "invalid type: string \"3\", expected f64"},
      {R"({"sheets":[{"name":"S","rows":[[{"type":"formula","value":"=1"}]]}]})",
       "unknown field `value`, expected `expression` or `format`"},
      {R"({"sheets":[{"name":"S","rows":[[{"type":"number","value":1,"currency":"EUR"}]]}]})",
       "unknown field `currency`, expected `value` or `format`"},
      {R"({"sheets":[{"name":"S","rows":[[{"type":"number","expression":"=1"}]]}]})",
       "unknown field `expression`, expected `value` or `format`"},
      {R"({"sheets":[{"name":"S","rows":[["a"]]}]})", "invalid type: string \"a\", expected internally tagged enum Cell"},
      {sheet_with_chart(R"("first_row":1.0,)" + kChartRest + R"(,"anchor_column":0)"),
       "invalid type: floating point `1.0`, expected u32"},
      {sheet_with_chart(R"("first_row":1,)" + kChartRest + R"(,"anchor_column":70000)"),
       "invalid value: integer `70000`, expected u16"},
  };
  // The assertion stops at the first value wrongly accepted, since the next line reads an error
  // that would not be there.
  for (const Case& c : cases) {
    auto spec = deserialize_workbook_spec(json::parse(c.value));
    ASSERT_FALSE(spec) << c.value;
    EXPECT_EQ(spec.error().text(), c.error) << c.value;
  }
}

TEST(WorkbookSpec, ReadsEveryCellKindAndTheShortForms) {
  // A record may also be written as an array of its fields in order. The outer array is the
  // workbook with its one field, sheets, and ["S", rows] is a sheet that leaves out its charts and
  // widths. The second sheet uses the object form.
  auto spec = deserialize_workbook_spec(json::parse(
      R"([[["S",[[{"type":"text","value":"a"},{"type":"number","value":3},{"type":"number","value":2.5,"format":null},)"
      R"({"type":"formula","expression":"=A1","format":"0.0"},{"type":"boolean","value":true},)"
      R"({"type":"blank","value":"ignored"}]]],{"name":"T","rows":[],"column_widths":null}]])"));
  ASSERT_TRUE(spec) << spec.error().text();
  ASSERT_EQ(spec->sheets.size(), 2u);
  const auto& row = spec->sheets[0].rows.at(0);
  ASSERT_EQ(row.size(), 6u);
  EXPECT_EQ(row[0], Cell(TextCell{"a"}));
  EXPECT_EQ(row[1], Cell(NumberCell{3.0, std::nullopt}));
  // A null format reads the same as a format that isn't given.
  EXPECT_EQ(row[2], Cell(NumberCell{2.5, std::nullopt}));
  EXPECT_EQ(row[3], Cell(FormulaCell{"=A1", "0.0"}));
  EXPECT_EQ(row[4], Cell(BooleanCell{true}));
  // A blank cell drops the value it was sent, whereas a text cell refuses a member it doesn't
  // know.
  EXPECT_EQ(row[5], Cell(BlankCell{}));
  EXPECT_TRUE(spec->sheets[1].column_widths.empty());
  EXPECT_TRUE(spec->sheets[0].charts.empty());
  // The largest u32 and u16 values are still accepted. first_row is far beyond last_row here, yet
  // the read succeeds, because this step checks types and leaves ranges to workbook_build.
  auto big_row = deserialize_workbook_spec(json::parse(
      sheet_with_chart(R"("first_row":4294967295,)" + kChartRest + R"(,"anchor_column":65535)")));
  ASSERT_TRUE(big_row) << big_row.error().text();
  EXPECT_EQ(big_row->sheets[0].charts.at(0).first_row, 4294967295u);
  // An empty sheet list can be read too. The rule of 1 to 50 sheets belongs to workbook_build.
  EXPECT_TRUE(deserialize_workbook_spec(json::parse(R"({"sheets":[]})")));
}

}  // namespace
}  // namespace tarvo::documents
