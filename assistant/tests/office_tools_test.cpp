/*
 * Pins down what the model is told about three office tools and what their argument schemas let
 * through. The first test takes the definitions apart and checks names, description sizes and the
 * shape of the schemas. The second sends argument texts through schema_refusal, the checker shared
 * with other tests, and compares the refusal word for word. Both build the definitions afresh by
 * calling the definition functions, so no state passes between the tests.
 */
#include "assistant/chat/office_tools.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "assistant/tests/schema_refusal.hpp"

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
      {edit_office_text_tool_definition(), "edit_office_text", 709, R"(["source","path","replacements"])"},
      {inspect_office_tool_definition(), "inspect_office", 531, R"(["path"])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.tool.name, c.name);
    // The exact byte count makes any edit of a description fail here, so a changed text needs its
    // new size in the table. Bytes are counted, not characters: one non-ASCII letter adds more
    // than one.
    EXPECT_EQ(c.tool.description.size(), c.bytes) << c.name;
    EXPECT_EQ(c.tool.description.find('\n'), std::string::npos) << c.name;
    // rfind with position 0 is a starts-with test. Since json writes object keys in alphabetical
    // order, the prefix also proves that no key sorting between the two, such as "description",
    // stands at the top level.
    EXPECT_EQ(c.tool.parameters.dump().rfind(R"({"additionalProperties":false,"properties":{)", 0), 0u) << c.name;
    // Compared as text, so the order of the required names counts too.
    EXPECT_EQ(c.tool.parameters.at("required").dump(), c.required) << c.name;
  }
  EXPECT_EQ(verify_document_tool_definition().parameters.at("properties").size(), 1u);
  // Copied into a json value, because the definition it is read from is a temporary that ends with
  // this statement.
  const json item = edit_office_text_tool_definition().parameters.at("properties").at("replacements").at("items");
  EXPECT_EQ(item.at("additionalProperties"), false);
  EXPECT_EQ(item.at("required"), json::array({"from", "to", "expected_occurrences"}));
  EXPECT_TRUE(item.at("properties").at("part").contains("description"));
  EXPECT_FALSE(item.at("properties").at("from").contains("description"));
}

TEST(OfficeTools, SchemasBoundTheArguments) {
  const auto edit = [](const std::string& replacements) {
    return R"({"source":"a.docx","path":"b.docx","replacements":)" + replacements + "}";
  };
  // Builds a list of `count` valid replacements, so that the length alone decides the outcome;
  // many(2) gives two objects with one comma between them.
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
  // Limits are tried on both sides where they matter most: 100 replacements pass and 101 fail,
  // 10000 occurrences pass and 10001 fail. Each refused text breaks one rule, which keeps the
  // expected message unambiguous.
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
    // The arguments are cut to 120 bytes in the failure message, as the list of 101 replacements
    // runs to thousands.
    EXPECT_EQ(schema_refusal(tool, c.arguments), c.error) << tool.name << " " << c.arguments.substr(0, 120);
  }
}

}  // namespace
}  // namespace tarvo::assistant
