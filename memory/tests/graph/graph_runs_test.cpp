// Graph runs: their rows and coverage, and what a complete finish may
// remove (folders of its root that it did not write, facets nothing points
// at) while a partial one removes nothing.

#include "memory/graph/graph_runs.hpp"

#include "memory/graph/graph_sync.hpp"
#include "memory/tests/knowledge/knowledge_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::memory {
namespace {

using Rows = std::vector<std::string>;

// Exercises starting a graph run, recording its coverage and finishing it, then reads the stored
// rows back as text to compare. Most tests seed nodes and edges with plain SQL, which lets them
// choose the generation of each row, while one builds its graph through sync_document_graph. Nodes
// have to be inserted before the edges that join them, since edges find their ends by entity key.
class GraphRunsTest : public testing::KnowledgeTest {
 protected:
  // Both roots share workspace 1, so a clean-up that reached past the run's own root would show up
  // in the folders of root 4.
  void SetUp() override {
    KnowledgeTest::SetUp();
    exec("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0);"
         "INSERT INTO roots(id, workspace_id, path, added_at) VALUES (3, 1, '/r3', 0), (4, 1, '/r4', 0);");
  }

  // Uses EXPECT because ASSERT cannot return from a function with a result; a failed start is
  // reported and yields 0.
  std::int64_t start(std::int64_t root) {
    auto run = start_document_graph_run(db(), root);
    EXPECT_TRUE(run) << run.error().message();
    return run.value_or(0);
  }

  // The fixed counts 5, 4 and 1 are what run_row later shows as considered, indexed and errors.
  void finish(std::int64_t run, bool complete) {
    auto finished = finish_document_graph_run(db(), run, 5, 4, 1, complete);
    ASSERT_TRUE(finished) << finished.error().message();
  }

  // The key doubles as the name, and an empty generation is stored as NULL, a node that no run has
  // claimed.
  void node(std::string_view key, std::string_view kind, std::optional<int> generation) {
    auto added = db().execute(
        "INSERT INTO document_nodes(entity_key, workspace_id, kind, name, generation, created_at, updated_at) "
        "VALUES (?1, 1, ?2, ?1, ?3, 0, 0)",
        key, kind, generation);
    ASSERT_TRUE(added) << added.error().message();
  }

  // Both nodes must exist already: a key without a node makes the SELECT yield no row, which
  // inserts nothing and raises no error.
  void edge(std::string_view source, std::string_view target, std::string_view kind) {
    auto added = db().execute(
        "INSERT INTO document_edges(source_id, target_id, kind, created_at) SELECT s.id, t.id, ?3, 0 "
        "FROM document_nodes s, document_nodes t WHERE s.entity_key=?1 AND t.entity_key=?2",
        source, target, kind);
    ASSERT_TRUE(added) << added.error().message();
  }

  Rows keys() { return texts("SELECT entity_key FROM document_nodes ORDER BY entity_key"); }
  // An unset finished_at makes the comparison NULL, and without coalesce that would turn the whole
  // concatenated text NULL. A set one gives 1, as in "3 partial 1 5 4 1".
  std::string run_row(std::int64_t run) {
    return text(fmt::format("SELECT root_id||' '||status||' '||coalesce(finished_at > 0,'-')||' '||considered||' '||"
                            "indexed||' '||errors FROM document_graph_runs WHERE id={}",
                            run))
        .value_or("missing");
  }
};

TEST_F(GraphRunsTest, RunsStartRunningAndFinishWithTheirCounts) {
  const std::int64_t first = start(3);
  const std::int64_t second = start(3);
  EXPECT_GT(second, first);
  EXPECT_EQ(run_row(second), "3 running - 0 0 0");
  EXPECT_GT(scalar(fmt::format("SELECT started_at FROM document_graph_runs WHERE id={}", second)), 0);

  finish(first, false);
  EXPECT_EQ(run_row(first), "3 partial 1 5 4 1");
  finish(second, true);
  EXPECT_EQ(run_row(second), "3 complete 1 5 4 1");

  // A run that does not exist is finished without changing anything.
  const Rows before = texts("SELECT id||status FROM document_graph_runs ORDER BY id");
  finish(999, true);
  EXPECT_EQ(texts("SELECT id||status FROM document_graph_runs ORDER BY id"), before);
}

TEST_F(GraphRunsTest, CoverageKeepsOneRowPerPathAndStatus) {
  const std::int64_t run = start(3);
  struct Record {
    std::filesystem::path path;
    const char* status;
    const char* detail;
  };
  // Four records leave three rows: the second replaces the detail of the first, while the third
  // differs in status and gets its own row. The byte FF is not valid UTF-8 and is stored as the
  // replacement character EF BF BD.
  const Record records[] = {
      {"/r3/a.txt", "extract_error", "first"},
      {"/r3/a.txt", "extract_error", "second"},
      {"/r3/a.txt", "stat_error", "metadata unavailable; prior node preserved"},
      {"/r3/\xff.txt", "walk_error", "denied"},
  };
  for (const Record& r : records) {
    auto recorded = record_document_graph_coverage(db(), run, r.path, r.status, r.detail);
    ASSERT_TRUE(recorded) << recorded.error().message();
  }
  EXPECT_EQ(texts("SELECT path||' '||status||' '||detail FROM document_graph_coverage ORDER BY path, status"),
            (Rows{"/r3/a.txt extract_error second", "/r3/a.txt stat_error metadata unavailable; prior node preserved",
                  "/r3/\xEF\xBF\xBD.txt walk_error denied"}));
}

TEST_F(GraphRunsTest, ACompleteFinishDropsWhatTheWalkNoLongerFound) {
  // Fixed ids let the nodes below carry 9 for the run being finished and 8 for an earlier one.
  exec("INSERT INTO document_graph_runs(id, root_id, started_at) VALUES (8, 3, 0), (9, 3, 0)");
  node("folder:3:old", "folder", 8);
  // A NULL generation has to count as not written by run 9, although a plain SQL inequality with
  // NULL would not match it.
  node("folder:3:never", "folder", std::nullopt);
  node("folder:3:docs", "folder", 9);
  node("folder:4:old", "folder", 8);
  node("file:1", "file", 9);
  node("file:2", "file", 8);
  // Facets are judged by incoming edges, not by generation: this one goes despite carrying 9, and
  // topic:1:kept stays despite carrying 8.
  node("topic:1:orphan", "topic", 9);
  node("topic:1:kept", "topic", 8);
  node("keyword:1:orphan", "keyword", 9);
  node("doctype:1:kept", "doc_type", 8);
  edge("folder:3:old", "file:2", "CONTAINS");
  edge("file:1", "topic:1:kept", "ABOUT");
  // The source file is itself from run 8, yet its edge is enough to keep the type.
  edge("file:2", "doctype:1:kept", "HAS_TYPE");
  // A facet that is only a source still has nothing pointing at it.
  edge("keyword:1:orphan", "file:1", "TAGGED");
  const Rows everything = keys();

  finish(9, false);
  EXPECT_EQ(keys(), everything);
  EXPECT_EQ(run_row(9), "3 partial 1 5 4 1");

  // The same run is finished again, so its status moves from partial to complete and the clean-up
  // now happens.
  finish(9, true);
  EXPECT_EQ(keys(), (Rows{"doctype:1:kept", "file:1", "file:2", "folder:3:docs", "folder:4:old", "topic:1:kept"}));
  // The only such edge started at folder:3:old and goes with it, while its target file:2 stays.
  EXPECT_EQ(scalar("SELECT count(*) FROM document_edges WHERE kind='CONTAINS'"), 0);
  EXPECT_EQ(run_row(9), "3 complete 1 5 4 1");
}

TEST_F(GraphRunsTest, ATopicLeftBehindByALaterSyncGoesAtTheNextCompleteFinish) {
  exec("INSERT INTO files(id, root_id, path, indexed_at) VALUES (1, 3, '/r3/a.txt', 0), (2, 3, '/r3/b.txt', 0);"
       "INSERT INTO file_doc_metadata(file_id, model, body_hash, doc_type, description, topic_cluster, language, "
       "is_in_project, keywords_json, raw_json, created_at) VALUES "
       "(1, 'm', 'h', 'report', 'd', 'tax', 'en', 0, '[]', '{}', 0),"
       "(2, 'm', 'h', 'report', 'd', 'rent', 'en', 0, '[]', '{}', 0);");
  const std::int64_t run = start(3);
  for (std::int64_t file : {1, 2}) ASSERT_TRUE(sync_document_graph(db(), file, run));
  // Moving file 2 from rent to tax leaves the rent topic with no edge pointing at it. The sync
  // that follows does not delete that node; the complete finish does.
  exec("UPDATE file_doc_metadata SET topic_cluster='tax' WHERE file_id=2");
  ASSERT_TRUE(sync_document_graph(db(), 2, std::nullopt));

  finish(run, true);
  EXPECT_EQ(texts("SELECT entity_key FROM document_nodes WHERE kind='topic'"), Rows{"topic:1:tax"});
}

TEST_F(GraphRunsTest, AFailedCleanUpLeavesTheRunRunning) {
  const std::int64_t run = start(3);
  // Gives the clean-up a folder to delete; without one the trigger would never fire and the finish
  // would succeed.
  node("folder:3:old", "folder", std::nullopt);
  exec("CREATE TEMP TRIGGER keep_folders BEFORE DELETE ON document_nodes BEGIN SELECT RAISE(ABORT, 'kept'); END");
  auto finished = finish_document_graph_run(db(), run, 1, 1, 0, true);
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().message(), "storage error: kept");
  // Status, finish time and counts all keep their starting values when the clean-up fails.
  EXPECT_EQ(run_row(run), "3 running - 0 0 0");
}

}  // namespace
}  // namespace tarvo::memory
