// The memory screen's graph records: document rows become nodes whose ids
// match their edges, broken stored JSON never fails a row, and edges respect
// the node limit and are never doubled.

#include "memory/graph/explorer_graph_records.hpp"

#include "common/json/json_writer.hpp"
#include "memory/conversations/message_record.hpp"
#include "memory/tests/knowledge/knowledge_fixture.hpp"

#include <gtest/gtest.h>

namespace tarvo::memory {
namespace {

// Rows come from SELECTs of literals passed to the mappers, so no table has to be filled.
class ExplorerRecordsTest : public testing::KnowledgeTest {};

TEST_F(ExplorerRecordsTest, DocumentNodePropertiesAlwaysCarryTheFileAndWorkspace) {
  struct Case {
    const char* properties_json;
    const char* file_id;
    const char* properties;
  };
  // Stored properties are kept when they form an object; an array or broken text is replaced by an
  // empty object. The file and workspace columns are written last: a stored workspace_id of "x"
  // gives way to 7, and a missing file still shows as null.
  const Case cases[] = {
      {R"({"b":1,"a":2})", "4", R"({"a":2,"b":1,"file_id":4,"workspace_id":7})"},
      {"[1,2]", "4", R"({"file_id":4,"workspace_id":7})"},
      {"not json", "NULL", R"({"file_id":null,"workspace_id":7})"},
      {R"({"workspace_id":"x"})", "NULL", R"({"file_id":null,"workspace_id":7})"},
  };
  for (const Case& c : cases) {
    // file_id is put in as SQL text, so "NULL" becomes a real null and not a string. The mapper
    // reads by position, which fixes the order of the columns.
    auto node = read_row(fmt::format("SELECT 3,'file','Q3.xlsx','sales','{}',{},7", c.properties_json, c.file_id),
                     map_document_explorer_node);
    ASSERT_TRUE(node) << node.error().message();
    EXPECT_EQ(common::write_json(node->properties), c.properties) << c.properties_json;
    EXPECT_EQ(common::write_json(explorer_node_to_json(*node)),
              fmt::format(R"({{"id":"doc:3","kind":"file","label":"Q3.xlsx","summary":"sales","properties":{}}})",
                          c.properties));
  }

  // Unreadable evidence becomes {}. The ends 3 and 9 get the same "doc:" prefix as node ids, which
  // is how an edge finds its nodes.
  auto edge = read_row("SELECT 12,3,9,'CONTAINS','{broken'", map_document_explorer_edge);
  ASSERT_TRUE(edge) << edge.error().message();
  EXPECT_EQ(common::write_json(explorer_edge_to_json(*edge)),
            R"({"id":"edge:12","source":"doc:3","target":"doc:9","kind":"CONTAINS","evidence":{}})");
  auto listed = read_row(R"(SELECT 1,1,2,'TAGGED','["a"]')", map_document_explorer_edge);
  ASSERT_TRUE(listed);
  // Unlike node properties, evidence may be any valid JSON, so the array is kept.
  EXPECT_EQ(listed->evidence, nlohmann::json::array({"a"}));

  auto preference = read_row("SELECT 'style','short answers','user',42", map_preference_explorer_node);
  ASSERT_TRUE(preference) << preference.error().message();
  EXPECT_EQ(common::write_json(explorer_node_to_json(*preference)),
            R"({"id":"pref:style","kind":"saved_preference","label":"style","summary":"short answers",)"
            R"("properties":{"origin":"user","updated_at":42}})");

  // A null id is not tolerated, since no node id could be built from it.
  EXPECT_FALSE(read_row("SELECT NULL,'file','n','s','{}',NULL,7", map_document_explorer_node));
}

TEST(AddExplorerEdge, NewTargetsStopAtTheLimitAndEdgesAreAddedOnce) {
  ExplorerNodes nodes{{"a", {.id = "a", .label = "A"}}, {"b", {.id = "b", .label = "B"}}};
  std::vector<ExplorerEdge> edges;

  // The two places are taken and "c" is not present, so both the node and its edge are dropped.
  add_explorer_edge(nodes, edges, 2, "a", {.id = "c"}, "LINKS", {{"n", 1}});
  EXPECT_EQ(nodes.size(), 2u);
  EXPECT_TRUE(edges.empty());

  add_explorer_edge(nodes, edges, 2, "a", {.id = "b", .label = "other label"}, "LINKS", {{"n", 1}});
  // Same source, kind and target as the call before, so it is ignored and the first evidence, n =
  // 1, stays.
  add_explorer_edge(nodes, edges, 2, "a", {.id = "b"}, "LINKS", {{"n", 2}});
  // Raising the limit to 3 leaves one place, and now "c" comes in together with its edge.
  add_explorer_edge(nodes, edges, 3, "a", {.id = "c"}, "LINKS", nullptr);
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(edges[0].id, "a/LINKS/b");
  EXPECT_EQ(edges[0].evidence, (nlohmann::json{{"n", 1}}));
  // Linking to a present node does not overwrite it with the label passed along.
  EXPECT_EQ(nodes.at("b").label, "B");
  EXPECT_EQ(edges[1].target, "c");
  EXPECT_EQ(nodes.size(), 3u);
}

}  // namespace
}  // namespace tarvo::memory
