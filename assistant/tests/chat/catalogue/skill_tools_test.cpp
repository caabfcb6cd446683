/*
 * Tests the definitions of the tools that install skills and prepare Python environments. A table
 * fixes each description's size, its line feeds and the schema's required list; a second table
 * runs sample arguments through schema_refusal. The last test reads the wording about installing
 * uv, both in the description and in the install_uv argument, so that the two tell the model the
 * same thing. No installer is run here.
 */
#include "assistant/chat/catalogue/skill_tools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "assistant/tests/chat/arguments/schema_refusal.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

TEST(SkillTools, NamesDescriptionsAndClosedSchemas) {
  struct Case {
    ToolDefinition tool;
    const char* name;
    std::size_t bytes;
    long line_feeds;
    const char* required;
  };
  const Case cases[] = {
      {install_skill_tool_definition(), "install_skill", 1019, 4, R"(["source"])"},
      {check_python_deps_tool_definition(), "check_python_deps", 699, 2, R"(["packages"])"},
      {prepare_python_env_tool_definition(), "prepare_python_env", 1279, 4, "[]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.tool.name, c.name);
    EXPECT_EQ(c.tool.description.size(), c.bytes) << c.name;
    EXPECT_EQ(std::count(c.tool.description.begin(), c.tool.description.end(), '\n'), c.line_feeds) << c.name;
    EXPECT_EQ(c.tool.parameters->dump().rfind(R"({"additionalProperties":false,"properties":{)", 0), 0u) << c.name;
    // The list is compared as dumped text, so prepare_python_env must have an explicit empty list,
    // "[]"; a schema without the key makes at() throw.
    EXPECT_EQ(c.tool.parameters->at("required").dump(), c.required) << c.name;
    for (const auto& [key, property] : c.tool.parameters->at("properties").items()) {
      EXPECT_TRUE(property.contains("description")) << c.name << "." << key;
    }
  }
}

TEST(SkillTools, SchemasBoundTheArguments) {
  struct Case {
    std::function<ToolDefinition()> tool;
    const char* arguments;
    const char* error;  // the checker's text, empty when accepted
  };
  // The schema checks types and required keys, not sense: an empty packages array passes. Array
  // errors give the position from 0, so the number 3 in ["PIL",3] is reported at $.packages[1].
  // With url in place of source, the expected error is the missing source, not the unknown url.
  const Case cases[] = {
      // Neither skill nor env_name passes here; the executor refuses it.
      {prepare_python_env_tool_definition, R"({})", ""},
      {prepare_python_env_tool_definition, R"({"packages":"requests"})", "$.packages: expected array"},
      {check_python_deps_tool_definition, R"({"packages":[]})", ""},
      {check_python_deps_tool_definition, R"({"packages":"PIL"})", "$.packages: expected array"},
      {check_python_deps_tool_definition, R"({"packages":["PIL",3]})", "$.packages[1]: expected string"},
      {install_skill_tool_definition, R"({"source":"~/skills/pdf"})", ""},
      {install_skill_tool_definition, R"({"url":"https://x/skill.tgz"})", "$.source: required field is missing"},
  };
  for (const Case& c : cases) {
    const ToolDefinition tool = c.tool();
    EXPECT_EQ(schema_refusal(tool, c.arguments), c.error) << tool.name << " " << c.arguments;
  }
}

// What the model is told about installing uv is what the executor does: the
// release archive checked against the digest the release publishes, put in
// the user's local tool folder, never a script piped to a shell.
TEST(SkillTools, InstallingUvIsOfferedAsTheCheckedReleaseArchive) {
  const ToolDefinition tool = prepare_python_env_tool_definition();
  const std::string argument = tool.parameters->at("properties").at("install_uv").at("description");
  // Both texts go through the same checks, since changing just one of them would leave the model
  // with two accounts of the same step.
  for (const std::string& text : {tool.description, argument}) {
    EXPECT_NE(text.find("release archive"), std::string::npos) << text;
    EXPECT_NE(text.find("SHA-256 the release publishes"), std::string::npos) << text;
    EXPECT_NE(text.find("~/.local/bin"), std::string::npos) << text;
    // These words must be absent: each would describe another way of installing than the checked
    // archive.
    EXPECT_EQ(text.find("pinned"), std::string::npos) << text;
    EXPECT_EQ(text.find("curl"), std::string::npos) << text;
    EXPECT_EQ(text.find("official installer"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tarvo::assistant
