/*
 * Tests the definitions of the shell and write_stdin tools: first their exact text sizes and
 * schema shape, then sample arguments run through schema_refusal, whose result is compared with
 * the expected refusal. No command is started; just definitions and argument text are involved.
 */
#include "assistant/chat/catalogue/shell_tools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "assistant/tests/chat/arguments/schema_refusal.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

TEST(ShellTools, NamesDescriptionsAndClosedSchemas) {
  const ToolDefinition shell = shell_tool_definition();
  const ToolDefinition write_stdin = write_stdin_tool_definition();
  EXPECT_EQ(shell.name, "shell");
  EXPECT_EQ(shell.description.size(), 1179u);
  EXPECT_EQ(std::count(shell.description.begin(), shell.description.end(), '\n'), 7);
  // The blank before the first line feed belongs to the text. Trimming it would break this match
  // and also the byte count above.
  EXPECT_NE(shell.description.find("faster. \n\nNotes:\n"), std::string::npos);
  EXPECT_EQ(write_stdin.name, "write_stdin");
  EXPECT_EQ(write_stdin.description.size(), 276u);
  for (const ToolDefinition* tool : {&shell, &write_stdin}) {
    // A match at position 0 means that the dumped schema starts closed, with properties as its
    // next key.
    EXPECT_EQ(tool->parameters->dump().rfind(R"({"additionalProperties":false,"properties":{)", 0), 0u) << tool->name;
    EXPECT_EQ(tool->parameters->at("properties").size(), 6u) << tool->name;
  }
  EXPECT_EQ(shell.parameters->at("required"), json::array({"command"}));
  EXPECT_EQ(write_stdin.parameters->at("required"), json::array({"session_id"}));
}

TEST(ShellTools, SchemasBoundTheArguments) {
  struct Case {
    std::function<ToolDefinition()> tool;
    const char* arguments;
    const char* error;  // the checker's text, empty when accepted
  };
  // Only command and session_id are needed, so each passes alone. An action outside run and start
  // is refused with the list of choices, and an undeclared key such as env or signal is refused by
  // name.
  const Case cases[] = {
      {shell_tool_definition, R"({"command":"ls"})", ""},
      {shell_tool_definition, R"({"command":"make","action":"start","timeout_ms":5000})", ""},
      {shell_tool_definition, R"({"command":"ls","action":"exec"})",
       R"($.action: expected one of [String("run"), String("start")])"},
      {shell_tool_definition, R"({"command":"ls","env":{}})", "$.env: unknown field; remove it"},
      {write_stdin_tool_definition, R"({"session_id":"s1"})", ""},
      {write_stdin_tool_definition, R"({"session_id":"s1","signal":"INT"})", "$.signal: unknown field; remove it"},
  };
  for (const Case& c : cases) {
    const ToolDefinition tool = c.tool();
    EXPECT_EQ(schema_refusal(tool, c.arguments), c.error) << tool.name << " " << c.arguments;
  }
}

}  // namespace
}  // namespace tarvo::assistant
