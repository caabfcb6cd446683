/*
 * Holds the SQL batches that migrate_store runs, inside its one transaction, after the base
 * schema. Structure is made repeatable by IF NOT EXISTS or by dropping before creating, while
 * one-time data changes leave a marker row in tarvo_schema_migrations or app_settings. The order
 * matters: the fact views read active_messages from the revisions group, and the supersession
 * views read operation and valid_until, which migrate_steps adds after the facts group. The marker
 * keys stand here as literals and in schema.hpp as constants; where migrate_steps checks the
 * constant, a mismatch would make the batch run at every start.
 */
#include "store/schema.hpp"

namespace tarvo::store::schema {

// The DROP comes first because CREATE TRIGGER would fail on a trigger of the same name. UPDATE OF
// fires when a column is merely named in the SET list, so the WHEN clause filters out writes that
// leave both values as they were. It compares with IS NOT because <> yields NULL when one side is
// NULL: a summary going from NULL to 'x' would then never reach the index. FTS5's 'delete' command
// has to be given the values that were indexed, so the old name and summary are removed before the
// new ones go in.
const std::string_view kGraphTriggerMigrationSql = R"sql(
DROP TRIGGER IF EXISTS document_nodes_au;
CREATE TRIGGER document_nodes_au AFTER UPDATE OF name, summary ON document_nodes
WHEN old.name IS NOT new.name OR old.summary IS NOT new.summary
BEGIN
  INSERT INTO document_nodes_fts(document_nodes_fts, rowid, name, summary)
    VALUES ('delete', old.id, old.name, old.summary);
  INSERT INTO document_nodes_fts(rowid, name, summary) VALUES (new.id, new.name, new.summary);
END;
INSERT OR IGNORE INTO tarvo_schema_migrations(key, applied_at)
  VALUES ('document_graph_fts_content_only_v1', unixepoch());
)sql";

// The audit trigger and the back-fill must give an audit row the same episode,
// so that together they yield exactly one per qualifying row.
const std::string_view kMemoryGroupSql = R"sql(
INSERT OR IGNORE INTO app_settings(key, value, updated_at)
  SELECT key, value, updated_at FROM memory_prefs WHERE key LIKE 'feature.%';
DELETE FROM memory_prefs WHERE key LIKE 'feature.%';

UPDATE memory_episodes
  SET last_decayed_at = coalesce(last_decayed_at, last_seen_at),
      embedding_dim = coalesce(embedding_dim, length(embedding) / 4)
  WHERE last_decayed_at IS NULL OR (embedding IS NOT NULL AND embedding_dim IS NULL);

CREATE UNIQUE INDEX IF NOT EXISTS idx_episodes_source
  ON memory_episodes(source_type, source_id) WHERE source_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_episodes_hash ON memory_episodes(kind, content_hash, status);

CREATE VIRTUAL TABLE IF NOT EXISTS memory_episodes_fts USING fts5(
  content,
  content='memory_episodes',
  content_rowid='id',
  tokenize='porter unicode61'
);
CREATE TRIGGER IF NOT EXISTS memory_episodes_ai AFTER INSERT ON memory_episodes BEGIN
  INSERT INTO memory_episodes_fts(rowid, content) VALUES (new.id, new.content);
END;
CREATE TRIGGER IF NOT EXISTS memory_episodes_ad AFTER DELETE ON memory_episodes BEGIN
  INSERT INTO memory_episodes_fts(memory_episodes_fts, rowid, content) VALUES ('delete', old.id, old.content);
END;
CREATE TRIGGER IF NOT EXISTS memory_episodes_au AFTER UPDATE OF content ON memory_episodes BEGIN
  INSERT INTO memory_episodes_fts(memory_episodes_fts, rowid, content) VALUES ('delete', old.id, old.content);
  INSERT INTO memory_episodes_fts(rowid, content) VALUES (new.id, new.content);
END;

CREATE TRIGGER IF NOT EXISTS audit_memory_ai AFTER INSERT ON audit_log
WHEN new.kind IN ('workspace_create','root_add','scan','index','suggest','rule_accept','apply','undo')
BEGIN
  INSERT OR IGNORE INTO memory_episodes(
    kind, content, content_hash, salience, last_seen_at, last_decayed_at,
    source_type, source_id, access_count, status, created_at)
  VALUES (
    CASE WHEN new.kind = 'rule_accept' THEN 'decision' ELSE 'action' END,
    new.kind || ': ' || new.detail_json,
    'audit:' || new.id,
    CASE WHEN new.kind = 'rule_accept' THEN 1.25 ELSE 1.0 END,
    new.ts, new.ts,
    'audit', new.id, 0, 'active', new.ts);
END;

INSERT OR IGNORE INTO memory_episodes(
  kind, content, content_hash, salience, last_seen_at, last_decayed_at,
  source_type, source_id, access_count, status, created_at)
SELECT
  CASE WHEN a.kind = 'rule_accept' THEN 'decision' ELSE 'action' END,
  a.kind || ': ' || a.detail_json,
  'audit:' || a.id,
  CASE WHEN a.kind = 'rule_accept' THEN 1.25 ELSE 1.0 END,
  a.ts, a.ts,
  'audit', a.id, 0, 'active', a.ts
FROM audit_log a
WHERE a.kind IN ('workspace_create','root_add','scan','index','suggest','rule_accept','apply','undo')
  AND NOT EXISTS (SELECT 1 FROM tarvo_schema_migrations WHERE key = 'memory_audit_backfill_v1')
ORDER BY a.id;

INSERT OR IGNORE INTO tarvo_schema_migrations(key, applied_at)
  VALUES ('memory_audit_backfill_v1', unixepoch());
)sql";

// A conversation without a head revision shows its whole transcript (it was
// written before revisions existed); otherwise only the head's messages.
const std::string_view kRevisionsGroupSql = R"sql(
CREATE TABLE IF NOT EXISTS chat_revisions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  widgets TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX IF NOT EXISTS idx_chat_revisions_conv ON chat_revisions(conversation_id, id);

CREATE TABLE IF NOT EXISTS chat_revision_messages (
  revision_id INTEGER NOT NULL REFERENCES chat_revisions(id) ON DELETE CASCADE,
  message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  PRIMARY KEY (revision_id, message_id)
);
CREATE INDEX IF NOT EXISTS idx_chat_revision_message ON chat_revision_messages(message_id);

CREATE TABLE IF NOT EXISTS chat_revision_heads (
  conversation_id INTEGER PRIMARY KEY REFERENCES conversations(id) ON DELETE CASCADE,
  revision_id INTEGER NOT NULL REFERENCES chat_revisions(id) ON DELETE CASCADE
);

CREATE VIEW IF NOT EXISTS active_messages AS
SELECT m.*
FROM messages m
WHERE NOT EXISTS (
        SELECT 1 FROM chat_revision_heads h WHERE h.conversation_id = m.conversation_id)
   OR EXISTS (
        SELECT 1
        FROM chat_revision_heads h
        JOIN chat_revision_messages rm ON rm.revision_id = h.revision_id
        WHERE h.conversation_id = m.conversation_id AND rm.message_id = m.id);

CREATE TRIGGER IF NOT EXISTS messages_revision_ai AFTER INSERT ON messages BEGIN
  INSERT INTO chat_revision_messages(revision_id, message_id)
    SELECT h.revision_id, new.id FROM chat_revision_heads h WHERE h.conversation_id = new.conversation_id;
END;
)sql";

// UNIQUE(message_id, topic_key) allows one fact per topic and message, so the view's "no later
// message" test leaves a single head per topic. Only facts of active messages compete: with facts
// from messages 5 and 9 the view shows 9, but if a new head revision omits message 9, the fact
// from 5 shows again. proof_count counts equal active facts by topic and hash, conversation_count
// their distinct conversations, so three equal facts, two of them in one conversation, give 3 and
// 2. The full-text index is kept in step by the insert and delete triggers.
const std::string_view kFactsGroupSql = R"sql(
CREATE TABLE IF NOT EXISTS memory_facts (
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
CREATE INDEX IF NOT EXISTS idx_memory_facts_topic ON memory_facts(topic_key, status, message_id);

CREATE TABLE IF NOT EXISTS memory_fact_entities (
  fact_id INTEGER NOT NULL REFERENCES memory_facts(id) ON DELETE CASCADE,
  entity TEXT NOT NULL,
  PRIMARY KEY (fact_id, entity)
);
CREATE INDEX IF NOT EXISTS idx_memory_fact_entity ON memory_fact_entities(entity);

CREATE VIRTUAL TABLE IF NOT EXISTS memory_facts_fts USING fts5(
  topic_key,
  statement,
  search_terms,
  content='memory_facts',
  content_rowid='id'
);
CREATE TRIGGER IF NOT EXISTS memory_facts_ai AFTER INSERT ON memory_facts BEGIN
  INSERT INTO memory_facts_fts(rowid, topic_key, statement, search_terms)
    VALUES (new.id, new.topic_key, new.statement, new.search_terms);
END;
CREATE TRIGGER IF NOT EXISTS memory_facts_ad AFTER DELETE ON memory_facts BEGIN
  INSERT INTO memory_facts_fts(memory_facts_fts, rowid, topic_key, statement, search_terms)
    VALUES ('delete', old.id, old.topic_key, old.statement, old.search_terms);
END;

CREATE VIEW IF NOT EXISTS memory_observations AS
SELECT f.*,
       am.conversation_id AS conversation_id,
       (SELECT count(*)
          FROM memory_facts p JOIN active_messages pm ON pm.id = p.message_id
         WHERE p.topic_key = f.topic_key AND p.content_hash = f.content_hash
           AND p.status = 'active') AS proof_count,
       (SELECT count(DISTINCT pm.conversation_id)
          FROM memory_facts p JOIN active_messages pm ON pm.id = p.message_id
         WHERE p.topic_key = f.topic_key AND p.content_hash = f.content_hash
           AND p.status = 'active') AS conversation_count
FROM memory_facts f
JOIN active_messages am ON am.id = f.message_id
WHERE f.status = 'active'
  AND NOT EXISTS (
        SELECT 1
          FROM memory_facts o JOIN active_messages om ON om.id = o.message_id
         WHERE o.topic_key = f.topic_key AND o.status = 'active' AND o.message_id > f.message_id);

CREATE TABLE IF NOT EXISTS memory_learning_jobs (
  message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,
  status TEXT NOT NULL DEFAULT 'pending',
  attempts INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL,
  next_attempt_at INTEGER NOT NULL DEFAULT 0,
  last_error TEXT
);
CREATE INDEX IF NOT EXISTS idx_memory_learning_pending ON memory_learning_jobs(status, next_attempt_at);

CREATE TABLE IF NOT EXISTS memory_forgotten_topics (
  topic_key TEXT PRIMARY KEY,
  through_message_id INTEGER NOT NULL
);
)sql";

// The head of a topic is chosen before the expiry and operation filters, so an
// expired or retracting head hides the older values of its topic instead of
// letting them reappear.
const std::string_view kSupersessionGroupSql = R"sql(
CREATE TABLE IF NOT EXISTS memory_supersessions (
  fact_id INTEGER NOT NULL REFERENCES memory_facts(id) ON DELETE CASCADE,
  topic_key TEXT NOT NULL,
  PRIMARY KEY (fact_id, topic_key)
);
CREATE INDEX IF NOT EXISTS idx_memory_supersessions_topic ON memory_supersessions(topic_key);

CREATE TABLE IF NOT EXISTS memory_preference_supersessions (
  fact_id INTEGER NOT NULL REFERENCES memory_facts(id) ON DELETE CASCADE,
  preference_key TEXT NOT NULL,
  prior_value TEXT NOT NULL,
  prior_updated_at INTEGER NOT NULL,
  PRIMARY KEY (fact_id, preference_key)
);

DROP VIEW IF EXISTS memory_observations;
DROP VIEW IF EXISTS memory_heads;

CREATE VIEW memory_heads AS
SELECT f.*,
       am.conversation_id AS conversation_id
FROM memory_facts f
JOIN active_messages am ON am.id = f.message_id
WHERE f.message_id > coalesce(
        (SELECT t.through_message_id FROM memory_forgotten_topics t WHERE t.topic_key = f.topic_key), 0)
  AND NOT EXISTS (
        SELECT 1
          FROM memory_facts o JOIN active_messages om ON om.id = o.message_id
         WHERE o.topic_key = f.topic_key AND o.message_id > f.message_id)
  AND NOT EXISTS (
        SELECT 1
          FROM memory_supersessions s
          JOIN memory_facts sf ON sf.id = s.fact_id
          JOIN active_messages sm ON sm.id = sf.message_id
         WHERE s.topic_key = f.topic_key AND sf.message_id >= f.message_id);

CREATE VIEW memory_observations AS
SELECT h.*,
       (SELECT count(*)
          FROM memory_facts p JOIN active_messages pm ON pm.id = p.message_id
         WHERE p.topic_key = h.topic_key AND p.content_hash = h.content_hash
           AND p.operation = 'upsert') AS proof_count,
       (SELECT count(DISTINCT pm.conversation_id)
          FROM memory_facts p JOIN active_messages pm ON pm.id = p.message_id
         WHERE p.topic_key = h.topic_key AND p.content_hash = h.content_hash
           AND p.operation = 'upsert') AS conversation_count
FROM memory_heads h
WHERE h.operation = 'upsert'
  AND (h.valid_until IS NULL OR h.valid_until > CAST(strftime('%s','now') AS INTEGER));

DROP VIEW IF EXISTS memory_current_preferences;
CREATE VIEW memory_current_preferences AS
SELECT p.*
FROM memory_prefs p
WHERE p.status = 'active'
  AND NOT EXISTS (
        SELECT 1
          FROM memory_preference_supersessions s
          JOIN memory_facts sf ON sf.id = s.fact_id
          JOIN active_messages sm ON sm.id = sf.message_id
         WHERE s.preference_key = p.key
           AND s.prior_value = p.value
           AND s.prior_updated_at = p.updated_at);
)sql";

// The key is the pair, so two conversations may use the same widget_id, while a second plain
// insert for the same pair fails. An insert must give spec, but may leave out state, which then
// starts as '{}'. Rows go with their conversation through the cascade, which SQLite carries out
// only while foreign keys are enabled on the connection. No marker is needed, since IF NOT EXISTS
// leaves an existing table and its rows alone; for the same reason a column added to this text
// would not reach a database that already has the table, and needs add_column_if_missing as well.
const std::string_view kWidgetsGroupSql = R"sql(
CREATE TABLE IF NOT EXISTS chat_widgets (
  conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  widget_id TEXT NOT NULL,
  spec TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT '{}',
  PRIMARY KEY (conversation_id, widget_id)
);
)sql";

// This batch is executed at every start, and the check for the marker sits inside the UPDATE
// itself. The UPDATE must therefore stay ahead of the INSERT: with the marker written first, it
// would match no row even on the first run. Both share the transaction of migrate_store, so a
// failed run keeps neither. A PDF that has a fingerprint keeps its mtime. On a new database the
// UPDATE finds no files, yet the marker is still written, so PDFs stored later without a
// fingerprint are not reset at each following start.
const std::string_view kPdfRescanSql = R"sql(
UPDATE files SET mtime = -1
  WHERE ext = 'pdf' AND fingerprint IS NULL
    AND NOT EXISTS (SELECT 1 FROM app_settings WHERE key = 'files.pdf_text_rescan');
INSERT OR IGNORE INTO app_settings(key, value, updated_at) VALUES ('files.pdf_text_rescan', '1', unixepoch());
)sql";

// Needs the mtime_ns column, so migrate_steps adds the missing columns before it runs this. The
// limit of 86400 seconds is one day: for a row with indexed_at 200000 the bound is 113600, so an
// mtime of 150000 is marked with -1 and loses its fingerprint, while an mtime of 100000 leaves the
// row as it is, with mtime_ns still NULL. An mtime later than indexed_at also passes the test.
// Rows that already hold a value in mtime_ns are skipped. The PDF batch runs later in the same
// migration, so it can also see fingerprints cleared here.
const std::string_view kReadAgainSql = R"sql(
UPDATE files SET mtime_ns = -1, fingerprint = NULL
  WHERE mtime_ns IS NULL AND mtime >= indexed_at - 86400;
INSERT OR IGNORE INTO tarvo_schema_migrations(key, applied_at) VALUES ('files_read_again_v1', unixepoch());
)sql";

// Inserting a name into the column called after the table, with a value in rank, is FTS5's way to
// set an option and adds no searchable row. FTS5 keeps the options inside the database, separately
// for each table, which is why one run is enough and both tables need their own pair. With
// automerge at 16, fifteen segments on a level are left alone and the sixteenth makes the level
// due for merging. Both tables must exist already, so this runs after kSchemaSql. Dropping and
// recreating one of them would lose its options while the marker still stood.
const std::string_view kFullTextMergeSql = R"sql(
INSERT INTO files_fts(files_fts, rank) VALUES ('automerge', 16);
INSERT INTO files_fts(files_fts, rank) VALUES ('crisismerge', 64);
INSERT INTO document_nodes_fts(document_nodes_fts, rank) VALUES ('automerge', 16);
INSERT INTO document_nodes_fts(document_nodes_fts, rank) VALUES ('crisismerge', 64);
INSERT OR IGNORE INTO tarvo_schema_migrations(key, applied_at)
  VALUES ('full_text_merge_sixteen_v1', unixepoch());
)sql";

}  // namespace tarvo::store::schema
