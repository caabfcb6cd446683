#include "assistant/chat/catalogue/office_tools.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "assistant/chat/executors/office/workbook.hpp"
#include "assistant/offer/tool_offer.hpp"
#include "assistant/tests/chat/arguments/schema_refusal.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

TEST(OfficeTools, NamesDescriptionsAndClosedSchemas) {
  struct Case {
    ToolDefinition tool;
    const char* name;
    std::size_t bytes;
    const char* required;
  };
  const Case cases[] = {
      {verify_document_tool_definition(), "verify_document", 878, R"(["path"])"},
      {create_spreadsheet_tool_definition(), "create_spreadsheet", 784, R"(["path","workbook"])"},
      {edit_office_text_tool_definition(), "edit_office_text", 709, R"(["source","path","replacements"])"},
      {inspect_office_tool_definition(), "inspect_office", 531, R"(["path"])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.tool.name, c.name);
    EXPECT_EQ(c.tool.description.size(), c.bytes) << c.name;
    EXPECT_EQ(c.tool.description.find('\n'), std::string::npos) << c.name;
    EXPECT_EQ(c.tool.parameters->dump().rfind(R"({"additionalProperties":false,"properties":{)", 0), 0u) << c.name;
    EXPECT_EQ(c.tool.parameters->at("required").dump(), c.required) << c.name;
  }
  EXPECT_EQ(verify_document_tool_definition().parameters->at("properties").size(), 1u);
  const json item = edit_office_text_tool_definition().parameters->at("properties").at("replacements").at("items");
  EXPECT_EQ(item.at("additionalProperties"), false);
  EXPECT_EQ(item.at("required"), json::array({"from", "to", "expected_occurrences"}));
  EXPECT_TRUE(item.at("properties").at("part").contains("description"));
  EXPECT_FALSE(item.at("properties").at("from").contains("description"));
}

TEST(OfficeTools, SchemasBoundTheArguments) {
  const auto edit = [](const std::string& replacements) {
    return R"({"source":"a.docx","path":"b.docx","replacements":)" + replacements + "}";
  };
  const auto many = [](int count) {
    std::string list = "[";
    for (int i = 0; i < count; ++i)
      list += std::string(i ? "," : "") + R"({"from":"a","to":"b","expected_occurrences":1})";
    return list + "]";
  };
  struct Case {
    std::function<ToolDefinition()> tool;
    std::string arguments;
    const char* error;  // the checker's text, empty when accepted
  };
  const Case cases[] = {
      {edit_office_text_tool_definition, edit(many(1)), ""},
      {edit_office_text_tool_definition, edit(many(100)), ""},
      {edit_office_text_tool_definition, edit("[]"), "$.replacements: array violates minItems=1"},
      {edit_office_text_tool_definition, edit(many(101)), "$.replacements: array violates maxItems=100"},
      {edit_office_text_tool_definition, edit(R"([{"from":"","to":"b","expected_occurrences":1}])"),
       "$.replacements[0].from: string violates minLength=1"},
      {edit_office_text_tool_definition, edit(R"([{"from":"a","to":"b","expected_occurrences":0}])"),
       "$.replacements[0].expected_occurrences: number violates minimum=1"},
      {edit_office_text_tool_definition, edit(R"([{"from":"a","to":"b","expected_occurrences":10000}])"), ""},
      {edit_office_text_tool_definition, edit(R"([{"from":"a","to":"b","expected_occurrences":10001}])"),
       "$.replacements[0].expected_occurrences: number violates maximum=10000"},
      {edit_office_text_tool_definition, edit(R"([{"from":"a","to":"b","expected_occurrences":1,"slide":2}])"),
       "$.replacements[0].slide: unknown field; remove it"},
      {inspect_office_tool_definition, R"({"path":"a.pptx","offset":0,"limit":1})", ""},
      {inspect_office_tool_definition, R"({"path":"a.pptx","limit":100})", ""},
      {inspect_office_tool_definition, R"({"path":"a.pptx","offset":-1})", "$.offset: number violates minimum=0"},
      {inspect_office_tool_definition, R"({"path":"a.pptx","limit":0})", "$.limit: number violates minimum=1"},
      {inspect_office_tool_definition, R"({"path":"a.pptx","limit":101})", "$.limit: number violates maximum=100"},
      {verify_document_tool_definition, R"({})", "$.path: required field is missing"},
  };
  for (const Case& c : cases) {
    const ToolDefinition tool = c.tool();
    EXPECT_EQ(schema_refusal(tool, c.arguments), c.error) << tool.name << " " << c.arguments.substr(0, 120);
  }
}

TEST(OfficeTools, CreateSpreadsheetPlacesTheWorkbookSchemaUnchanged) {
  const json properties = create_spreadsheet_tool_definition().parameters->at("properties");
  EXPECT_EQ(properties.size(), 3u);
  EXPECT_EQ(properties.at("path"), json({{"type", "string"}}));
  EXPECT_EQ(properties.at("overwrite"), json({{"type", "boolean"}}));
  EXPECT_EQ(properties.at("workbook"), spreadsheet_schema_build());

  // The cell kinds in the order the model is told about them, each closed
  // and told apart by its constant type.
  const json sheet = spreadsheet_schema_build().at("properties").at("sheets").at("items");
  const json cells = sheet.at("properties").at("rows").at("items").at("items").at("anyOf");
  const char* const kinds[] = {"text", "number", "formula", "boolean", "blank"};
  ASSERT_EQ(cells.size(), std::size(kinds));
  for (std::size_t i = 0; i < cells.size(); ++i) {
    EXPECT_EQ(cells[i].at("properties").at("type"), json({{"const", kinds[i]}})) << kinds[i];
    EXPECT_EQ(cells[i].at("additionalProperties"), false) << kinds[i];
  }
  EXPECT_EQ(sheet.at("required"), json::array({"name", "rows"}));
  EXPECT_EQ(sheet.at("properties").at("charts").at("items").at("required"),
            json::array({"kind", "title", "categories_column", "values_columns", "first_row", "last_row", "anchor_row",
                         "anchor_column"}));
}

TEST(OfficeTools, WorkbookSchemaBoundsTheSpreadsheetArguments) {
  const auto workbook = [](const std::string& sheet) {
    return R"({"path":"out.xlsx","workbook":{"sheets":[)" + sheet + "]}}";
  };
  const auto rows = [](const std::string& cells) { return R"({"name":"Sales","rows":[)" + cells + "]}"; };
  const auto chart = [](const std::string& fields) {
    return R"({"name":"Sales","rows":[[{"type":"text","value":"Quarter"}]],"charts":[{)"
           R"("title":"Revenue","categories_column":0,"values_columns":[1],"anchor_row":1,"anchor_column":3,)" +
           fields + "}]}";
  };
  struct Case {
    std::string arguments;
    const char* error;  // the checker's text, empty when accepted
  };
  const Case cases[] = {
      {workbook(rows(R"([{"type":"text","value":"Quarter"},{"type":"number","value":0.25,"format":"0%"}],)"
                     R"json([{"type":"formula","expression":"=SUM(B2:B5)"},{"type":"boolean","value":true},)json"
                     R"({"type":"blank"}])")),
       ""},
      // Counts are the builder's to judge, not the schema's.
      {workbook(""), ""},
      {workbook(rows("[]")), ""},
      {workbook(chart(R"("kind":"line","first_row":1,"last_row":4)")), ""},
      {R"({"path":"out.xlsx","workbook":{}})", "$.workbook.sheets: required field is missing"},
      {workbook(R"({"rows":[]})"), "$.workbook.sheets[0].name: required field is missing"},
      {workbook(R"({"name":"Sales","rows":[],"freeze":true})"),
       "$.workbook.sheets[0].freeze: unknown field; remove it"},
      {workbook(rows(R"([{"type":"text"}])")), "$.workbook.sheets[0].rows[0][0].value: required field is missing"},
      {workbook(rows(R"([{"type":"text","value":7}])")), "$.workbook.sheets[0].rows[0][0].value: expected string"},
      {workbook(rows(R"([{"type":"formula","value":"=1"}])")),
       "$.workbook.sheets[0].rows[0][0].expression: required field is missing"},
      {workbook(rows(R"([{"type":"blank","value":""}])")),
       "$.workbook.sheets[0].rows[0][0].value: unknown field; remove it"},
      {workbook(rows(R"([{"type":"date","value":"2024-01-01"}])")),
       "$.workbook.sheets[0].rows[0][0]: does not match an allowed variant; use the tool's declared fields and types"},
      {workbook(chart(R"("kind":"bar","first_row":0,"last_row":4)")),
       "$.workbook.sheets[0].charts[0].first_row: number violates minimum=1"},
      {workbook(chart(R"("kind":"column","first_row":1,"last_row":0)")),
       "$.workbook.sheets[0].charts[0].last_row: number violates minimum=1"},
      {workbook(chart(R"("kind":"Pie","first_row":1,"last_row":4)")),
       R"($.workbook.sheets[0].charts[0].kind: expected one of [String("line"), String("column"), String("bar"), )"
       R"(String("pie")])"},
      {workbook(chart(R"("kind":"pie","first_row":1)")),
       "$.workbook.sheets[0].charts[0].last_row: required field is missing"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(schema_refusal(create_spreadsheet_tool_definition(), c.arguments), c.error) << c.arguments;
  }
}

TEST(OfficeTools, OfferedSpreadsheetSchemaIsStrictDownToTheCells) {
  const json offered = tool_definitions_json(create_spreadsheet_tool_definition());
  const json& parameters = offered.at("parameters");
  EXPECT_EQ(parameters.at("required"), json::array({"overwrite", "path", "workbook"}));
  EXPECT_EQ(parameters.at("properties").at("overwrite").at("anyOf").at(1), json({{"type", "null"}}));
  const json& sheet = parameters.at("properties").at("workbook").at("properties").at("sheets").at("items");
  EXPECT_EQ(sheet.at("required"), json::array({"charts", "column_widths", "name", "rows"}));
  const json& number = sheet.at("properties").at("rows").at("items").at("items").at("anyOf").at(1);
  EXPECT_EQ(number.at("properties").at("type"), json({{"enum", json::array({"number"})}}));
  EXPECT_EQ(number.at("properties").at("format").at("anyOf").at(1), json({{"type", "null"}}));
}

}  // namespace
}  // namespace tarvo::assistant
