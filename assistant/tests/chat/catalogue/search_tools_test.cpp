/*
 * Tests six search tools from three sides: the fixed wording and schema shape of their
 * definitions, the arguments the checker accepts or refuses, and the answers their handlers give
 * over a real SQLite store. One helper builds the definitions, and the tests that walk its list
 * either rely on its order or look a tool up by name. The argument cases stop at the checker and
 * run no handler, while the handler test passes its arguments straight to the handler with a
 * connection. Sizes and messages are compared exactly, so a reworded description or error must be
 * changed here too.
 */
#include "assistant/chat/catalogue/search_tools.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "assistant/chat/arguments/tool_argument_checks.hpp"
#include "assistant/chat/executors/tool_executors.hpp"
#include "assistant/offer/tool_offer.hpp"
#include "store/migrate.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// The order matters: the first test compares entry i with row i of its table, and also reaches
// search_document_graph as tools[1] and search_document_units as tools[3].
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
    EXPECT_EQ(tools[i].description.size(), expected[i].second) << tools[i].name;
    // rfind with start position 0 can match only at the front, so this is a prefix test.
    // nlohmann's json sorts object keys and dumps without spaces, which puts additionalProperties
    // first and properties next; another key sorting between or before them would break the match.
    EXPECT_EQ(tools[i].parameters->dump().rfind(R"({"additionalProperties":false,"properties":{)", 0), 0u)
        << tools[i].name;
    for (const auto& [name, property] : tools[i].parameters->at("properties").items()) {
      // Comparing the two booleans checks both directions: each semantic_search property must
      // carry a description, and a description on a property of another tool fails.
      EXPECT_EQ(property.contains("description"), tools[i].name == "semantic_search") << tools[i].name << "." << name;
    }
  }
  EXPECT_EQ(tools[1].parameters->at("properties").at("query").dump(), R"({"type":"string"})");
  EXPECT_EQ(tools[1].parameters->at("properties").at("k").dump(), R"({"type":"integer"})");
  EXPECT_EQ(tools[3].parameters->at("required"), json::array({"file_id", "query"}));
}

TEST(SearchTools, OfferedInStrictForm) {
  const json offered = tool_definitions_json(semantic_search_tool_definition());
  EXPECT_EQ(offered.at("strict"), true);
  // The strict form lists k as required although a call may leave it out. To make up for that, k
  // may be null: its own schema becomes the first anyOf branch and a null type the second.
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
  // Limits are tried on both sides of the edge: limit 200 passes and 201 fails. The top of start
  // is 4294967295, the largest unsigned 32-bit value, so 4294967296 is the first number refused.
  // In that row end is below start, yet the expected error names just the maximum.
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
    // The table holds just the middle of the message. "$.limit: number violates minimum=1" becomes
    // "Tool arguments invalid at $.limit: number violates minimum=1. No tool was executed", while
    // an empty entry stays empty and matches an accepted call.
    const std::string expected =
        *c.error == '\0' ? "" : "Tool arguments invalid at " + std::string(c.error) + ". No tool was executed";
    EXPECT_EQ(checked ? std::string() : checked.error(), expected) << tool.name << " " << c.arguments;
  }
}

// The search executors are bound: the document tools reach the structured
// index over the store, which looks for the file on disk, the graph search
// finds the store's node, and the meaning and memory searches answer from
// the empty index and memory.
TEST(SearchTools, HandlersReachTheirExecutors) {
  // Declared before the store so that it is destroyed after it, when nothing here still holds the
  // database inside it.
  tarvo::testing::TempDir dir;
  auto opened = store::open_store_at(dir / "tarvo.db");
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_TRUE(store::migrate_store(*opened));
  store::Connection* connection = &opened->connection;
  // a.pdf is never created. The row for file 5 points to it, so the document tools fail on the
  // path, and that error shows they got as far as the disk.
  const std::string missing = (dir / "a.pdf").string();
  ASSERT_TRUE(connection->execute_batch(fmt::format(
      "INSERT INTO workspaces(id, name, created_at) VALUES (1, 'one', 0);"
      "INSERT INTO roots(id, workspace_id, path, added_at) VALUES (1, 1, '{}', 0);"
      "INSERT INTO files(id, root_id, path, indexed_at) VALUES (5, 1, '{}', 0);"
      "INSERT INTO document_nodes(entity_key, workspace_id, kind, name, created_at, updated_at) "
      "VALUES ('topic:1:lease', 1, 'topic', 'Lease', 0, 0);",
      dir.path().string(), missing)));
  const std::string unavailable =
      fmt::format("document path unavailable: cannot resolve {}: no such file or folder", missing);
  // An empty error means that the call must succeed. The lookup by at() throws for a name without
  // a row, so a tool added to search_tools() needs one here.
  const std::map<std::string, std::pair<json, std::string>> expected = {
      {"semantic_search", {{{"query", "lease terms"}}, ""}},
      {"search_document_graph", {{{"query", "lease"}}, ""}},
      {"document_outline", {{{"file_id", 5}}, unavailable}},
      {"search_document_units", {{{"file_id", 5}, {"query", "lease"}}, unavailable}},
      {"read_document_units", {{{"file_id", 5}, {"start", 1}, {"end", 1}}, unavailable}},
      {"recall_memory", {{{"topic", "x"}}, ""}},
  };
  for (const ToolDefinition& tool : search_tools()) {
    const auto& [arguments, error] = expected.at(tool.name);
    EXPECT_NE(tool_executor(tool.name), nullptr) << tool.name;
    const auto result = (*tool.handler)(*connection, arguments);
    if (error.empty()) {
      ASSERT_TRUE(result) << tool.name << ": " << result.error();
      if (tool.name == "semantic_search") {
        EXPECT_EQ(result->at("mode"), "empty");
      } else if (tool.name == "recall_memory") {
        EXPECT_EQ(result->at("results"), json::array());
      } else {
        // The size is asserted first so that index 0 exists when the node is read.
        ASSERT_EQ(result->at("results").size(), 1u) << tool.name;
        EXPECT_EQ(result->at("results")[0]["node"]["entity_key"], "topic:1:lease") << tool.name;
      }
      continue;
    }
    ASSERT_FALSE(result) << tool.name;
    EXPECT_EQ(result.error(), error) << tool.name;
  }
}

}  // namespace
}  // namespace tarvo::assistant
