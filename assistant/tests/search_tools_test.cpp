/*
 * Pins down the search tools as the model sees them: their names, description sizes, argument
 * schemas, the strict form in which they are offered, and the exact error text for arguments out
 * of bounds. The definitions come from one ordered list, which the first and last tests walk in
 * full. The bounds test goes through validate_tool_call_arguments with parsed JSON, so it checks
 * the schema and the wording of the checker together. The last test calls the handlers directly
 * and expects each of them to refuse.
 */
#include "assistant/chat/search_tools.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <vector>

#include "assistant/chat/tool_argument_checks.hpp"
#include "assistant/chat/tool_executors.hpp"
#include "assistant/chat/tool_offer.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// The order is part of the contract: the first test pairs this list with its expected names by
// position and looks up tools[1] and tools[3] by index.
std::vector<ToolDefinition> search_tools() {
  return {semantic_search_tool_definition(),     search_document_graph_tool_definition(),
          document_outline_tool_definition(),    search_document_units_tool_definition(),
          read_document_units_tool_definition(), recall_memory_tool_definition()};
}

TEST(SearchTools, NamesDescriptionsAndClosedSchemas) {
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"semantic_search", 175},       {"search_document_graph", 293}, {"document_outline", 431},
      {"search_document_units", 180}, {"read_document_units", 244},   {"recall_memory", 247}};
  const auto tools = search_tools();
  ASSERT_EQ(tools.size(), expected.size());
  for (std::size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(tools[i].name, expected[i].first);
    // The size is a byte count that stands in for the whole text, so an edit that changes a
    // description's length must change the number as well.
    EXPECT_EQ(tools[i].description.size(), expected[i].second) << tools[i].name;
    // rfind with position 0 can match only at the start, which makes this a prefix test. The JSON
    // object keeps its keys sorted, so the prefix also shows that no key stands before
    // additionalProperties or between it and properties.
    EXPECT_EQ(tools[i].parameters.dump().rfind(R"({"additionalProperties":false,"properties":{)", 0), 0u)
        << tools[i].name;
    for (const auto& [name, property] : tools[i].parameters.at("properties").items()) {
      // Only semantic_search describes its individual properties; a description on a property of
      // another tool fails here.
      EXPECT_EQ(property.contains("description"), tools[i].name == "semantic_search") << tools[i].name << "." << name;
    }
  }
  EXPECT_EQ(tools[1].parameters.at("properties").at("query").dump(), R"({"type":"string"})");
  EXPECT_EQ(tools[1].parameters.at("properties").at("k").dump(), R"({"type":"integer"})");
  EXPECT_EQ(tools[3].parameters.at("required"), json::array({"file_id", "query"}));
}

TEST(SearchTools, OfferedInStrictForm) {
  const json offered = tool_definitions_json(semantic_search_tool_definition());
  EXPECT_EQ(offered.at("strict"), true);
  // The strict form lists k as required although it has a default. A caller leaves it out by
  // sending null, which the anyOf checked next allows.
  EXPECT_EQ(offered.at("parameters").at("required"), json::array({"k", "query"}));
  EXPECT_EQ(offered.at("parameters").at("properties").at("k"),
            json::parse(R"({"anyOf":[{"description":"Max results (default 5).","type":"integer"},{"type":"null"}]})"));
}

TEST(SearchTools, SchemasBoundTheArguments) {
  struct Case {
    std::function<ToolDefinition()> tool;
    const char* arguments;
    const char* error;  // the checker's text, empty when accepted
  };
  // Limits are tried on both sides where it matters: limit 200 passes and 201 fails, start
  // 4294967295 passes and 4294967296 fails. Enum values are case-sensitive, so "decision" passes
  // and "Decision" does not.
  const Case cases[] = {
      {document_outline_tool_definition, R"({"file_id":1,"limit":200})", ""},
      {document_outline_tool_definition, R"({"file_id":1,"limit":0})", "$.limit: number violates minimum=1"},
      {document_outline_tool_definition, R"({"file_id":1,"limit":201})", "$.limit: number violates maximum=200"},
      {document_outline_tool_definition, R"({"file_id":1,"offset":-1})", "$.offset: number violates minimum=0"},
      {search_document_units_tool_definition, R"({"file_id":1})", "$.query: required field is missing"},
      {search_document_units_tool_definition, R"({"file_id":1,"query":"q","limit":21})",
       "$.limit: number violates maximum=20"},
      {read_document_units_tool_definition, R"({"file_id":1,"start":0,"end":1})", "$.start: number violates minimum=1"},
      {read_document_units_tool_definition, R"({"file_id":1,"start":4294967295,"end":4294967295})", ""},
      {read_document_units_tool_definition, R"({"file_id":1,"start":4294967296,"end":1})",
       "$.start: number violates maximum=4294967295"},
      {recall_memory_tool_definition, R"({"topic":"t","kind":"decision"})", ""},
      {recall_memory_tool_definition, R"({"topic":"t","kind":"Decision"})",
       R"($.kind: expected one of [String("query"), String("action"), String("decision"), String("reflection")])"},
      {semantic_search_tool_definition, R"({"query":"q","path":"/x"})", "$.path: unknown field; remove it"},
  };
  for (const Case& c : cases) {
    const ToolDefinition tool = c.tool();
    const auto checked = validate_tool_call_arguments(tool, json::parse(c.arguments));
    // The table holds only the middle of the message. For limit 0 the whole text is "Tool
    // arguments invalid at $.limit: number violates minimum=1. No tool was executed".
    const std::string expected =
        *c.error == '\0' ? "" : "Tool arguments invalid at " + std::string(c.error) + ". No tool was executed";
    EXPECT_EQ(checked ? std::string() : checked.error(), expected) << tool.name << " " << c.arguments;
  }
}

TEST(SearchTools, HandlersAnswerThatNoExecutorIsBoundYet) {
  tarvo::testing::TempDir dir;
  auto connection = store::Connection::open(dir / "tarvo.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(connection) << connection.error().message();
  for (const ToolDefinition& tool : search_tools()) {
    EXPECT_EQ(tool_executor(tool.name), nullptr) << tool.name;
    // Each handler gets the same arguments, although search_document_units also requires file_id.
    // The expected refusal therefore has to come without the arguments being checked against the
    // schema.
    const auto result = (*tool.handler)(*connection, {{"query", "x"}});
    ASSERT_FALSE(result) << tool.name;
    EXPECT_EQ(result.error(), "tool not available yet: " + tool.name);
  }
}

}  // namespace
}  // namespace tarvo::assistant
