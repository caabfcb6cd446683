// The graph search over nodes the test writes itself: what a query matches,
// in which order and with which score, which edges come with each hit, and
// the graph's totals.

#include "memory/graph/document_graph_query.hpp"

#include "memory/tests/knowledge/knowledge_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarvo::memory {
namespace {

using Rows = std::vector<std::string>;

// Writes nodes and edges with plain SQL, so a test controls times, weights and insertion order
// exactly, and reads them back through document_graph_query.
class DocumentGraphQueryTest : public testing::KnowledgeTest {
 protected:
  void SetUp() override {
    KnowledgeTest::SetUp();
    exec("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'one', 0), (2, 'two', 0)");
  }

  // No indexing call follows the insert, so the search has to find a row from the table write
  // alone. The returned row id is what edge() takes as an end point.
  std::int64_t node(std::string_view key, std::string_view name, std::string_view summary = "",
                    std::int64_t workspace = 1, std::int64_t updated_at = 0, std::string_view kind = "topic") {
    auto added = db().execute(
        "INSERT INTO document_nodes(entity_key, workspace_id, kind, name, summary, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6)",
        key, workspace, kind, name, summary, updated_at);
    EXPECT_TRUE(added) << added.error().message();
    return db().last_insert_rowid();
  }

  // The evidence repeats the edge kind, for example {"source":"CONTAINS"}, so a test can tell that
  // a relation carries the evidence of its own edge. The doubled braces are fmt's escape for
  // single ones.
  void edge(std::int64_t source, std::int64_t target, std::string_view kind, double weight) {
    auto added = db().execute(
        "INSERT INTO document_edges(source_id, target_id, kind, weight, evidence_json, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 0)",
        source, target, kind, weight, fmt::format(R"({{"source":"{}"}})", kind));
    ASSERT_TRUE(added) << added.error().message();
  }

  std::vector<GraphSearchHit> query(std::string_view text, std::optional<std::int64_t> workspace = std::nullopt,
                                    std::uint64_t k = 20) {
    auto hits = document_graph_query(db(), text, workspace, k);
    EXPECT_TRUE(hits) << hits.error().message();
    return hits.value_or(std::vector<GraphSearchHit>{});
  }

  // Keeps the order of the hits, so comparing the keys also checks the ranking.
  static Rows keys(const std::vector<GraphSearchHit>& hits) {
    Rows out;
    for (const GraphSearchHit& hit : hits) out.push_back(hit.node.entity_key);
    return out;
  }
};

TEST_F(DocumentGraphQueryTest, AnyWordOfTheQueryMatchesAndNoInputActsAsQuerySyntax) {
  node("topic:1:budget", "budget");
  node("topic:1:2024", "2024");
  node("topic:1:report", "Report", "yearly");
  node("topic:1:other", "other");
  struct Case {
    const char* query;
    Rows keys;
  };
  // In SQLite's full-text syntax "summary:" would select a column, and NEAR, OR and * are
  // operators. Read that way, "summary:yearly" would find the report, and the unclosed NEAR would
  // be an error. Input without any word gives no hits and no error.
  const Case cases[] = {
      {"budget 2024 report!", {"topic:1:2024", "topic:1:budget", "topic:1:report"}},
      {"summary:yearly", {}},
      {"yearly NEAR(x", {"topic:1:report"}},
      {"\"report\" OR *", {"topic:1:report"}},
      {"!!! ???", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    Rows found = keys(query(c.query));
    // This test asks which nodes match, not in which order, so the found keys are sorted to fit
    // the expected lists.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.keys) << c.query;
  }
}

TEST_F(DocumentGraphQueryTest, TheStrongerMatchComesFirstWithTheHigherScore) {
  // Both nodes contain "lease", but one has it once in a long summary while the other has it in
  // its name and in a short summary.
  node("topic:1:weak", "contract", "a long text about many things and also one lease among the other words");
  node("topic:1:strong", "lease", "lease terms");
  const auto hits = query("lease");
  ASSERT_EQ(keys(hits), (Rows{"topic:1:strong", "topic:1:weak"}));
  EXPECT_GT(hits[0].rank, hits[1].rank);
  EXPECT_GT(hits[1].rank, 0.0F);
  // A rank lies strictly between 0 and 1 here, and higher is better.
  EXPECT_LT(hits[0].rank, 1.0F);

  // Equal matches go to the node updated last.
  node("topic:1:old", "invoice", "", 1, 100);
  // Inserted in the order old, new, mid, so neither insertion order nor its reverse gives the
  // expected result; the update times 200, 150 and 100 do.
  node("topic:1:new", "invoice", "", 1, 200);
  node("topic:1:mid", "invoice", "", 1, 150);
  EXPECT_EQ(keys(query("invoice")), (Rows{"topic:1:new", "topic:1:mid", "topic:1:old"}));
}

TEST_F(DocumentGraphQueryTest, TheLimitAndTheWorkspaceBoundTheHits) {
  // t0 to t3 get the update times 0 to 3 and the node of workspace 2 gets 10. The matches are
  // equal in text, so time alone decides the order.
  for (int i = 0; i < 4; ++i) node(fmt::format("topic:1:t{}", i), "tax", "", 1, i);
  node("topic:2:tax", "tax", "", 2, 10);
  struct Case {
    std::optional<std::int64_t> workspace;
    std::uint64_t k;
    Rows keys;
  };
  // A limit of 0 is taken literally and returns nothing. Without a workspace the search spans
  // both, so a limit of 2 takes one node from either. Workspace 3 does not exist, which gives an
  // empty list instead of an error.
  const Case cases[] = {
      {std::nullopt, 0, {}},
      {std::nullopt, 2, {"topic:2:tax", "topic:1:t3"}},
      {std::nullopt, 20, {"topic:2:tax", "topic:1:t3", "topic:1:t2", "topic:1:t1", "topic:1:t0"}},
      {1, 20, {"topic:1:t3", "topic:1:t2", "topic:1:t1", "topic:1:t0"}},
      {2, 20, {"topic:2:tax"}},
      {3, 20, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keys(query("tax", c.workspace, c.k)), c.keys) << c.workspace.value_or(0) << " " << c.k;
  }
}

TEST_F(DocumentGraphQueryTest, AHitBringsItsTwelveHeaviestEdgesOldestFirstAmongEqualWeights) {
  const std::int64_t folder = node("folder:3:a", "a", "", 1, 0, "folder");
  const std::int64_t hub = node("file:1", "hub", "", 1, 0, "file");
  const std::int64_t type = node("doctype:1:report", "report", "", 1, 0, "doc_type");
  edge(folder, hub, "CONTAINS", 1.0);
  // The expected order. Both edges of weight 1.0 come first, the older CONTAINS ahead of HAS_TYPE,
  // although HAS_TYPE is written last of all; weight counts before age.
  Rows heaviest = {"CONTAINS in folder:3:a", "HAS_TYPE out doctype:1:report"};
  for (int i = 0; i < 28; ++i) {
    const std::string key = fmt::format("keyword:1:k{:02}", i);
    // Indices 0, 3, 6 up to 27 are heavy, which makes ten edges of 0.9. With the two of weight 1.0
    // that fills the twelve places, and the 18 edges of 0.65 are left out.
    const bool heavy = i % 3 == 0;
    edge(hub, node(key, fmt::format("k{:02}", i), "", 1, 0, "keyword"), "TAGGED", heavy ? 0.9 : 0.65);
    if (heavy) heaviest.push_back("TAGGED out " + key);
  }
  edge(hub, type, "HAS_TYPE", 1.0);

  const auto hits = query("hub");
  ASSERT_EQ(hits.size(), 1u);
  Rows edges;
  for (const DocumentNeighbor& neighbour : hits[0].relations) {
    // The direction is seen from the hit: the folder points at the hub, so that edge reads "in",
    // while the hub's own edges read "out".
    edges.push_back(neighbour.edge_kind + " " + neighbour.direction + " " + neighbour.node.entity_key);
  }
  EXPECT_EQ(edges, heaviest);
  EXPECT_EQ(hits[0].relations.front().evidence_json, R"({"source":"CONTAINS"})");
  EXPECT_EQ(hits[0].node.kind, "file");
}

TEST_F(DocumentGraphQueryTest, CountsAreTheGraphsTotals) {
  // An empty graph has totals of zero; it is not a failure.
  auto empty = document_graph_counts(db());
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(*empty, (GraphCounts{0, 0, 0}));

  const std::int64_t a = node("file:1", "a", "", 1, 0, "file");
  const std::int64_t b = node("file:2", "b", "", 1, 0, "file");
  const std::int64_t t = node("topic:1:x", "x");
  edge(a, t, "ABOUT", 0.9);
  edge(b, t, "ABOUT", 0.9);
  edge(a, b, "CONTAINS", 1.0);
  auto counts = document_graph_counts(db());
  ASSERT_TRUE(counts) << counts.error().message();
  // The topic counts among the nodes but not among the files, so 3 nodes include 2 files.
  EXPECT_EQ(*counts, (GraphCounts{.nodes = 3, .edges = 3, .files = 2}));
}

TEST_F(DocumentGraphQueryTest, AStoreFailureIsAStorageError) {
  node("topic:1:tax", "tax");
  // The node stays in place, so the search still has a hit and fails at the point where it needs
  // that hit's edges. The totals need the same table and fail too.
  exec("DROP TABLE document_edges");
  auto hits = document_graph_query(db(), "tax", std::nullopt, 5);
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().kind(), MemoryError::Kind::Storage);
  EXPECT_TRUE(hits.error().message().starts_with("storage error: ")) << hits.error().message();
  EXPECT_FALSE(document_graph_counts(db()));
}

}  // namespace
}  // namespace tarvo::memory
