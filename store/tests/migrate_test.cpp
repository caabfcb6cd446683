/*
 * Runs migrate_store from three starting points: a store the fixture has just migrated, an older
 * schema written out by hand, and an empty folder that two processes open together. Steps meant to
 * run once leave a key behind, so the tests change the data after the first run and migrate again
 * to see that nothing is redone, or delete the key to make a step run once more. Expectations
 * compare rows as text, with columns joined by '|' and a missing value written NULL.
 */
#include "store/migrate.hpp"

#include "store/tests/sql_probe.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::store {
namespace {

using Rows = std::vector<std::string>;
using probe::MigratedStoreTest;

std::string column_names(Connection& db, const std::string& table) {
  std::string out;
  for (const std::string& name : probe::rows(db, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid")) {
    out += (out.empty() ? "" : ",") + name;
  }
  return out;
}

// The merge settings of the full-text indexes a scan writes, as each index
// stores them.
Rows scan_index_merges(Connection& db) {
  // An aggregate without GROUP BY gives a row even over no input, so an index that stores no merge
  // setting shows up as NULL instead of dropping out of the result. The inner ORDER BY puts
  // automerge before crisismerge.
  return probe::rows(db,
                     "SELECT 'files_fts', group_concat(k || '=' || v, ' ') FROM "
                     "(SELECT k, v FROM files_fts_config WHERE k LIKE '%merge' ORDER BY k) UNION ALL "
                     "SELECT 'document_nodes_fts', group_concat(k || '=' || v, ' ') FROM "
                     "(SELECT k, v FROM document_nodes_fts_config WHERE k LIKE '%merge' ORDER BY k)");
}
// Compared as whole rows, so a further stored setting whose name ends in "merge" fails the tests
// just as a changed number does.
const Rows kSixteenToALevel = {"files_fts|automerge=16 crisismerge=64",
                               "document_nodes_fts|automerge=16 crisismerge=64"};

// The key list is exact: a new one-time step that records itself in tarvo_schema_migrations has to
// be added here, in the older store's test and in the test of a second run.
TEST_F(MigratedStoreTest, ANewStoreRecordsEveryOneTimeMigration) {
  EXPECT_EQ(rows("SELECT key FROM tarvo_schema_migrations ORDER BY key"),
            (Rows{"document_graph_fts_content_only_v1", "files_read_again_v1", "full_text_merge_sixteen_v1",
                  "memory_audit_backfill_v1"}));
  // Times are in seconds. The window of a minute leaves room for a slow machine, yet turns down a
  // zero or a value in milliseconds.
  EXPECT_EQ(count("tarvo_schema_migrations", "applied_at BETWEEN unixepoch() - 60 AND unixepoch()"), 4);
  EXPECT_EQ(scan_index_merges(db()), kSixteenToALevel);
}

// Each value written here is one that a repeated step would overwrite or add to: applied_at 1
// would become the current time, automerge 8 would return to 16, and the audit row would gain an
// episode.
TEST_F(MigratedStoreTest, RunningAgainChangesNothing) {
  // An audit row whose episode was removed since: the back-fill must not
  // bring it back, because it ran once already.
  exec(R"sql(
    UPDATE tarvo_schema_migrations SET applied_at = 1;
    INSERT INTO audit_log(id, ts, kind) VALUES (1, 0, 'scan');
    DELETE FROM memory_episodes;
    INSERT INTO memory_prefs(key, value, updated_at) VALUES ('tone', 'brief', 3);
    INSERT INTO files_fts(files_fts, rank) VALUES ('automerge', 8);
  )sql");
  // Compares the stored definitions, not whether they were left alone: a view dropped and created
  // again with the same text passes. SQLite's own objects, such as automatic indexes, are left
  // out.
  const char* const snapshot_sql =
      "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name";
  const Rows objects = rows(snapshot_sql);
  const Rows episode_columns = rows("SELECT name FROM pragma_table_info('memory_episodes')");

  auto again = migrate_store(store());
  ASSERT_TRUE(again) << again.error().message();

  EXPECT_EQ(rows(snapshot_sql), objects);
  EXPECT_EQ(rows("SELECT name FROM pragma_table_info('memory_episodes')"), episode_columns);
  EXPECT_EQ(rows("SELECT key, applied_at FROM tarvo_schema_migrations ORDER BY key"),
            (Rows{"document_graph_fts_content_only_v1|1", "files_read_again_v1|1", "full_text_merge_sixteen_v1|1",
                  "memory_audit_backfill_v1|1"}));
  // The two indexes differ on purpose: 8 survives in files_fts because the merge step did not run
  // again, while document_nodes_fts keeps what the first run gave it.
  EXPECT_EQ(scan_index_merges(db()),
            (Rows{"files_fts|automerge=8 crisismerge=64", "document_nodes_fts|automerge=16 crisismerge=64"}));
  EXPECT_EQ(count("memory_episodes"), 0);
  EXPECT_EQ(rows("SELECT key, value FROM memory_prefs"), Rows{"tone|brief"});
}

// These repairs depend on no recorded key: the fixture has migrated already, and rows inserted
// since are still filled in by the next run.
TEST_F(MigratedStoreTest, EpisodeRepairsFillOnlyWhatIsMissing) {
  exec(R"sql(
    INSERT INTO memory_episodes(id, kind, content, embedding, embedding_dim, last_seen_at, last_decayed_at, created_at)
      VALUES (1, 'query', 'a', zeroblob(8), NULL, 20, 5, 0),
             (2, 'query', 'b', zeroblob(8), 3, 30, NULL, 0),
             (3, 'query', 'c', NULL, NULL, 40, 7, 0);
  )sql");
  auto again = migrate_store(store());
  ASSERT_TRUE(again) << again.error().message();
  // Row 1 gets its dimension from the blob, 8 bytes at 4 per number = 2, and keeps its decay time
  // 5. Row 2 keeps the stored 3 although its blob would give 2, and takes last_seen_at 30 as its
  // decay time. Row 3 has no embedding to measure, so its dimension stays NULL.
  EXPECT_EQ(rows("SELECT id, embedding_dim, last_decayed_at FROM memory_episodes ORDER BY id"),
            (Rows{"1|2|5", "2|3|30", "3|NULL|7"}));
}

TEST_F(MigratedStoreTest, AddColumnIfMissingAddsOnceWithItsDefinition) {
  exec("CREATE TABLE t(a INTEGER); INSERT INTO t VALUES (1);");
  // The second pass has to succeed without a change, where a plain ALTER TABLE would fail on the
  // duplicate column. The default is needed because SQLite adds a NOT NULL column only with a
  // non-null default; the existing row then reads 'x'.
  for (int run = 0; run < 2; ++run) {
    auto added = add_column_if_missing(store(), "t", "b", "TEXT NOT NULL DEFAULT 'x'");
    ASSERT_TRUE(added) << added.error().message();
  }
  EXPECT_EQ(column_names(db(), "t"), "a,b");
  EXPECT_EQ(rows("SELECT a, b FROM t"), Rows{"1|x"});

  // A missing table must come back as an error and not pass for a table that merely lacks the
  // column.
  auto missing_table = add_column_if_missing(store(), "nowhere", "b", "TEXT");
  ASSERT_FALSE(missing_table);
  EXPECT_EQ(missing_table.error().kind(), StoreError::Kind::Sqlite);
}

// A store as an earlier version left it: no episode index, no revisions, no
// audit back-fill, feature switches kept among the preferences, fewer columns
// in several tables and an older memory_observations view. The shapes are
// those the later migration steps expect to find.
// Rows of files changed within a day before they were written may hold the
// body read before a change in the same second: read again once, with no
// fingerprint to settle them by.
TEST_F(MigratedStoreTest, RowsWrittenSoonAfterTheirFilesChangedAreReadAgainOnce) {
  const char* const files_sql = "SELECT path, mtime_ns, fingerprint FROM files ORDER BY path";
  exec(R"sql(
    INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0);
    INSERT INTO roots(id, workspace_id, path, added_at) VALUES (1, 1, '/r', 0);
    INSERT INTO files(root_id, path, mtime, fingerprint, indexed_at) VALUES
      (1, 'old', 1000, 'aa', 200000), (1, 'same-second', 1000, 'bb', 1000), (1, 'day-before', 1000, 'cc', 87400),
      (1, 'ahead', 5000, 'dd', 1000);
  )sql");
  // A new store ran the step already.
  ASSERT_TRUE(migrate_store(store()));
  // Nothing is marked although three rows qualify, because the fixture's migration recorded the
  // step before they were inserted.
  EXPECT_EQ(rows(files_sql), (Rows{"ahead|NULL|dd", "day-before|NULL|cc", "old|NULL|aa", "same-second|NULL|bb"}));

  // Without its key the store looks like one from before the step.
  exec("DELETE FROM tarvo_schema_migrations WHERE key = 'files_read_again_v1'");
  ASSERT_TRUE(migrate_store(store()));
  // The step weighs indexed_at against mtime, with a day being 86400 seconds. 'old' lies 199000
  // apart and is kept; 'day-before' lies exactly 86400 apart and is still marked, so the limit is
  // inclusive; 'ahead' has an mtime later than its indexing and is marked too. A marked row has
  // mtime_ns -1 and loses its fingerprint.
  EXPECT_EQ(rows(files_sql), (Rows{"ahead|-1|NULL", "day-before|-1|NULL", "old|NULL|aa", "same-second|-1|NULL"}));
  // Stands in for a scan that has read the files. The three rows would still qualify by their
  // times, so the 5 survives only if the recorded key stops the step.
  exec("UPDATE files SET mtime_ns = 5");
  ASSERT_TRUE(migrate_store(store()));
  EXPECT_EQ(rows("SELECT count(*) FROM files WHERE mtime_ns = 5"), Rows{"4"});
}

// This step keeps its key in app_settings, not in tarvo_schema_migrations, and marks mtime instead
// of mtime_ns.
TEST_F(MigratedStoreTest, PdfsIndexedWithoutTextAreReadAgainOnce) {
  const char* const files_sql = "SELECT path, mtime FROM files ORDER BY path";
  exec(R"sql(
    INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0);
    INSERT INTO roots(id, workspace_id, path, added_at) VALUES (1, 1, '/r', 0);
    INSERT INTO files(root_id, path, ext, mtime, fingerprint, indexed_at) VALUES
      (1, 'a.pdf', 'pdf', 5, NULL, 0), (1, 'b.pdf', 'pdf', 5, 'f00d', 0), (1, 'c.txt', 'txt', 5, NULL, 0),
      (1, 'e', NULL, 5, NULL, 0);
  )sql");
  // A new store ran the step already: later rows stay as they are.
  ASSERT_TRUE(migrate_store(store()));
  EXPECT_EQ(rows(files_sql), (Rows{"a.pdf|5", "b.pdf|5", "c.txt|5", "e|5"}));

  // A store from before the step.
  exec("DELETE FROM app_settings WHERE key = 'files.pdf_text_rescan'");
  ASSERT_TRUE(migrate_store(store()));
  // Being a pdf and having no fingerprint must both hold: b.pdf has a fingerprint, c.txt is no
  // pdf, and the row with a NULL ext must not match either.
  EXPECT_EQ(rows(files_sql), (Rows{"a.pdf|-1", "b.pdf|5", "c.txt|5", "e|5"}));
  EXPECT_EQ(count("app_settings", "key = 'files.pdf_text_rescan'"), 1);

  // a.pdf still has no fingerprint, so a step that ran again would set it back to -1.
  exec("UPDATE files SET mtime = 7");
  ASSERT_TRUE(migrate_store(store()));
  EXPECT_EQ(rows(files_sql), (Rows{"a.pdf|7", "b.pdf|7", "c.txt|7", "e|7"}));
}

// Builds the older schema itself instead of using MigratedStoreTest, whose store is already
// current. SetUp runs the first migration, so test bodies see its result; googletest skips the
// body when an ASSERT in SetUp fails.
class OlderStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_store_at(dir_ / "tarvo.db");
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
    // The rows are chosen for the tests below: a switch present in both tables, one with capitals
    // in its key, an episode with and one without an embedding, and one audit kind that becomes an
    // episode beside one that does not.
    probe::exec(db(), R"sql(
      CREATE TABLE memory_prefs (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at INTEGER NOT NULL);
      CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at INTEGER NOT NULL);
      CREATE TABLE memory_episodes (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        kind TEXT NOT NULL CHECK(kind IN ('query','action','decision','reflection')),
        content TEXT NOT NULL,
        embedding BLOB,
        salience REAL NOT NULL DEFAULT 1.0,
        last_seen_at INTEGER NOT NULL,
        created_at INTEGER NOT NULL
      );
      CREATE TABLE conversations (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        title TEXT NOT NULL DEFAULT '',
        model TEXT,
        created_at INTEGER NOT NULL,
        updated_at INTEGER NOT NULL
      );
      CREATE INDEX idx_conversations_updated ON conversations(updated_at);
      CREATE TABLE messages (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
        role TEXT NOT NULL CHECK(role IN ('user','assistant','system','tool')),
        content TEXT NOT NULL,
        tool_calls TEXT,
        citations TEXT,
        created_at INTEGER NOT NULL
      );
      CREATE TABLE audit_log (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        ts INTEGER NOT NULL,
        actor TEXT NOT NULL DEFAULT 'cli',
        kind TEXT NOT NULL,
        file_id INTEGER,
        batch_id INTEGER,
        detail_json TEXT NOT NULL DEFAULT '{}'
      );
      CREATE TABLE memory_facts (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
        topic_key TEXT NOT NULL,
        kind TEXT NOT NULL CHECK(kind IN ('preference','fact','procedure')),
        scope TEXT NOT NULL CHECK(scope IN ('global','topic')),
        statement TEXT NOT NULL,
        content_hash TEXT NOT NULL,
        source_quote TEXT NOT NULL,
        entities_json TEXT NOT NULL DEFAULT '[]',
        search_terms TEXT NOT NULL,
        confidence REAL NOT NULL,
        status TEXT NOT NULL DEFAULT 'active' CHECK(status IN ('active','superseded')),
        created_at INTEGER NOT NULL,
        UNIQUE(message_id, topic_key)
      );
      CREATE VIEW memory_observations AS
        SELECT id, topic_key, statement FROM memory_facts WHERE status = 'active';

      INSERT INTO memory_prefs VALUES
        ('feature.computer_use', '1', 5), ('FEATURE.Voice', 'on', 6), ('feature.browser', 'from prefs', 7),
        ('tone', 'formal', 8);
      INSERT INTO app_settings VALUES ('feature.browser', 'kept', 1);
      INSERT INTO memory_episodes(kind, content, embedding, last_seen_at, created_at) VALUES
        ('query', 'quarterly budget review', zeroblob(16), 50, 40),
        ('reflection', 'prefers short answers', NULL, 60, 60);
      INSERT INTO conversations(id, created_at, updated_at) VALUES (1, 0, 0);
      INSERT INTO messages(id, conversation_id, role, content, created_at) VALUES (1, 1, 'user', 'I live in Oslo', 0);
      INSERT INTO audit_log(id, ts, kind, detail_json) VALUES
        (1, 100, 'scan', '{"root":1}'), (2, 101, 'search', '{"q":"x"}');
      INSERT INTO memory_facts(message_id, topic_key, kind, scope, statement, content_hash, source_quote,
                               search_terms, confidence, created_at)
        VALUES (1, 'user.city', 'fact', 'global', 'lives in Oslo', 'h', 'I live in Oslo', 'oslo', 0.9, 0);
    )sql");
    auto migrated = migrate_store(*store_);
    ASSERT_TRUE(migrated) << migrated.error().message();
  }

  Connection& db() { return store_->connection; }
  Rows rows(std::string_view sql) { return probe::rows(db(), sql); }

  // Declared before store_, so it is destroyed after it and the database is closed first.
  tarvo::testing::TempDir dir_;
  std::optional<Store> store_;
};

TEST_F(OlderStoreTest, FeatureSwitchesMoveOutOfPreferenceMemory) {
  // Where both tables held feature.browser, the value in app_settings wins and the preference is
  // dropped. The prefix matches whatever its case, and the moved rows keep their key's spelling
  // and their time.
  EXPECT_EQ(rows("SELECT key, value, updated_at FROM app_settings WHERE key LIKE 'feature.%' ORDER BY key"),
            (Rows{"FEATURE.Voice|on|6", "feature.browser|kept|1", "feature.computer_use|1|5"}));
  EXPECT_EQ(rows("SELECT key FROM memory_prefs"), Rows{"tone"});
}

TEST_F(OlderStoreTest, EarlierEpisodesAreIndexedAndFilledIn) {
  EXPECT_EQ(rows("SELECT rowid FROM memory_episodes_fts WHERE memory_episodes_fts MATCH 'budget'"), Rows{"1"});
  // The text says "answers", so this match also needs the index to reduce words to their stem.
  EXPECT_EQ(rows("SELECT rowid FROM memory_episodes_fts WHERE memory_episodes_fts MATCH 'answer'"), Rows{"2"});
  // FTS5 takes its commands as inserts, and this one fails when the index is found to be
  // inconsistent.
  EXPECT_TRUE(db().execute("INSERT INTO memory_episodes_fts(memory_episodes_fts) VALUES ('integrity-check')"));

  // Leaving out rows with a source_id skips the episode made from the audit log. 16 bytes give 4
  // dimensions, and the decay time is last_seen_at 50, not created_at 40.
  EXPECT_EQ(rows("SELECT id, embedding_dim, last_decayed_at, source_type, access_count, status "
                 "FROM memory_episodes WHERE source_id IS NULL ORDER BY id"),
            (Rows{"1|4|50|chat|0|active", "2|NULL|60|chat|0|active"}));
}

TEST_F(OlderStoreTest, EarlierAuditActionsGetTheirEpisodesOnce) {
  const char* const audit_episodes =
      "SELECT kind, content, content_hash, salience, last_seen_at, last_decayed_at, created_at, source_id "
      "FROM memory_episodes WHERE source_type = 'audit'";
  // Only the scan gets an episode, not the search. Its three times come from the audit row's ts,
  // 100, and its hash and source_id from the audit id.
  const Rows expected{"action|scan: {\"root\":1}|audit:1|1.0|100|100|100|1"};
  EXPECT_EQ(rows(audit_episodes), expected);
  // The back-fill's episode can be found like any other.
  EXPECT_EQ(rows("SELECT count(*) FROM memory_episodes_fts WHERE memory_episodes_fts MATCH 'scan'"), Rows{"1"});

  auto again = migrate_store(*store_);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(rows(audit_episodes), expected);
}

// SQLite appends added columns, so the expected order is also the order in which the migration
// adds them; swapping two such steps fails here.
TEST_F(OlderStoreTest, AddedColumnsFollowTheColumnsATableHad) {
  struct Case {
    const char* table;
    const char* columns;
  };
  const Case cases[] = {
      {"memory_prefs", "key,value,updated_at,origin,confidence,status,source_message_id"},
      {"memory_episodes",
       "id,kind,content,embedding,salience,last_seen_at,created_at,embedding_model,embedding_dim,content_hash,"
       "last_decayed_at,source_type,source_id,access_count,status"},
      {"messages", "id,conversation_id,role,content,tool_calls,citations,created_at,attachments"},
      {"conversations", "id,title,model,created_at,updated_at,workspace_id"},
      {"memory_facts",
       "id,message_id,topic_key,kind,scope,statement,content_hash,source_quote,entities_json,search_terms,"
       "confidence,status,created_at,operation,valid_until"},
  };
  for (const Case& c : cases) EXPECT_EQ(column_names(db(), c.table), c.columns) << c.table;

  EXPECT_EQ(rows("SELECT origin, confidence, status, source_message_id FROM memory_prefs"), Rows{"user|1.0|active|0"});
  EXPECT_EQ(rows("SELECT operation, valid_until FROM memory_facts"), Rows{"upsert|NULL"});
}

TEST_F(OlderStoreTest, OlderViewsAndIndexesGiveWayToTheCurrentOnes) {
  EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE name LIKE 'idx_conversations_%'"),
            Rows{"idx_conversations_recent"});
  // The older view had neither count column, so this query would fail if that view were still in
  // place.
  EXPECT_EQ(rows("SELECT topic_key, proof_count, conversation_count FROM memory_observations"),
            Rows{"user.city|1|1"});
  const auto definition = probe::text(db(), "SELECT sql FROM sqlite_master WHERE name = 'memory_observations'");
  ASSERT_TRUE(definition);
  EXPECT_NE(definition->find("memory_heads"), std::string::npos);
  // Messages written before revisions stay visible.
  EXPECT_EQ(rows("SELECT id FROM active_messages"), Rows{"1"});
  EXPECT_EQ(rows("SELECT key FROM tarvo_schema_migrations ORDER BY key"),
            (Rows{"document_graph_fts_content_only_v1", "files_read_again_v1", "full_text_merge_sixteen_v1",
                  "memory_audit_backfill_v1"}));
  EXPECT_EQ(scan_index_merges(db()), kSixteenToALevel);
}

// Two programs started together on a new data folder both come up: the
// second waits for the first's migration and then finds it done.
TEST(FirstRunTest, TwoProgramsStartedTogetherOnANewFolderBothStart) {
  // The clash depends on timing, so one pair proves little; each pair gets a folder of its own, as
  // only a new one has the whole migration to do.
  constexpr int kPairs = 50;
  tarvo::testing::TempDir dir;
  const char* saved = std::getenv("XDG_DATA_HOME");
  // Copied before the first setenv, which may invalidate the pointer getenv returned. An unset
  // variable stays distinct from an empty one, so the end can put back either.
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  int failed = 0;
  for (int pair = 0; pair < kPairs; ++pair) {
    const auto data_home = dir / std::to_string(pair);
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    std::vector<std::unique_ptr<tarvo::testing::ChildProcess>> starts;
    // Both exist before either input is closed; starting and releasing them one by one would let
    // the first finish its migration alone.
    for (int i = 0; i < 2; ++i) starts.push_back(std::make_unique<tarvo::testing::ChildProcess>(
        std::vector<std::string>{TARVO_STORE_FIRST_RUN}));
    // Both are waiting on their input; closing it lets them go at once.
    for (auto& start : starts) start->close_input();
    for (auto& start : starts) {
      ASSERT_TRUE(start->started());
      const auto status = start->wait();
      // A missing exit status counts as a failure too. Counting instead of stopping lets the final
      // message show how often the clash occurs.
      if (!status || !tarvo::testing::exited_cleanly(*status)) ++failed;
    }
  }
  if (restore) {
    ::setenv("XDG_DATA_HOME", restore->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  EXPECT_EQ(failed, 0) << "of " << 2 * kPairs << " starts";
}

}  // namespace
}  // namespace tarvo::store
