/*
 * Pins the consult_skill tool's name, description length and serialised schema, and runs sample
 * arguments through that schema, where neither field is required but an unknown one is refused.
 */
#include "assistant/chat/catalogue/consult_skill_tool.hpp"

#include <gtest/gtest.h>

#include <string>

#include "assistant/tests/chat/arguments/schema_refusal.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

TEST(ConsultSkillTool, FixedTextsAndAnAlwaysPresentEmptyRequiredList) {
  const ToolDefinition tool = consult_skill_tool_definition();
  EXPECT_EQ(tool.name, "consult_skill");
  EXPECT_EQ(tool.description.size(), 278u);
  // nlohmann's json keeps object keys sorted, so the dump is the same whatever order the
  // definition sets them in and can be compared as one string.
  EXPECT_EQ(tool.parameters->dump(),
            R"({"additionalProperties":false,"properties":{"name":{"description":"Skill name. Omit to discover )"
            R"(workflows.","type":"string"},"reference":{"description":"Optional exact reference path within the )"
            R"(named skill.","type":"string"}},"required":[],"type":"object"})");
}

TEST(ConsultSkillTool, SchemaBoundsTheArguments) {
  struct Case {
    const char* arguments;
    const char* error;  // the checker's text, empty when accepted
  };
  // An accepted call yields an empty refusal, so one comparison serves both outcomes. The path of
  // a refused field starts at $, the root of the arguments.
  const Case cases[] = {
      {R"({})", ""},
      {R"({"name":"pdf","reference":"forms.md"})", ""},
      // Whether a reference alone means anything is the executor's call.
      {R"({"reference":"forms.md"})", ""},
      {R"({"skill":"pdf"})", "$.skill: unknown field; remove it"},
  };
  const ToolDefinition tool = consult_skill_tool_definition();
  for (const Case& c : cases) EXPECT_EQ(schema_refusal(tool, c.arguments), c.error) << c.arguments;
}

}  // namespace
}  // namespace tarvo::assistant
