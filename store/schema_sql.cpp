/*
 * Supplies one SQL script that creates the SQLite tables, indexes, triggers and FTS5 search tables
 * of the store. Ownership runs through foreign keys: a workspace owns roots, a root owns files,
 * and a file's text, embedding, metadata, undo entries and structured units go with its row by
 * cascade. Conversations own their messages and summary in the same way. Triggers carry row
 * changes into the search tables, so a writer touches only the content tables. Creation is guarded
 * by IF NOT EXISTS and removal by IF EXISTS, so the script can run again on a database that
 * already has these objects.
 */
#include "store/schema.hpp"

namespace tarvo::store::schema {

// IF NOT EXISTS skips a table that is already there, so a column added here does not reach an
// existing database. Cascades act only on connections with foreign_keys on. The FTS5 tables store
// no text of their own: their 'delete' command needs the exact old values, so update triggers
// remove the old entry before inserting the new one. Deleting a files row thus removes its
// files_ext row, whose trigger clears files_fts. INSERT OR REPLACE fires delete triggers only with
// recursive_triggers on. structured_units has no update trigger, so changed units must be deleted
// and inserted. audit_log has no foreign keys and outlives what it names.
const std::string_view kSchemaSql = R"sql(
CREATE TABLE IF NOT EXISTS tarvo_schema_migrations (
  key TEXT PRIMARY KEY,
  applied_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS workspaces (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL,
  auto_mode INTEGER NOT NULL DEFAULT 0,
  confidence_threshold REAL NOT NULL DEFAULT 0.85
);

CREATE TABLE IF NOT EXISTS roots (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  added_at INTEGER NOT NULL,
  UNIQUE(workspace_id, path)
);
CREATE INDEX IF NOT EXISTS idx_roots_ws ON roots(workspace_id);

CREATE TABLE IF NOT EXISTS files (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  root_id INTEGER NOT NULL REFERENCES roots(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  ext TEXT,
  size INTEGER NOT NULL DEFAULT 0,
  mtime INTEGER NOT NULL DEFAULT 0,
  fingerprint TEXT,
  mime TEXT,
  indexed_at INTEGER NOT NULL,
  UNIQUE(root_id, path)
);
CREATE INDEX IF NOT EXISTS idx_files_ext ON files(ext);
-- No index on the fingerprint: its keys are hashes, so each file written
-- lands on a page of its own and every commit of a scan rewrote hundreds
-- of them. The scan finds moves among the rows of the folders it lost.
DROP INDEX IF EXISTS idx_files_fp;

CREATE TABLE IF NOT EXISTS files_ext (
  file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,
  body TEXT,
  path TEXT
);
CREATE VIRTUAL TABLE IF NOT EXISTS files_fts USING fts5(
  body,
  path UNINDEXED,
  content='files_ext',
  content_rowid='file_id',
  tokenize='porter unicode61'
);
CREATE TRIGGER IF NOT EXISTS files_ext_ai AFTER INSERT ON files_ext BEGIN
  INSERT INTO files_fts(rowid, body, path) VALUES (new.file_id, new.body, new.path);
END;
CREATE TRIGGER IF NOT EXISTS files_ext_ad AFTER DELETE ON files_ext BEGIN
  INSERT INTO files_fts(files_fts, rowid, body, path) VALUES ('delete', old.file_id, old.body, old.path);
END;
CREATE TRIGGER IF NOT EXISTS files_ext_au AFTER UPDATE ON files_ext BEGIN
  INSERT INTO files_fts(files_fts, rowid, body, path) VALUES ('delete', old.file_id, old.body, old.path);
  INSERT INTO files_fts(rowid, body, path) VALUES (new.file_id, new.body, new.path);
END;

CREATE TABLE IF NOT EXISTS rules (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  match_json TEXT NOT NULL,
  action_json TEXT NOT NULL,
  safety_json TEXT NOT NULL,
  confidence REAL NOT NULL DEFAULT 0.85,
  enabled INTEGER NOT NULL DEFAULT 1,
  source TEXT NOT NULL DEFAULT 'manual',
  created_at INTEGER NOT NULL,
  UNIQUE(workspace_id, name)
);
CREATE INDEX IF NOT EXISTS idx_rules_ws ON rules(workspace_id);

CREATE TABLE IF NOT EXISTS suggestions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  match_json TEXT NOT NULL,
  action_json TEXT NOT NULL,
  rationale TEXT NOT NULL,
  supporting_files INTEGER NOT NULL DEFAULT 0,
  confidence REAL NOT NULL DEFAULT 0.0,
  status TEXT NOT NULL DEFAULT 'open' CHECK(status IN ('open','accepted','dismissed')),
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_suggestions_ws ON suggestions(workspace_id, status);

CREATE TABLE IF NOT EXISTS observed_moves (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  src TEXT NOT NULL,
  dst TEXT NOT NULL,
  ext TEXT,
  observed_at INTEGER NOT NULL,
  source TEXT NOT NULL DEFAULT 'fs_watcher'
);
CREATE INDEX IF NOT EXISTS idx_observed_ext ON observed_moves(ext);

CREATE TABLE IF NOT EXISTS undo_batches (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  rule_id INTEGER REFERENCES rules(id) ON DELETE SET NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  reverted_at INTEGER
);

CREATE TABLE IF NOT EXISTS undo_entries (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  batch_id INTEGER NOT NULL REFERENCES undo_batches(id) ON DELETE CASCADE,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  original_path TEXT NOT NULL,
  new_path TEXT NOT NULL,
  fingerprint TEXT,
  seq INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_undo_batch_seq ON undo_entries(batch_id, seq);

CREATE TABLE IF NOT EXISTS audit_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  ts INTEGER NOT NULL,
  actor TEXT NOT NULL DEFAULT 'cli',
  kind TEXT NOT NULL,
  file_id INTEGER,
  batch_id INTEGER,
  detail_json TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX IF NOT EXISTS idx_audit_ts ON audit_log(ts);

CREATE TABLE IF NOT EXISTS file_embeddings (
  file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,
  model TEXT NOT NULL,
  dim INTEGER NOT NULL,
  body_hash TEXT NOT NULL,
  vector BLOB NOT NULL,
  created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS file_doc_metadata (
  file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,
  model TEXT NOT NULL,
  body_hash TEXT NOT NULL,
  doc_type TEXT NOT NULL,
  description TEXT NOT NULL,
  topic_cluster TEXT NOT NULL,
  language TEXT NOT NULL,
  is_in_project INTEGER NOT NULL,
  keywords_json TEXT NOT NULL,
  raw_json TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_doc_meta_type ON file_doc_metadata(doc_type);
CREATE INDEX IF NOT EXISTS idx_doc_meta_body_hash ON file_doc_metadata(body_hash);
CREATE INDEX IF NOT EXISTS idx_embedding_model_hash ON file_embeddings(model, dim, body_hash);

CREATE TABLE IF NOT EXISTS file_doc_classification_unavailable (
  file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,
  model TEXT NOT NULL,
  body_hash TEXT NOT NULL,
  policy_revision INTEGER NOT NULL,
  reason TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_doc_unavailable_hash ON file_doc_classification_unavailable(body_hash);

CREATE TABLE IF NOT EXISTS file_doc_contexts (
  file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,
  source_hash TEXT NOT NULL,
  context_json TEXT NOT NULL,
  created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS memory_prefs (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  origin TEXT NOT NULL DEFAULT 'user',
  confidence REAL NOT NULL DEFAULT 1.0,
  status TEXT NOT NULL DEFAULT 'active'
);

CREATE TABLE IF NOT EXISTS app_settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS memory_episodes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL CHECK(kind IN ('query','action','decision','reflection')),
  content TEXT NOT NULL,
  embedding BLOB,
  embedding_model TEXT,
  embedding_dim INTEGER,
  content_hash TEXT,
  salience REAL NOT NULL DEFAULT 1.0,
  last_seen_at INTEGER NOT NULL,
  last_decayed_at INTEGER,
  source_type TEXT NOT NULL DEFAULT 'chat',
  source_id INTEGER,
  access_count INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'active',
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_episodes_kind ON memory_episodes(kind);
CREATE INDEX IF NOT EXISTS idx_episodes_seen ON memory_episodes(last_seen_at);

CREATE TABLE IF NOT EXISTS conversations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  title TEXT NOT NULL DEFAULT '',
  model TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_conversations_recent ON conversations(updated_at DESC, id DESC);
DROP INDEX IF EXISTS idx_conversations_updated;

CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  role TEXT NOT NULL CHECK(role IN ('user','assistant','system','tool')),
  content TEXT NOT NULL,
  tool_calls TEXT,
  citations TEXT,
  attachments TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_messages_conv ON messages(conversation_id, id);

CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5(
  content,
  content='messages',
  content_rowid='id',
  tokenize='porter unicode61'
);
CREATE TRIGGER IF NOT EXISTS messages_ai AFTER INSERT ON messages BEGIN
  INSERT INTO messages_fts(rowid, content) VALUES (new.id, new.content);
END;
CREATE TRIGGER IF NOT EXISTS messages_ad AFTER DELETE ON messages BEGIN
  INSERT INTO messages_fts(messages_fts, rowid, content) VALUES ('delete', old.id, old.content);
END;
CREATE TRIGGER IF NOT EXISTS messages_au AFTER UPDATE ON messages BEGIN
  INSERT INTO messages_fts(messages_fts, rowid, content) VALUES ('delete', old.id, old.content);
  INSERT INTO messages_fts(rowid, content) VALUES (new.id, new.content);
END;

CREATE TABLE IF NOT EXISTS conversation_summaries (
  conversation_id INTEGER PRIMARY KEY REFERENCES conversations(id) ON DELETE CASCADE,
  through_message_id INTEGER NOT NULL,
  summary TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS document_graph_runs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  root_id INTEGER REFERENCES roots(id) ON DELETE CASCADE,
  started_at INTEGER NOT NULL,
  finished_at INTEGER,
  status TEXT NOT NULL DEFAULT 'running',
  considered INTEGER NOT NULL DEFAULT 0,
  indexed INTEGER NOT NULL DEFAULT 0,
  errors INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS document_nodes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  entity_key TEXT NOT NULL UNIQUE,
  workspace_id INTEGER REFERENCES workspaces(id) ON DELETE CASCADE,
  file_id INTEGER UNIQUE REFERENCES files(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  summary TEXT NOT NULL DEFAULT '',
  properties_json TEXT NOT NULL DEFAULT '{}',
  content_hash TEXT,
  generation INTEGER REFERENCES document_graph_runs(id) ON DELETE SET NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_document_nodes_ws_kind ON document_nodes(workspace_id, kind);

CREATE TABLE IF NOT EXISTS document_edges (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_id INTEGER NOT NULL REFERENCES document_nodes(id) ON DELETE CASCADE,
  target_id INTEGER NOT NULL REFERENCES document_nodes(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  weight REAL NOT NULL DEFAULT 1.0,
  evidence_json TEXT NOT NULL DEFAULT '{}',
  generation INTEGER REFERENCES document_graph_runs(id) ON DELETE SET NULL,
  created_at INTEGER NOT NULL,
  UNIQUE(source_id, target_id, kind)
);
CREATE INDEX IF NOT EXISTS idx_document_edges_source ON document_edges(source_id, kind);
CREATE INDEX IF NOT EXISTS idx_document_edges_target ON document_edges(target_id, kind);

CREATE TABLE IF NOT EXISTS document_graph_coverage (
  run_id INTEGER NOT NULL REFERENCES document_graph_runs(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  status TEXT NOT NULL,
  detail TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (run_id, path, status)
);

CREATE VIRTUAL TABLE IF NOT EXISTS document_nodes_fts USING fts5(
  name,
  summary,
  content='document_nodes',
  content_rowid='id',
  tokenize='porter unicode61'
);
CREATE TRIGGER IF NOT EXISTS document_nodes_ai AFTER INSERT ON document_nodes BEGIN
  INSERT INTO document_nodes_fts(rowid, name, summary) VALUES (new.id, new.name, new.summary);
END;
CREATE TRIGGER IF NOT EXISTS document_nodes_ad AFTER DELETE ON document_nodes BEGIN
  INSERT INTO document_nodes_fts(document_nodes_fts, rowid, name, summary)
    VALUES ('delete', old.id, old.name, old.summary);
END;
CREATE TRIGGER IF NOT EXISTS document_nodes_au AFTER UPDATE ON document_nodes BEGIN
  INSERT INTO document_nodes_fts(document_nodes_fts, rowid, name, summary)
    VALUES ('delete', old.id, old.name, old.summary);
  INSERT INTO document_nodes_fts(rowid, name, summary) VALUES (new.id, new.name, new.summary);
END;

CREATE TABLE IF NOT EXISTS structured_documents (
  file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,
  unit_kind TEXT NOT NULL,
  source_size INTEGER NOT NULL,
  source_mtime INTEGER NOT NULL,
  parser_version INTEGER NOT NULL,
  indexed_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS structured_units (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  number INTEGER NOT NULL,
  label TEXT NOT NULL,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  UNIQUE(file_id, number)
);
CREATE INDEX IF NOT EXISTS idx_structured_units_file ON structured_units(file_id, number);

CREATE VIRTUAL TABLE IF NOT EXISTS structured_units_fts USING fts5(
  title,
  body,
  content='structured_units',
  content_rowid='id',
  tokenize='porter unicode61'
);
CREATE TRIGGER IF NOT EXISTS structured_units_ai AFTER INSERT ON structured_units BEGIN
  INSERT INTO structured_units_fts(rowid, title, body) VALUES (new.id, new.title, new.body);
END;
CREATE TRIGGER IF NOT EXISTS structured_units_ad AFTER DELETE ON structured_units BEGIN
  INSERT INTO structured_units_fts(structured_units_fts, rowid, title, body)
    VALUES ('delete', old.id, old.title, old.body);
END;

CREATE TABLE IF NOT EXISTS structured_sections (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  id INTEGER NOT NULL,
  parent_id INTEGER,
  level INTEGER NOT NULL,
  title TEXT NOT NULL,
  start_unit INTEGER NOT NULL,
  end_unit INTEGER NOT NULL,
  source TEXT NOT NULL,
  PRIMARY KEY (file_id, id)
);
CREATE INDEX IF NOT EXISTS idx_structured_sections_file ON structured_sections(file_id, start_unit);
)sql";

}  // namespace tarvo::store::schema
