// What the store does by itself: cascades, uniqueness, the full-text triggers
// and the audit trigger that turns actions into episodes.

#include "store/tests/sql_probe.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::store {
namespace {

using probe::MigratedStoreTest;

// Holds two matching halves of data, so a test can delete something in the first and use the
// second to show that the deletion went no further.
class CascadeTest : public MigratedStoreTest {
 protected:
  // Two workspaces, each with one root, one file and one row in every table
  // that hangs off them; workspace n owns root n, file n, batch n and run n ({n} below).
  void SetUp() override {
    // The base class has to run first, since the inserts below need the store and tables it
    // provides.
    MigratedStoreTest::SetUp();
    for (int n : {1, 2}) {
      // Parents come before children to satisfy the foreign keys. Inserts without a column list
      // depend on the exact number and order of columns, so adding a column to file_embeddings,
      // file_doc_metadata or the other tables filled this way means extending the row here.
      std::string sql = R"sql(
        INSERT INTO workspaces(id, name, created_at) VALUES ({n}, 'ws {n}', 0);
        INSERT INTO roots(id, workspace_id, path, added_at) VALUES ({n}, {n}, '/r{n}', 0);
        INSERT INTO files(id, root_id, path, indexed_at) VALUES ({n}, {n}, '/r{n}/doc.txt', 0);
        INSERT INTO files_ext(file_id, body, path) VALUES ({n}, 'quarterly budget {n}', '/r{n}/doc.txt');
        INSERT INTO file_embeddings VALUES ({n}, 'm', 1, 'h', x'0000803f', 0);
        INSERT INTO file_doc_metadata VALUES ({n}, 'm', 'h', 'report', 'd', 'c', 'en', 1, '[]', '{}', 0);
        INSERT INTO file_doc_classification_unavailable VALUES ({n}, 'm', 'h', 1, 'refused', 0);
        INSERT INTO file_doc_contexts VALUES ({n}, 'h', '{}', 0);
        INSERT INTO structured_documents VALUES ({n}, 'page', 1, 1, 1, 0);
        INSERT INTO structured_units(file_id, number, label, title, body) VALUES ({n}, 1, 'p1', 'title', 'budget');
        INSERT INTO structured_sections VALUES ({n}, 1, NULL, 1, 'title', 1, 1, 'heading');
        INSERT INTO document_graph_runs(id, root_id, started_at) VALUES ({n}, {n}, 0);
        INSERT INTO document_nodes(entity_key, workspace_id, file_id, kind, name, generation, created_at, updated_at)
          VALUES ('file:{n}', {n}, {n}, 'file', 'doc {n}', {n}, 0, 0);
        INSERT INTO document_graph_coverage(run_id, path, status) VALUES ({n}, '/r{n}/doc.txt', 'indexed');
        INSERT INTO rules(workspace_id, name, match_json, action_json, safety_json, created_at)
          VALUES ({n}, 'rule', '{}', '{}', '{}', 0);
        INSERT INTO suggestions(workspace_id, name, match_json, action_json, rationale, created_at)
          VALUES ({n}, 'suggestion', '{}', '{}', 'why', 0);
        INSERT INTO undo_batches(id, created_at, expires_at) VALUES ({n}, 0, 0);
        INSERT INTO undo_entries(batch_id, file_id, original_path, new_path, seq) VALUES ({n}, {n}, 'a', 'b', 1);
        INSERT INTO audit_log(ts, kind, detail_json) VALUES (0, 'root_add', '{"root":{n}}');
      )sql";
      // Replaces one three-character placeholder per pass until none is left; the digits put in
      // never form a new one. The JSON value {} is not matched and stays as it is, while
      // {"root":{n}} becomes {"root":1} in the first round.
      for (std::size_t at; (at = sql.find("{n}")) != std::string::npos;) sql.replace(at, 3, std::to_string(n));
      exec(sql);
    }
  }
};

TEST_F(CascadeTest, DeletingAWorkspaceRemovesEverythingUnderItButTheAuditLog) {
  // One row is deleted and the foreign keys do the rest. The longest path runs from the workspace
  // through its root and graph run to the coverage row, so one link without CASCADE would either
  // leave rows behind or make the delete fail.
  exec("DELETE FROM workspaces WHERE id = 1");

  struct Case {
    const char* table;
    const char* of_workspace_1;
    const char* of_workspace_2;
  };
  // SetUp puts exactly one row per workspace in each of these tables, which is why the expected
  // counts are 0 and 1. A new table that hangs off a workspace, root or file needs a row in SetUp
  // and a line here to be covered.
  const Case cases[] = {
      {"roots", "workspace_id = 1", "workspace_id = 2"},
      {"files", "root_id = 1", "root_id = 2"},
      {"files_ext", "file_id = 1", "file_id = 2"},
      {"file_embeddings", "file_id = 1", "file_id = 2"},
      {"file_doc_metadata", "file_id = 1", "file_id = 2"},
      {"file_doc_classification_unavailable", "file_id = 1", "file_id = 2"},
      {"file_doc_contexts", "file_id = 1", "file_id = 2"},
      {"structured_documents", "file_id = 1", "file_id = 2"},
      {"structured_units", "file_id = 1", "file_id = 2"},
      {"structured_sections", "file_id = 1", "file_id = 2"},
      {"document_nodes", "workspace_id = 1", "workspace_id = 2"},
      {"document_graph_runs", "root_id = 1", "root_id = 2"},
      {"document_graph_coverage", "run_id = 1", "run_id = 2"},
      {"rules", "workspace_id = 1", "workspace_id = 2"},
      {"suggestions", "workspace_id = 1", "workspace_id = 2"},
      {"undo_entries", "file_id = 1", "file_id = 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(count(c.table, c.of_workspace_1), 0);
    EXPECT_EQ(count(c.table, c.of_workspace_2), 1);
  }
  // The audit log carries no foreign key, and neither do the episodes made from it.
  EXPECT_EQ(count("audit_log"), 2);
  // Both came from the audit trigger, which turned the root_add row of each half into an episode
  // during SetUp.
  EXPECT_EQ(count("memory_episodes", "source_type = 'audit'"), 2);
  // Undo batches belong to no workspace; only their entries went with the file.
  EXPECT_EQ(count("undo_batches"), 2);

  // The full-text indexes followed their content through the cascade.
  EXPECT_EQ(rows("SELECT rowid FROM files_fts WHERE files_fts MATCH 'budget'"), std::vector<std::string>{"2"});
  // SetUp gives units and nodes no id, so SQLite numbers them 1 and 2 in order of insertion, and 2
  // is the row of the surviving workspace.
  EXPECT_EQ(rows("SELECT rowid FROM structured_units_fts WHERE structured_units_fts MATCH 'budget'"),
            std::vector<std::string>{"2"});
  EXPECT_EQ(rows("SELECT rowid FROM document_nodes_fts WHERE document_nodes_fts MATCH 'doc'"),
            std::vector<std::string>{"2"});
  for (const char* fts : {"files_fts", "structured_units_fts", "document_nodes_fts"}) {
    // Writing to the column named after the table is how FTS5 takes commands. This one adds no
    // row; it returns an error if the index is found to be inconsistent.
    EXPECT_TRUE(db().execute(std::string("INSERT INTO ") + fts + "(" + fts + ") VALUES ('integrity-check')")) << fts;
  }
}

TEST_F(CascadeTest, DeletingAGraphRunKeepsItsNodesAndEdgesButDropsItsCoverage) {
  // Node 10 stays clear of the ids 1 and 2 that SetUp's nodes received. The edge looks up its
  // source by entity_key because that node's id was assigned by SQLite.
  exec(R"sql(
    INSERT INTO document_nodes(id, entity_key, kind, name, generation, created_at, updated_at)
      VALUES (10, 'topic:a', 'topic', 'a', 1, 0, 0);
    INSERT INTO document_edges(source_id, target_id, kind, generation, created_at)
      SELECT id, 10, 'mentions', 1, 0 FROM document_nodes WHERE entity_key = 'file:1';
    DELETE FROM document_graph_runs WHERE id = 1;
  )sql");
  // The two nodes are file:1 from SetUp and the new topic:a, both of generation 1. Node file:2
  // keeps generation 2 and is not counted. Nodes and edges refer to the run with SET NULL, while
  // coverage rows use CASCADE and disappear.
  EXPECT_EQ(count("document_nodes", "generation IS NULL"), 2);
  EXPECT_EQ(count("document_edges", "generation IS NULL"), 1);
  EXPECT_EQ(count("document_graph_coverage", "run_id = 1"), 0);
  EXPECT_EQ(count("document_graph_coverage", "run_id = 2"), 1);
}

TEST_F(CascadeTest, UniquenessOfRootsAndFileNodes) {
  struct Case {
    const char* sql;
    bool accepted;
  };
  // The same path is refused within a workspace but accepted in another, since the key is the
  // pair. File 1 already has a node, so a second one is refused even under a new entity_key. Nodes
  // without a file do not collide, because SQLite treats NULLs in a unique key as distinct. 'WS 1'
  // differs from 'ws 1' because names are compared with case.
  const Case cases[] = {
      {"INSERT INTO roots(workspace_id, path, added_at) VALUES (1, '/r1', 0)", false},
      {"INSERT INTO roots(workspace_id, path, added_at) VALUES (2, '/r1', 0)", true},
      {"INSERT INTO document_nodes(entity_key, file_id, kind, name, created_at, updated_at) "
       "VALUES ('file:1b', 1, 'file', 'again', 0, 0)",
       false},
      {"INSERT INTO document_nodes(entity_key, kind, name, created_at, updated_at) VALUES ('free:a', 'topic', 'a', 0, 0)",
       true},
      {"INSERT INTO document_nodes(entity_key, kind, name, created_at, updated_at) VALUES ('free:b', 'topic', 'b', 0, 0)",
       true},
      {"INSERT INTO workspaces(name, created_at) VALUES ('ws 1', 0)", false},
      {"INSERT INTO workspaces(name, created_at) VALUES ('WS 1', 0)", true},
  };
  for (const Case& c : cases) {
    auto done = db().execute(c.sql);
    EXPECT_EQ(done.has_value(), c.accepted) << c.sql;
    if (!done) {
      // Makes sure that uniqueness caused the refusal; a foreign key or NOT NULL error would
      // otherwise pass as the expected result.
      EXPECT_NE(done.error().message().find("UNIQUE"), std::string::npos) << done.error().message();
    }
  }
}

TEST_F(MigratedStoreTest, AFileRowWithoutSizeOrTimeGetsZeroes) {
  exec(R"sql(
    INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0);
    INSERT INTO roots(id, workspace_id, path, added_at) VALUES (1, 1, '/r', 0);
    INSERT INTO files(root_id, path, indexed_at) VALUES (1, '/r/a', 0);
  )sql");
  // The two cells come back joined by "|". Both columns are NOT NULL, so the insert that omits
  // them depends on their default of 0.
  EXPECT_EQ(rows("SELECT size, mtime FROM files"), std::vector<std::string>{"0|0"});
}

// Updates that leave the searchable text alone must not touch the index. To
// see whether a trigger ran, the row is first taken out of the index behind
// the trigger's back: a trigger that re-indexes brings it back.
TEST_F(MigratedStoreTest, IndexesFollowOnlyChangesOfTheirSearchableColumns) {
  exec(R"sql(
    INSERT INTO document_nodes(id, entity_key, kind, name, summary, created_at, updated_at)
      VALUES (1, 'n', 'topic', 'alpha', 'quarterly budget', 0, 0);
    INSERT INTO memory_episodes(id, kind, content, last_seen_at, created_at)
      VALUES (1, 'query', 'quarterly budget', 0, 0);
  )sql");
  struct Case {
    const char* name;
    // The FTS5 'delete' command must be given the text that is currently indexed, so the values in
    // this statement repeat those inserted above and have to change with them.
    const char* forget;  // removes row 1 from the index only
    // For nodes this includes `name = name`, which mentions a searchable column without changing
    // it. A trigger that fires merely because the column is named in the UPDATE would re-index the
    // row and fail.
    const char* untouched_update;
    const char* replacing_update;
    const char* search;  // row ids matching 'budget', then 'forecast'
  };
  const Case cases[] = {
      {"document nodes",
       "INSERT INTO document_nodes_fts(document_nodes_fts, rowid, name, summary) "
       "VALUES ('delete', 1, 'alpha', 'quarterly budget')",
       "UPDATE document_nodes SET updated_at = 5, generation = NULL, name = name WHERE id = 1",
       "UPDATE document_nodes SET summary = 'annual forecast' WHERE id = 1",
       "document_nodes_fts"},
      {"episodes",
       "INSERT INTO memory_episodes_fts(memory_episodes_fts, rowid, content) VALUES ('delete', 1, 'quarterly budget')",
       "UPDATE memory_episodes SET salience = 0.5, access_count = 3, status = 'archived' WHERE id = 1",
       "UPDATE memory_episodes SET content = 'annual forecast' WHERE id = 1",
       "memory_episodes_fts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fts = c.search;
    const std::string budget = "SELECT count(*) FROM " + fts + " WHERE " + fts + " MATCH 'budget'";
    const std::string forecast = "SELECT count(*) FROM " + fts + " WHERE " + fts + " MATCH 'forecast'";

    exec(c.forget);
    exec(c.untouched_update);
    // The table row still contains "budget", so a count of 0 means that the index was not written.
    // Had the trigger run, the word would be found again.
    EXPECT_EQ(scalar(budget), 0) << "an update of other columns re-indexed the row";

    // Put the row back and change the searchable text.
    exec("INSERT INTO " + fts + "(" + fts + ") VALUES ('rebuild')");
    // The rebuild reads the row back in from the content table. This has to be confirmed before
    // going on, because the next check expects 0 hits and would prove nothing if the word had not
    // returned.
    ASSERT_EQ(scalar(budget), 1);
    exec(c.replacing_update);
    // A correct update does two things: it takes out the old words and adds the new ones. Checking
    // one word alone would miss a trigger that does just half.
    EXPECT_EQ(scalar(budget), 0);
    EXPECT_EQ(scalar(forecast), 1);
  }
}

TEST_F(MigratedStoreTest, MessageEditsAndDeletesReachTheMessageIndex) {
  exec(R"sql(
    INSERT INTO conversations(id, created_at, updated_at) VALUES (1, 0, 0);
    INSERT INTO messages(id, conversation_id, role, content, created_at) VALUES (1, 1, 'user', 'quarterly budget', 0);
    INSERT INTO messages(id, conversation_id, role, content, created_at) VALUES (2, 1, 'user', 'budget again', 0);
    UPDATE messages SET content = 'annual forecast' WHERE id = 1;
    DELETE FROM messages WHERE id = 2;
  )sql");
  // Both messages contained "budget", one of them was edited and the other deleted, so 0 hits
  // require the update trigger and the delete trigger to have worked.
  EXPECT_EQ(scalar("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'budget'"), 0);
  EXPECT_EQ(rows("SELECT rowid FROM messages_fts WHERE messages_fts MATCH 'forecast'"), std::vector<std::string>{"1"});
  EXPECT_TRUE(db().execute("INSERT INTO messages_fts(messages_fts) VALUES ('integrity-check')"));
}

TEST_F(MigratedStoreTest, AuditActionsBecomeEpisodesByKind) {
  struct Case {
    const char* kind;
    // ID stands for the id of the audit row, known only after the insert. The remaining columns
    // have the same values in all the cases that expect an episode and are appended by the loop.
    const char* episode;  // kind|content|content_hash|salience|source, or "" for none
  };
  const Case cases[] = {
      {"workspace_create", "action|workspace_create: {\"n\":1}|audit:ID|1.0|audit"},
      {"root_add", "action|root_add: {\"n\":1}|audit:ID|1.0|audit"},
      {"scan", "action|scan: {\"n\":1}|audit:ID|1.0|audit"},
      {"index", "action|index: {\"n\":1}|audit:ID|1.0|audit"},
      {"suggest", "action|suggest: {\"n\":1}|audit:ID|1.0|audit"},
      {"rule_accept", "decision|rule_accept: {\"n\":1}|audit:ID|1.25|audit"},
      {"apply", "action|apply: {\"n\":1}|audit:ID|1.0|audit"},
      {"undo", "action|undo: {\"n\":1}|audit:ID|1.0|audit"},
      {"workspace_rename", ""},
      {"workspace_delete", ""},
      {"file_mutation", ""},
      {"file_convert", ""},
      {"search", ""},
      {"ask", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto insert = db().prepare("INSERT INTO audit_log(ts, kind, detail_json) VALUES (1700000000, ?1, '{\"n\":1}')");
    ASSERT_TRUE(insert);
    ASSERT_TRUE(insert->bind_all(c.kind));
    ASSERT_TRUE(insert->run());
    // SQLite restores the last insert rowid when a trigger ends, so this is the id of the audit
    // row and not of the episode the trigger inserted.
    const std::string id = std::to_string(db().last_insert_rowid());

    const auto episodes =
        rows("SELECT kind, content, content_hash, salience, source_type, "
             "last_seen_at, last_decayed_at, created_at, access_count, status, source_id "
             "FROM memory_episodes WHERE source_id = " + id);
    if (std::string(c.episode).empty()) {
      EXPECT_TRUE(episodes.empty());
      continue;
    }
    std::string expected = c.episode;
    // Replaces the first "ID" in the text, so a new case must not contain those capitals before
    // the audit:ID part. With row id 6, audit:ID becomes audit:6.
    expected.replace(expected.find("ID"), 2, id);
    // Stops the test before element 0 is read from an empty result, and also catches a kind that
    // produces two episodes.
    ASSERT_EQ(episodes.size(), 1u);
    // The three equal times show that last_seen_at, last_decayed_at and created_at all come from
    // the ts of the audit row and not from the clock.
    EXPECT_EQ(episodes[0], expected + "|1700000000|1700000000|1700000000|0|active|" + id);
  }
}

TEST_F(MigratedStoreTest, AnAuditRowHasAtMostOneEpisode) {
  // The trigger writes the first episode here. The detail is left to its default {}, which gives
  // the content "scan: {}" that the next insert repeats.
  exec("INSERT INTO audit_log(id, ts, kind) VALUES (7, 0, 'scan')");
  // The same episode again, as the one-time back-fill would write it.
  exec(R"sql(
    INSERT OR IGNORE INTO memory_episodes(kind, content, content_hash, last_seen_at, source_type, source_id, created_at)
      VALUES ('action', 'scan: {}', 'audit:7', 0, 'audit', 7, 0);
  )sql");
  EXPECT_EQ(count("memory_episodes", "source_type = 'audit' AND source_id = 7"), 1);
  // Different content does not help: the pair of source_type and source_id is what must be unique.
  // Without OR IGNORE the conflict surfaces as an error.
  EXPECT_FALSE(db().execute(
      "INSERT INTO memory_episodes(kind, content, last_seen_at, source_type, source_id, created_at) "
      "VALUES ('action', 'x', 0, 'audit', 7, 0)"));
  // Episodes without a source are not constrained.
  exec(R"sql(
    INSERT INTO memory_episodes(kind, content, last_seen_at, created_at) VALUES ('query', 'a', 0, 0);
    INSERT INTO memory_episodes(kind, content, last_seen_at, created_at) VALUES ('query', 'a', 0, 0);
  )sql");
  // The two rows are identical in kind and content, yet both are kept, since their source_id is
  // NULL.
  EXPECT_EQ(count("memory_episodes", "source_id IS NULL"), 2);
}

}  // namespace
}  // namespace tarvo::store
