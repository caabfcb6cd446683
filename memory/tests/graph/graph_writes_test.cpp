// Document-graph writes: a rebuild that finds nothing new writes nothing,
// absent file and run keep what is stored, labels share one node per
// workspace whatever their case, and label texts are cut on whole characters.

#include "memory/graph/graph_writes.hpp"

#include "common/text/unicode.hpp"
#include "memory/conversations/message_record.hpp"
#include "memory/tests/knowledge/knowledge_fixture.hpp"

#include <gtest/gtest.h>

namespace tarvo::memory {
namespace {

// The seeded rows supply the ids that the tests write by hand: workspace 7, file 4 and runs 1 and
// 2. A test that needs another file or run has to add it here or insert it itself.
class GraphWritesTest : public testing::KnowledgeTest {
 protected:
  void SetUp() override {
    KnowledgeTest::SetUp();
    exec("INSERT INTO workspaces(id, name, created_at) VALUES (7, 'w', 0);"
         "INSERT INTO roots(id, workspace_id, path, added_at) VALUES (1, 7, '/r', 0);"
         "INSERT INTO files(id, root_id, path, indexed_at) VALUES (4, 1, '/r/a.txt', 0), (5, 1, '/r/b.txt', 0);"
         "INSERT INTO document_graph_runs(id, started_at) VALUES (1, 0), (2, 0);");
  }

  // A failed write is reported at once and turned into id -1, so the calling test runs on and its
  // later comparisons fail as well. The error is read only when the expectation fails, because
  // gtest evaluates the streamed message only then.
  std::int64_t upsert(const DocumentNodeWrite& node) {
    auto id = upsert_document_node(db(), node);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(-1);
  }

  // Joins the columns into one string so that a step can be checked in a single comparison. File,
  // generation and hash are nullable and need coalesce, since in SQLite one NULL operand makes the
  // whole || chain NULL.
  std::string row(std::int64_t id) {
    return text(fmt::format("SELECT coalesce(file_id,'-')||' '||coalesce(generation,'-')||' '||"
                            "coalesce(content_hash,'-')||' '||summary||' '||created_at||' '||updated_at "
                            "FROM document_nodes WHERE id={}",
                            id))
        .value_or("missing");
  }
};

// The steps run in order against a single stored node. created_at has to stay at 100 throughout,
// and updated_at shows whether a step wrote anything, because every step passes a new time.
TEST_F(GraphWritesTest, ANodeChangesOnlyWhereAValueDiffers) {
  DocumentNodeWrite node{.entity_key = "file:4",
                         .workspace_id = 7,
                         .file_id = 4,
                         .kind = "file",
                         .name = "a.txt",
                         .summary = "old",
                         .content_hash = "h",
                         .generation = 1,
                         .now = 100};
  const std::int64_t id = upsert(node);
  EXPECT_EQ(row(id), "4 1 h old 100 100");

  struct Step {
    const char* what;
    DocumentNodeWrite change;
    const char* after;
  };
  // Edits a copy of the first node, not the result of the step before. That is why later steps
  // clear the hash again: otherwise they would send "h" and write it back.
  auto with = [&](auto edit) {
    DocumentNodeWrite changed = node;
    edit(changed);
    return changed;
  };
  // An absent value is not treated alike in every column. Without a file and a run the stored 4
  // and 1 stay and the time remains 100, while an absent hash differs from "h", is written as NULL
  // and moves the time to 400.
  const Step steps[] = {
      {"same values", with([](auto& n) { n.now = 200; }), "4 1 h old 100 100"},
      {"no file, no run", with([](auto& n) { n.file_id.reset(), n.generation.reset(), n.now = 300; }),
       "4 1 h old 100 100"},
      {"hash cleared", with([](auto& n) { n.content_hash.reset(), n.now = 400; }), "4 1 - old 100 400"},
      {"summary", with([](auto& n) { n.content_hash.reset(), n.summary = "new", n.now = 500; }),
       "4 1 - new 100 500"},
      {"new run", with([](auto& n) { n.content_hash.reset(), n.summary = "new", n.generation = 2, n.now = 600; }),
       "4 2 - new 100 600"},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(upsert(step.change), id) << step.what;
    EXPECT_EQ(row(id), step.after) << step.what;
  }
  // The full-text entry follows the summary.
  EXPECT_EQ(scalar("SELECT count(*) FROM document_nodes_fts WHERE document_nodes_fts MATCH 'new'"), 1);
  // A leftover index entry for the replaced summary would still match here, so this checks the
  // removal and not just the insertion.
  EXPECT_EQ(scalar("SELECT count(*) FROM document_nodes_fts WHERE document_nodes_fts MATCH 'old'"), 0);

  // Another key may not take a file that a node already stands for.
  auto taken = upsert_document_node(db(), with([](auto& n) { n.entity_key = "file:other"; }));
  // The new key matches no stored node, so the write is an insert, and it collides on file 4. The
  // test has to stop here if it succeeded, since the next line reads the error.
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().message().find("UNIQUE"), std::string::npos);
}

TEST_F(GraphWritesTest, AnEdgeCountsAsChangedOnlyWhenItsValuesDiffer) {
  const auto a = upsert({.entity_key = "a", .workspace_id = 7, .kind = "topic", .name = "a", .now = 1});
  const auto b = upsert({.entity_key = "b", .workspace_id = 7, .kind = "topic", .name = "b", .now = 1});
  struct Case {
    float weight;
    const char* evidence;
    std::optional<std::int64_t> generation;
    std::int64_t changed;
  };
  // Each case is applied to the edge left by the one before. The first inserts; the next two
  // change nothing, one with no generation and one with the same generation. Then the weight, the
  // evidence and the generation each differ once, and each counts as 1. Because 0.7 has no exact
  // binary form, the repeats also show that a stored weight compares equal to the same float
  // passed again.
  const Case cases[] = {
      {0.7F, "{}", 1, 1}, {0.7F, "{}", std::nullopt, 0}, {0.7F, "{}", 1, 0},
      {0.5F, "{}", std::nullopt, 1}, {0.5F, R"({"x":1})", std::nullopt, 1}, {0.5F, R"({"x":1})", 2, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(upsert_document_edge(db(), a, b, "ABOUT", c.weight, c.evidence, c.generation, 9), c.changed)
        << c.weight << " " << c.evidence;
  }
  EXPECT_EQ(text("SELECT weight||' '||evidence_json||' '||generation FROM document_edges"), R"(0.5 {"x":1} 2)");
}

TEST_F(GraphWritesTest, LabelsShareOneNodePerWorkspaceWhateverTheirCase) {
  // Takes a label through the whole path: cleaning, building the key from workspace, kind and
  // text, then the node write. The time is 10 on every call, so only the key and name can tell two
  // calls apart.
  auto label = [&](std::string_view text) {
    auto cleaned = clean_graph_label(std::string(text));
    EXPECT_TRUE(cleaned) << text;
    auto id = upsert_document_node(
        db(), label_node_write(label_node_key(7, "topic", *cleaned), 7, "topic", *cleaned, std::nullopt, 10));
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(-1);
  };
  const auto first = label("  Quarterly Results  ");
  // The outer spaces are gone from both parts, but only the key is lowercased; the name keeps the
  // spelling it was given.
  EXPECT_EQ(text("SELECT entity_key||'|'||name FROM document_nodes"), "topic:7:quarterly results|Quarterly Results");
  EXPECT_EQ(label("quarterly results"), first);
  // The second label finds the first node through the shared key and replaces its name, so the
  // latest spelling is the one shown.
  EXPECT_EQ(text("SELECT name FROM document_nodes"), "quarterly results");
}

TEST(GraphLabels, CleaningAndTruncationCountCharacters) {
  EXPECT_EQ(clean_graph_label(std::nullopt), std::nullopt);
  // U+3000 is the ideographic space, three bytes in UTF-8. It has to count as blank like the ASCII
  // space and tab, so nothing is left of this label.
  EXPECT_EQ(clean_graph_label(std::string(" \t\u3000")), std::nullopt);
  EXPECT_EQ(clean_graph_label(std::string(120, 'x')), std::string(120, 'x'));
  // The ellipsis comes on top of the limit: 121 characters become 120 plus the ellipsis, which is
  // again 121.
  EXPECT_EQ(clean_graph_label(std::string(121, 'x')), std::string(120, 'x') + "…");

  struct Case {
    std::string_view text;
    std::size_t max;
    std::string_view cut;
  };
  // Each Chinese character here takes three bytes, so a limit of 3 cuts after nine bytes and never
  // inside a character. The trailing space in "ab " counts as a third character and forces a cut
  // at 2. With a limit of 0, "x" becomes a bare ellipsis, while the empty text already fits and
  // gets none.
  const Case cases[] = {
      {"咖啡因很好", 3, "咖啡因…"},
      {"咖啡因", 3, "咖啡因"},
      {"ab ", 2, "ab…"},
      {"x", 0, "…"},
      {"", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(common::truncate_with_ellipsis(c.text, c.max), c.cut) << c.text;
}

TEST_F(GraphWritesTest, SearchRowsReadNodesAndNeighbours) {
  // The mapper is given bare literals, so the order of the selected columns is what is tested. The
  // integer -1 has to arrive as a floating-point score, and a NULL workspace as an empty optional.
  auto hit = read_row("SELECT 3,'k',NULL,4,'file','n','s','{}',-1, 'x'", map_document_node_hit_row);
  ASSERT_TRUE(hit) << hit.error().message();
  EXPECT_EQ(hit->node.workspace_id, std::nullopt);
  EXPECT_EQ(hit->node.file_id, 4);
  EXPECT_EQ(hit->score, -1.0);

  // Relation and direction come before the node here, so the node's columns sit two places further
  // along than in a hit row, and the evidence comes last. Workspace and file swap which of them is
  // NULL.
  auto read =
      read_row(R"(SELECT 'ABOUT','in',3,'k',7,NULL,'topic','n','s','{}','{"w":1}')", map_document_neighbor_row);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->direction, "in");
  EXPECT_EQ(read->node.workspace_id, 7);
  EXPECT_EQ(read->evidence_json, R"({"w":1})");
}

}  // namespace
}  // namespace tarvo::memory
