#include "store/migrate.hpp"

#include "common/try.hpp"
#include "store/schema.hpp"

#include <span>
#include <string>

namespace tarvo::store {

namespace {

struct AddedColumn {
  std::string_view table;
  std::string_view column;
  std::string_view definition;
};

// Columns that newer versions added to tables an older database may have.
// workspace_id and source_message_id are not in the schema text at all, so
// every database gets them from here.
constexpr AddedColumn kAddedColumns[] = {
    {"messages", "attachments", "TEXT"},
    {"conversations", "workspace_id", "INTEGER"},
    {"memory_prefs", "origin", "TEXT NOT NULL DEFAULT 'user'"},
    {"memory_prefs", "confidence", "REAL NOT NULL DEFAULT 1.0"},
    {"memory_prefs", "status", "TEXT NOT NULL DEFAULT 'active'"},
    {"memory_prefs", "source_message_id", "INTEGER NOT NULL DEFAULT 0"},
    {"memory_episodes", "embedding_model", "TEXT"},
    {"memory_episodes", "embedding_dim", "INTEGER"},
    {"memory_episodes", "content_hash", "TEXT"},
    {"memory_episodes", "last_decayed_at", "INTEGER"},
    {"memory_episodes", "source_type", "TEXT NOT NULL DEFAULT 'chat'"},
    {"memory_episodes", "source_id", "INTEGER"},
    {"memory_episodes", "access_count", "INTEGER NOT NULL DEFAULT 0"},
    {"memory_episodes", "status", "TEXT NOT NULL DEFAULT 'active'"},
    // A file's modification time to the nanosecond, or the mark of a file to
    // read again (kReadAgainStamp); NULL on rows written before it was kept.
    {"files", "mtime_ns", "INTEGER"},
};

// Absent from the declared memory_facts, so added on every new database too.
constexpr AddedColumn kAddedFactColumns[] = {
    {"memory_facts", "operation", "TEXT NOT NULL DEFAULT 'upsert'"},
    {"memory_facts", "valid_until", "INTEGER"},
    // Times a learning job went back to the queue after its paid request
    // ended in doubt; the requeue stops after three.
    {"memory_learning_jobs", "recoveries", "INTEGER NOT NULL DEFAULT 0"},
};

tl::expected<bool, StoreError> table_exists(Connection& connection, std::string_view name) {
  auto statement = TRY(connection.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"));
  TRY(statement.bind_all(name));
  return statement.step();
}

tl::expected<bool, StoreError> migration_applied(Connection& connection, std::string_view key) {
  auto statement = TRY(connection.prepare("SELECT 1 FROM tarvo_schema_migrations WHERE key = ?1"));
  TRY(statement.bind_all(key));
  return statement.step();
}

tl::expected<void, StoreError> add_columns(Store& store, std::span<const AddedColumn> columns) {
  for (const AddedColumn& added : columns) {
    TRY(add_column_if_missing(store, added.table, added.column, added.definition));
  }
  return {};
}

tl::expected<void, StoreError> migrate_steps(Store& store) {
  Connection& connection = store.connection;

  const bool had_episode_index = TRY(table_exists(connection, "memory_episodes_fts"));
  TRY(connection.execute_batch(schema::kSchemaSql));

  if (!TRY(migration_applied(connection, schema::kGraphTriggerMigrationKey))) {
    TRY(connection.execute_batch(schema::kGraphTriggerMigrationSql));
  }

  if (!TRY(migration_applied(connection, schema::kFullTextMergeKey))) {
    TRY(connection.execute_batch(schema::kFullTextMergeSql));
  }

  TRY(add_columns(store, kAddedColumns));
  if (!TRY(migration_applied(connection, schema::kReadAgainKey))) {
    TRY(connection.execute_batch(schema::kReadAgainSql));
  }
  TRY(connection.execute_batch(schema::kMemoryGroupSql));

  const bool had_revisions = TRY(table_exists(connection, "chat_revisions"));
  TRY(connection.execute_batch(schema::kRevisionsGroupSql));
  // Views from before revisions do not know which messages are active.
  if (!had_revisions) TRY(connection.execute("DROP VIEW IF EXISTS memory_observations"));

  TRY(connection.execute_batch(schema::kFactsGroupSql));
  TRY(add_columns(store, kAddedFactColumns));
  TRY(connection.execute_batch(schema::kSupersessionGroupSql));
  TRY(connection.execute_batch(schema::kWidgetsGroupSql));
  TRY(connection.execute_batch(schema::kPdfRescanSql));

  // Episodes written before the full-text table existed were never indexed.
  if (!had_episode_index) TRY(rebuild_episode_fts(store));
  return {};
}

}  // namespace

tl::expected<void, StoreError> add_column_if_missing(Store& store, std::string_view table, std::string_view column,
                                                     std::string_view definition) {
  Connection& connection = store.connection;
  {
    auto statement = TRY(connection.prepare("PRAGMA table_info(" + std::string(table) + ")"));
    while (TRY(statement.step())) {
      if (statement.column_text(1) == column) return {};
    }
  }
  return connection.execute("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
                            std::string(definition) + ";");
}

tl::expected<void, StoreError> rebuild_episode_fts(Store& store) {
  return store.connection.execute("INSERT INTO memory_episodes_fts(memory_episodes_fts) VALUES('rebuild')");
}

tl::expected<void, StoreError> migrate_store(Store& store) {
  // One write transaction for the whole run: two programs started together
  // on a new folder take turns (the second waits within the busy time-out),
  // and the second then sees every table, column and ledger row the first
  // made, instead of adding a column twice or failing on a lock half-way.
  auto transaction = TRY(ImmediateTransaction::begin(store.connection));
  TRY(migrate_steps(store));
  return transaction.commit();
}

}  // namespace tarvo::store
