/*
 * Checks four workspace tool definitions in two ways: the fixed parts of each definition against a
 * table, and their schemas by passing sample arguments to the checker and comparing its refusal
 * text.
 */
#include "assistant/chat/catalogue/workspace_tools.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "assistant/tests/chat/arguments/schema_refusal.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

TEST(WorkspaceTools, NamesDescriptionsAndClosedSchemas) {
  struct Case {
    ToolDefinition tool;
    const char* name;
    std::size_t bytes;
    const char* required;
  };
  // The number is the description's length in bytes, so an edit that changes the length needs a
  // new number here.
  const Case cases[] = {
      {get_workspace_summary_tool_definition(), "get_workspace_summary", 75, "[]"},
      {remember_tool_definition(), "remember", 247, R"(["key","value"])"},
      {forget_memory_tool_definition(), "forget_memory", 402, R"(["topic_keys","preference_keys"])"},
      {search_past_messages_tool_definition(), "search_past_messages", 153, R"(["query"])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.tool.name, c.name);
    EXPECT_EQ(c.tool.description.size(), c.bytes) << c.name;
    // rfind with position 0 tests for a prefix. Object keys are dumped in sorted order, so
    // additionalProperties comes first, and the prefix also matches an empty properties object.
    EXPECT_EQ(c.tool.parameters->dump().rfind(R"({"additionalProperties":false,"properties":{)", 0), 0u) << c.name;
    EXPECT_EQ(c.tool.parameters->at("required").dump(), c.required) << c.name;
    for (const auto& [key, property] : c.tool.parameters->at("properties").items()) {
      EXPECT_FALSE(property.contains("description")) << c.name << "." << key;
    }
  }
  EXPECT_EQ(get_workspace_summary_tool_definition().parameters->at("properties"), json::object());
}

TEST(WorkspaceTools, SchemasBoundTheArguments) {
  struct Case {
    std::function<ToolDefinition()> tool;
    const char* arguments;
    const char* error;  // the checker's text, empty when accepted
  };
  // Both key lists of forget_memory are required but may be empty: two empty arrays pass, and
  // leaving out preference_keys is refused. `limit` may be left out of a search, yet the string
  // "5" is not taken for an integer.
  const Case cases[] = {
      {get_workspace_summary_tool_definition, R"({})", ""},
      {get_workspace_summary_tool_definition, R"({"workspace":"home"})", "$.workspace: unknown field; remove it"},
      {forget_memory_tool_definition, R"({"topic_keys":[],"preference_keys":[]})", ""},
      {forget_memory_tool_definition, R"({"topic_keys":["t"]})", "$.preference_keys: required field is missing"},
      {search_past_messages_tool_definition, R"({"query":"budget"})", ""},
      {search_past_messages_tool_definition, R"({"query":"budget","limit":"5"})", "$.limit: expected integer"},
      {remember_tool_definition, R"({"key":"name","value":7})", "$.value: expected string"},
  };
  for (const Case& c : cases) {
    const ToolDefinition tool = c.tool();
    EXPECT_EQ(schema_refusal(tool, c.arguments), c.error) << tool.name << " " << c.arguments;
  }
}

}  // namespace
}  // namespace tarvo::assistant
