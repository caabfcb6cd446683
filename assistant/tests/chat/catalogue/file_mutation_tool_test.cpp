/*
 * Pins the apply_patch tool: its texts by length, newline count and a few fragments, its schema by
 * serialised pieces, and the checker's answers to sample calls. The request form of the same
 * definition is a bare native type, so the schema checked here does not travel with it.
 */
#include "assistant/chat/catalogue/file_mutation_tool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "assistant/offer/tool_offer.hpp"
#include "assistant/tests/chat/arguments/schema_refusal.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

TEST(FileMutationTool, DescriptionsAreTheFixedTexts) {
  const ToolDefinition tool = file_mutation_tool_definition();
  EXPECT_EQ(tool.name, "apply_patch");
  // Counts bytes, not characters, so each dash takes three. A change of wording that alters the
  // length needs a new number here.
  EXPECT_EQ(tool.description.size(), 2357u);
  EXPECT_EQ(std::count(tool.description.begin(), tool.description.end(), '\n'), 23);
  // The operation names are padded to one width before their dashes.
  EXPECT_NE(tool.description.find("\n* add    \xE2\x80\x94 create"), std::string::npos);
  EXPECT_NE(tool.description.find("\n* move   \xE2\x80\x94 rename"), std::string::npos);
  EXPECT_NE(tool.description.find(R"(`{ "changes": [ {"op":"add", ...}, ... ] }`)"), std::string::npos);
  const json& changes = tool.parameters->at("properties").at("changes");
  EXPECT_EQ(changes.at("description").get_ref<const std::string&>().size(), 290u);
  struct Case {
    const char* property;
    std::size_t bytes;
  };
  const Case cases[] = {{"path", 38}, {"content", 37}, {"overwrite", 71}, {"edits", 94}, {"from", 24}, {"to", 29}};
  const json& properties = changes.at("items").at("properties");
  for (const Case& c : cases) {
    EXPECT_EQ(properties.at(c.property).at("description").get_ref<const std::string&>().size(), c.bytes) << c.property;
  }
  // The operation is the one property without a text of its own.
  EXPECT_FALSE(properties.at("op").contains("description"));
}

TEST(FileMutationTool, SchemaSerialisesInKeyOrder) {
  // Held by value because the definition is a temporary; the references below point into this
  // object.
  const json parameters = file_mutation_tool_definition().parameters;
  // A search from position 0 that returns 0 means the dump starts with this text. Keys are sorted,
  // so additionalProperties leads and type comes last.
  EXPECT_EQ(parameters.dump().rfind(R"({"additionalProperties":false,"properties":{"changes":{"description":)", 0), 0u);
  EXPECT_TRUE(parameters.dump().ends_with(R"(},"required":["changes"],"type":"object"})"));
  const json& changes = parameters.at("properties").at("changes");
  EXPECT_NE(changes.dump().find(R"(},"minItems":1,"type":"array"})"), std::string::npos);
  std::string keys;
  // Each key is followed by a space, so the expected text ends in one.
  for (const auto& [key, value] : changes.at("items").at("properties").items()) keys += key + " ";
  EXPECT_EQ(keys, "content edits from op overwrite path to ");
  EXPECT_EQ(changes.at("items").at("properties").at("edits").at("items").dump(),
            R"({"additionalProperties":false,"properties":{"find":{"type":"string"},"replace":{"type":"string"}},)"
            R"("required":["find","replace"],"type":"object"})");
}

TEST(FileMutationTool, RequestsCarryOnlyTheNativePatchType) {
  // Compared as a whole object: a name, description or parameters beside the type would fail.
  EXPECT_EQ(tool_definitions_json(file_mutation_tool_definition()), json({{"type", "apply_patch"}}));
}

TEST(FileMutationTool, SchemaBoundsTheArguments) {
  struct Case {
    const char* arguments;
    const char* error;  // the checker's text, empty when accepted
  };
  // Paths in the refusals count from 0, so a missing replace in the first edit of the first change
  // reads $.changes[0].edits[0].replace. All four operations share one item shape: a lone add
  // passes, while an empty edits list or an unknown field is refused.
  const Case cases[] = {
      {R"({})", "$.changes: required field is missing"},
      {R"({"changes":[]})", "$.changes: array violates minItems=1"},
      {R"({"changes":[{"path":"/a.txt"}]})", "$.changes[0].op: required field is missing"},
      {R"({"changes":[{"op":"rename"}]})",
       R"($.changes[0].op: expected one of [String("add"), String("update"), String("move"), )"
       R"(String("delete")])"},
      // Which fields an operation needs is the executor's rule.
      {R"({"changes":[{"op":"add"}]})", ""},
      {R"({"changes":[{"op":"update","path":"/a.txt","edits":[{"find":"a","replace":"b"}]}]})", ""},
      {R"({"changes":[{"op":"update","path":"/a.txt","edits":[]}]})", "$.changes[0].edits: array violates minItems=1"},
      {R"({"changes":[{"op":"update","edits":[{"find":"a"}]}]})",
       "$.changes[0].edits[0].replace: required field is missing"},
      {R"({"changes":[{"op":"update","edits":[{"find":"a","replace":"b","all":true}]}]})",
       "$.changes[0].edits[0].all: unknown field; remove it"},
      {R"({"changes":[{"op":"delete","path":"/a.txt","force":true}]})", "$.changes[0].force: unknown field; remove it"},
      {R"({"changes":[{"op":"delete","path":"/a.txt"}],"dry_run":true})", "$.dry_run: unknown field; remove it"},
  };
  const ToolDefinition tool = file_mutation_tool_definition();
  for (const Case& c : cases) EXPECT_EQ(schema_refusal(tool, c.arguments), c.error) << c.arguments;
}

}  // namespace
}  // namespace tarvo::assistant
