#include "assistant/chat/catalogue/plan_tools.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <string>

#include "assistant/tests/chat/arguments/schema_refusal.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

TEST(PlanTools, NamesDescriptionsAndClosedSchemas) {
  struct Case {
    ToolDefinition tool;
    const char* name;
    std::size_t bytes;
    long line_feeds;
    const char* required;
  };
  const Case cases[] = {
      {update_plan_tool_definition(), "update_plan", 1074, 0, R"(["steps"])"},
      {cua_repl_tool_definition(), "cua_repl", 762, 0, R"(["code"])"},
      {convert_file_tool_definition(), "convert_file", 876, 6, R"(["source","target_ext"])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.tool.name, c.name);
    EXPECT_EQ(c.tool.description.size(), c.bytes) << c.name;
    EXPECT_EQ(std::count(c.tool.description.begin(), c.tool.description.end(), '\n'), c.line_feeds) << c.name;
    EXPECT_EQ(c.tool.parameters->dump().rfind(R"({"additionalProperties":false,"properties":{)", 0), 0u) << c.name;
    EXPECT_EQ(c.tool.parameters->at("required").dump(), c.required) << c.name;
  }
  EXPECT_EQ(update_plan_tool_definition().parameters->at("properties").at("steps").at("items").at("required"),
            json::array({"step", "status"}));
}

TEST(PlanTools, SchemasBoundTheArguments) {
  const std::string convert = R"({"source":"~/a.md","target_ext":)";
  const std::string not_a_target =
      R"($.target_ext: expected one of [String("md"), String("txt"), String("html"), String("csv"), )"
      R"(String("docx"), String("pdf"), String("pptx"), String("xlsx"), String("rtf")])";
  struct Case {
    std::function<ToolDefinition()> tool;
    std::string arguments;
    const char* error;  // the checker's text, empty when accepted
  };
  const Case cases[] = {
      {update_plan_tool_definition, R"({"steps":[{"step":"Read","status":"in_progress"}]})", ""},
      {update_plan_tool_definition, R"({"steps":[]})", "$.steps: array violates minItems=1"},
      {update_plan_tool_definition, R"({"steps":[{"step":"Read","status":"done"}]})",
       R"($.steps[0].status: expected one of [String("pending"), String("in_progress"), String("completed")])"},
      {update_plan_tool_definition, R"({"steps":[{"step":"Read","status":"pending","owner":"me"}]})",
       "$.steps[0].owner: unknown field; remove it"},
      {update_plan_tool_definition, R"({"steps":[{"step":"Read","status":"pending"}],"title":"t"})",
       "$.title: unknown field; remove it"},
      {convert_file_tool_definition, convert + R"("rtf"})", ""},
      {convert_file_tool_definition, convert + R"("odt"})", not_a_target.c_str()},
      {convert_file_tool_definition, convert + R"(".docx"})", not_a_target.c_str()},
      {cua_repl_tool_definition, R"({})", "$.code: required field is missing"},
  };
  for (const Case& c : cases) {
    const ToolDefinition tool = c.tool();
    EXPECT_EQ(schema_refusal(tool, c.arguments), c.error) << tool.name << " " << c.arguments;
  }
}

TEST(PlanTools, CuaReplEntryRefusesCallsOutsideTheTurn) {
  tarvo::testing::TempDir dir;
  auto connection = store::Connection::open(dir / "tarvo.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(connection) << connection.error().message();
  const auto result = (*cua_repl_tool_definition().handler)(*connection, {{"code", "await cua.getState()"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cua_repl must execute inside the controlled chat turn");
}

}  // namespace
}  // namespace tarvo::assistant
