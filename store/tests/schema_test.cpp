// The shape of a freshly created store, checked against the documented file
// format, and the behaviour of its constraints, cascades and triggers.

#include "store/tests/sql_probe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace tarvo::store {
namespace {

using probe::MigratedStoreTest;

// The separator is added once `out` holds text, so an empty list gives an empty string and a
// single part comes back unchanged. The shape helpers rely on the empty result: a table with no
// constraints becomes "", which is how the expectations below write it.
std::string join(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// Keeps empty parts between separators, so "ext|TEXT|0||0" gives five parts with an empty fourth;
// columns() indexes parts by position and needs that. An empty text gives no parts at all rather
// than one empty part, so an empty constraint list stays empty. The separator must not be empty,
// or the search would never move forward.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    // On the last part `end` is npos, so the length passed is huge; substr cuts it off at the end
    // of the text. The part is therefore stored before the loop tests for the end.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + separator.size();
  }
  return parts;
}

// The helpers turn what SQLite reports about a live object into one line of text, in the same
// notation as the expectation arrays below. The tests can then compare plain strings, and a
// failure prints both shapes. Names are placed straight between single quotes in the SQL, so they
// must not contain a quote themselves.
class SchemaShapeTest : public MigratedStoreTest {
 protected:
  // "name TYPE [NOT NULL] [DEFAULT x] [PKn]" for every column, in order.
  std::string columns(const std::string& table) {
    std::vector<std::string> out;
    for (const std::string& row : rows("SELECT name, type, \"notnull\", coalesce(dflt_value, ''), pk "
                                       "FROM pragma_table_info('" + table + "') ORDER BY cid")) {
      const auto f = split(row, "|");
      std::string column = f[0];
      // Full-text columns have no type, and the test for an empty cell keeps a trailing space out
      // of their entry: files_fts gives "body, path".
      if (!f[1].empty()) column += " " + f[1];
      if (f[2] == "1") column += " NOT NULL";
      if (!f[3].empty()) column += " DEFAULT " + f[3];
      // The pk cell is 0 outside the primary key and otherwise the 1-based position within it, so
      // a composite key shows its order. In document_graph_coverage, run_id, path and status end
      // in PK1, PK2 and PK3.
      if (f[4] != "0") column += " PK" + f[4];
      out.push_back(column);
    }
    return join(out, ", ");
  }

  // Table-level uniqueness and foreign keys, sorted.
  std::string constraints(const std::string& table) {
    std::vector<std::string> out;
    // Origin 'u' marks indexes that SQLite made for UNIQUE constraints. Those of primary keys and
    // of CREATE INDEX statements have other origins and are left out here, because the first
    // appear as PKn in columns() and the second are checked through index_definition().
    for (const std::string& index : rows("SELECT name FROM pragma_index_list('" + table + "') WHERE origin = 'u'")) {
      // Ordering by seqno keeps the columns as declared, so UNIQUE(root_id,path) and
      // UNIQUE(path,root_id) count as different shapes.
      out.push_back("UNIQUE(" + join(rows("SELECT name FROM pragma_index_info('" + index + "') ORDER BY seqno"), ",") +
                    ")");
    }
    // "from", "table" and "to" are SQL keywords and have to be quoted to be read as column names.
    // The ON DELETE action is part of the result, so turning CASCADE into SET NULL fails the
    // comparison; the ON UPDATE action is not read.
    for (const std::string& fk : rows("SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list('" +
                                      table + "')")) {
      const auto f = split(fk, "|");
      out.push_back(f[0] + "->" + f[1] + "(" + f[2] + ") " + f[3]);
    }
    std::sort(out.begin(), out.end());
    return join(out, "; ");
  }

  // "name ON table(col[ DESC],...)[ UNIQUE][ PARTIAL]".
  std::string index_definition(const std::string& index) {
    const auto table = text("SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = '" + index + "'");
    if (!table) return "missing";
    std::vector<std::string> keys;
    for (const std::string& row :
         rows("SELECT name, \"desc\" FROM pragma_index_xinfo('" + index + "') WHERE key = 1 ORDER BY seqno")) {
      const auto f = split(row, "|");
      keys.push_back(f[0] + (f[1] == "1" ? " DESC" : ""));
    }
    // Taking element 0 is valid because the index was just found in sqlite_master under this very
    // table. The partial flag says that the index has a WHERE clause, not what the clause is, so a
    // changed condition would not alter this text.
    const auto flags = split(
        rows("SELECT \"unique\", partial FROM pragma_index_list('" + *table + "') WHERE name = '" + index + "'")[0], "|");
    return index + " ON " + *table + "(" + join(keys, ",") + ")" + (flags[0] == "1" ? " UNIQUE" : "") +
           (flags[1] == "1" ? " PARTIAL" : "");
  }
};

// One expected table, written in the notation of columns() and constraints(). A schema change has
// to be mirrored here character by character, including the spelling of defaults: 0.0 and 0 are
// different texts.
struct TableShape {
  const char* name;
  // Listed in declaration order, since columns() sorts by cid and the two strings are compared
  // directly.
  const char* columns;
  // Entries are separated by "; " and may stand in any order, because the test sorts them before
  // comparing. An empty string means neither a unique constraint nor a foreign key.
  const char* constraints;
};

// The tables and virtual tables of the file format, in order of creation.
const TableShape kTables[] = {
    {"tarvo_schema_migrations", "key TEXT PK1, applied_at INTEGER NOT NULL", ""},
    {"workspaces",
     "id INTEGER PK1, name TEXT NOT NULL, created_at INTEGER NOT NULL, auto_mode INTEGER NOT NULL DEFAULT 0, "
     "confidence_threshold REAL NOT NULL DEFAULT 0.85",
     "UNIQUE(name)"},
    {"roots", "id INTEGER PK1, workspace_id INTEGER NOT NULL, path TEXT NOT NULL, added_at INTEGER NOT NULL",
     "UNIQUE(workspace_id,path); workspace_id->workspaces(id) CASCADE"},
    {"files",
     "id INTEGER PK1, root_id INTEGER NOT NULL, path TEXT NOT NULL, ext TEXT, size INTEGER NOT NULL DEFAULT 0, "
     "mtime INTEGER NOT NULL DEFAULT 0, fingerprint TEXT, mime TEXT, indexed_at INTEGER NOT NULL, mtime_ns INTEGER",
     "UNIQUE(root_id,path); root_id->roots(id) CASCADE"},
    {"files_ext", "file_id INTEGER PK1, body TEXT, path TEXT", "file_id->files(id) CASCADE"},
    {"files_fts", "body, path", ""},
    {"rules",
     "id INTEGER PK1, workspace_id INTEGER NOT NULL, name TEXT NOT NULL, description TEXT NOT NULL DEFAULT '', "
     "match_json TEXT NOT NULL, action_json TEXT NOT NULL, safety_json TEXT NOT NULL, "
     "confidence REAL NOT NULL DEFAULT 0.85, enabled INTEGER NOT NULL DEFAULT 1, "
     "source TEXT NOT NULL DEFAULT 'manual', created_at INTEGER NOT NULL",
     "UNIQUE(workspace_id,name); workspace_id->workspaces(id) CASCADE"},
    {"suggestions",
     "id INTEGER PK1, workspace_id INTEGER NOT NULL, name TEXT NOT NULL, description TEXT NOT NULL DEFAULT '', "
     "match_json TEXT NOT NULL, action_json TEXT NOT NULL, rationale TEXT NOT NULL, "
     "supporting_files INTEGER NOT NULL DEFAULT 0, confidence REAL NOT NULL DEFAULT 0.0, "
     "status TEXT NOT NULL DEFAULT 'open', created_at INTEGER NOT NULL",
     "workspace_id->workspaces(id) CASCADE"},
    {"observed_moves",
     "id INTEGER PK1, src TEXT NOT NULL, dst TEXT NOT NULL, ext TEXT, observed_at INTEGER NOT NULL, "
     "source TEXT NOT NULL DEFAULT 'fs_watcher'",
     ""},
    {"undo_batches",
     "id INTEGER PK1, rule_id INTEGER, created_at INTEGER NOT NULL, expires_at INTEGER NOT NULL, reverted_at INTEGER",
     "rule_id->rules(id) SET NULL"},
    {"undo_entries",
     "id INTEGER PK1, batch_id INTEGER NOT NULL, file_id INTEGER NOT NULL, original_path TEXT NOT NULL, "
     "new_path TEXT NOT NULL, fingerprint TEXT, seq INTEGER NOT NULL",
     "batch_id->undo_batches(id) CASCADE; file_id->files(id) CASCADE"},
    {"audit_log",
     "id INTEGER PK1, ts INTEGER NOT NULL, actor TEXT NOT NULL DEFAULT 'cli', kind TEXT NOT NULL, file_id INTEGER, "
     "batch_id INTEGER, detail_json TEXT NOT NULL DEFAULT '{}'",
     ""},
    {"file_embeddings",
     "file_id INTEGER PK1, model TEXT NOT NULL, dim INTEGER NOT NULL, body_hash TEXT NOT NULL, "
     "vector BLOB NOT NULL, created_at INTEGER NOT NULL",
     "file_id->files(id) CASCADE"},
    {"file_doc_metadata",
     "file_id INTEGER PK1, model TEXT NOT NULL, body_hash TEXT NOT NULL, doc_type TEXT NOT NULL, "
     "description TEXT NOT NULL, topic_cluster TEXT NOT NULL, language TEXT NOT NULL, "
     "is_in_project INTEGER NOT NULL, keywords_json TEXT NOT NULL, raw_json TEXT NOT NULL, "
     "created_at INTEGER NOT NULL",
     "file_id->files(id) CASCADE"},
    {"file_doc_classification_unavailable",
     "file_id INTEGER PK1, model TEXT NOT NULL, body_hash TEXT NOT NULL, policy_revision INTEGER NOT NULL, "
     "reason TEXT NOT NULL, created_at INTEGER NOT NULL",
     "file_id->files(id) CASCADE"},
    {"file_doc_contexts",
     "file_id INTEGER PK1, source_hash TEXT NOT NULL, context_json TEXT NOT NULL, created_at INTEGER NOT NULL",
     "file_id->files(id) CASCADE"},
    {"memory_prefs",
     "key TEXT PK1, value TEXT NOT NULL, updated_at INTEGER NOT NULL, origin TEXT NOT NULL DEFAULT 'user', "
     "confidence REAL NOT NULL DEFAULT 1.0, status TEXT NOT NULL DEFAULT 'active', "
     "source_message_id INTEGER NOT NULL DEFAULT 0",
     ""},
    {"app_settings", "key TEXT PK1, value TEXT NOT NULL, updated_at INTEGER NOT NULL", ""},
    {"memory_episodes",
     "id INTEGER PK1, kind TEXT NOT NULL, content TEXT NOT NULL, embedding BLOB, embedding_model TEXT, "
     "embedding_dim INTEGER, content_hash TEXT, salience REAL NOT NULL DEFAULT 1.0, "
     "last_seen_at INTEGER NOT NULL, last_decayed_at INTEGER, source_type TEXT NOT NULL DEFAULT 'chat', "
     "source_id INTEGER, access_count INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT 'active', "
     "created_at INTEGER NOT NULL",
     ""},
    {"conversations",
     "id INTEGER PK1, title TEXT NOT NULL DEFAULT '', model TEXT, created_at INTEGER NOT NULL, "
     "updated_at INTEGER NOT NULL, workspace_id INTEGER",
     ""},
    {"messages",
     "id INTEGER PK1, conversation_id INTEGER NOT NULL, role TEXT NOT NULL, content TEXT NOT NULL, "
     "tool_calls TEXT, citations TEXT, attachments TEXT, created_at INTEGER NOT NULL",
     "conversation_id->conversations(id) CASCADE"},
    {"messages_fts", "content", ""},
    {"conversation_summaries",
     "conversation_id INTEGER PK1, through_message_id INTEGER NOT NULL, summary TEXT NOT NULL, "
     "updated_at INTEGER NOT NULL",
     "conversation_id->conversations(id) CASCADE"},
    {"document_graph_runs",
     "id INTEGER PK1, root_id INTEGER, started_at INTEGER NOT NULL, finished_at INTEGER, "
     "status TEXT NOT NULL DEFAULT 'running', considered INTEGER NOT NULL DEFAULT 0, "
     "indexed INTEGER NOT NULL DEFAULT 0, errors INTEGER NOT NULL DEFAULT 0",
     "root_id->roots(id) CASCADE"},
    {"document_nodes",
     "id INTEGER PK1, entity_key TEXT NOT NULL, workspace_id INTEGER, file_id INTEGER, kind TEXT NOT NULL, "
     "name TEXT NOT NULL, summary TEXT NOT NULL DEFAULT '', properties_json TEXT NOT NULL DEFAULT '{}', "
     "content_hash TEXT, generation INTEGER, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL",
     "UNIQUE(entity_key); UNIQUE(file_id); file_id->files(id) CASCADE; "
     "generation->document_graph_runs(id) SET NULL; workspace_id->workspaces(id) CASCADE"},
    {"document_edges",
     "id INTEGER PK1, source_id INTEGER NOT NULL, target_id INTEGER NOT NULL, kind TEXT NOT NULL, "
     "weight REAL NOT NULL DEFAULT 1.0, evidence_json TEXT NOT NULL DEFAULT '{}', generation INTEGER, "
     "created_at INTEGER NOT NULL",
     "UNIQUE(source_id,target_id,kind); generation->document_graph_runs(id) SET NULL; "
     "source_id->document_nodes(id) CASCADE; target_id->document_nodes(id) CASCADE"},
    {"document_graph_coverage",
     "run_id INTEGER NOT NULL PK1, path TEXT NOT NULL PK2, status TEXT NOT NULL PK3, "
     "detail TEXT NOT NULL DEFAULT ''",
     "run_id->document_graph_runs(id) CASCADE"},
    {"document_nodes_fts", "name, summary", ""},
    {"structured_documents",
     "file_id INTEGER PK1, unit_kind TEXT NOT NULL, source_size INTEGER NOT NULL, source_mtime INTEGER NOT NULL, "
     "parser_version INTEGER NOT NULL, indexed_at INTEGER NOT NULL",
     "file_id->files(id) CASCADE"},
    {"structured_units",
     "id INTEGER PK1, file_id INTEGER NOT NULL, number INTEGER NOT NULL, label TEXT NOT NULL, "
     "title TEXT NOT NULL, body TEXT NOT NULL",
     "UNIQUE(file_id,number); file_id->files(id) CASCADE"},
    {"structured_units_fts", "title, body", ""},
    {"structured_sections",
     "file_id INTEGER NOT NULL PK1, id INTEGER NOT NULL PK2, parent_id INTEGER, level INTEGER NOT NULL, "
     "title TEXT NOT NULL, start_unit INTEGER NOT NULL, end_unit INTEGER NOT NULL, source TEXT NOT NULL",
     "file_id->files(id) CASCADE"},
    {"memory_episodes_fts", "content", ""},
    {"chat_revisions",
     "id INTEGER PK1, conversation_id INTEGER NOT NULL, created_at INTEGER NOT NULL, "
     "widgets TEXT NOT NULL DEFAULT '[]'",
     "conversation_id->conversations(id) CASCADE"},
    {"chat_revision_messages", "revision_id INTEGER NOT NULL PK1, message_id INTEGER NOT NULL PK2",
     "message_id->messages(id) CASCADE; revision_id->chat_revisions(id) CASCADE"},
    {"chat_revision_heads", "conversation_id INTEGER PK1, revision_id INTEGER NOT NULL",
     "conversation_id->conversations(id) CASCADE; revision_id->chat_revisions(id) CASCADE"},
    {"memory_facts",
     "id INTEGER PK1, message_id INTEGER NOT NULL, topic_key TEXT NOT NULL, kind TEXT NOT NULL, "
     "scope TEXT NOT NULL, statement TEXT NOT NULL, content_hash TEXT NOT NULL, source_quote TEXT NOT NULL, "
     "entities_json TEXT NOT NULL DEFAULT '[]', search_terms TEXT NOT NULL, confidence REAL NOT NULL, "
     "status TEXT NOT NULL DEFAULT 'active', created_at INTEGER NOT NULL, "
     "operation TEXT NOT NULL DEFAULT 'upsert', valid_until INTEGER",
     "UNIQUE(message_id,topic_key); message_id->messages(id) CASCADE"},
    {"memory_fact_entities", "fact_id INTEGER NOT NULL PK1, entity TEXT NOT NULL PK2",
     "fact_id->memory_facts(id) CASCADE"},
    {"memory_facts_fts", "topic_key, statement, search_terms", ""},
    {"memory_learning_jobs",
     "message_id INTEGER PK1, status TEXT NOT NULL DEFAULT 'pending', attempts INTEGER NOT NULL DEFAULT 0, "
     "updated_at INTEGER NOT NULL, next_attempt_at INTEGER NOT NULL DEFAULT 0, last_error TEXT, "
     "recoveries INTEGER NOT NULL DEFAULT 0",
     "message_id->messages(id) CASCADE"},
    {"memory_forgotten_topics", "topic_key TEXT PK1, through_message_id INTEGER NOT NULL", ""},
    {"memory_supersessions", "fact_id INTEGER NOT NULL PK1, topic_key TEXT NOT NULL PK2",
     "fact_id->memory_facts(id) CASCADE"},
    {"memory_preference_supersessions",
     "fact_id INTEGER NOT NULL PK1, preference_key TEXT NOT NULL PK2, prior_value TEXT NOT NULL, "
     "prior_updated_at INTEGER NOT NULL",
     "fact_id->memory_facts(id) CASCADE"},
    {"chat_widgets",
     "conversation_id INTEGER NOT NULL PK1, widget_id TEXT NOT NULL PK2, spec TEXT NOT NULL, "
     "state TEXT NOT NULL DEFAULT '{}'",
     "conversation_id->conversations(id) CASCADE"},
};

// Used to work out the names of the internal tables that FTS5 creates beside each full-text table.
// A new full-text table must be added both here and in kTables; if it is missing here, its
// internal tables are reported as unexpected objects.
const char* const kFullTextTables[] = {"files_fts",           "messages_fts",        "document_nodes_fts",
                                       "structured_units_fts", "memory_episodes_fts", "memory_facts_fts"};

// Each line must equal the output of index_definition() exactly, with no space after the commas
// between columns. The part before " ON " also serves as the name in the test of the complete
// object set.
const char* const kIndexes[] = {
    "idx_roots_ws ON roots(workspace_id)",
    "idx_files_ext ON files(ext)",
    "idx_rules_ws ON rules(workspace_id)",
    "idx_suggestions_ws ON suggestions(workspace_id,status)",
    "idx_observed_ext ON observed_moves(ext)",
    "idx_undo_batch_seq ON undo_entries(batch_id,seq)",
    "idx_audit_ts ON audit_log(ts)",
    "idx_doc_meta_type ON file_doc_metadata(doc_type)",
    "idx_doc_meta_body_hash ON file_doc_metadata(body_hash)",
    "idx_embedding_model_hash ON file_embeddings(model,dim,body_hash)",
    "idx_doc_unavailable_hash ON file_doc_classification_unavailable(body_hash)",
    "idx_episodes_kind ON memory_episodes(kind)",
    "idx_episodes_seen ON memory_episodes(last_seen_at)",
    "idx_episodes_source ON memory_episodes(source_type,source_id) UNIQUE PARTIAL",
    "idx_episodes_hash ON memory_episodes(kind,content_hash,status)",
    "idx_conversations_recent ON conversations(updated_at DESC,id DESC)",
    "idx_messages_conv ON messages(conversation_id,id)",
    "idx_document_nodes_ws_kind ON document_nodes(workspace_id,kind)",
    "idx_document_edges_source ON document_edges(source_id,kind)",
    "idx_document_edges_target ON document_edges(target_id,kind)",
    "idx_structured_units_file ON structured_units(file_id,number)",
    "idx_structured_sections_file ON structured_sections(file_id,start_unit)",
    "idx_chat_revisions_conv ON chat_revisions(conversation_id,id)",
    "idx_chat_revision_message ON chat_revision_messages(message_id)",
    "idx_memory_facts_topic ON memory_facts(topic_key,status,message_id)",
    "idx_memory_fact_entity ON memory_fact_entities(entity)",
    "idx_memory_learning_pending ON memory_learning_jobs(status,next_attempt_at)",
    "idx_memory_supersessions_topic ON memory_supersessions(topic_key)",
};

// Just the name and the watched table are recorded, not the event or the body. structured_units
// and memory_facts have no update trigger in this list, so adding one to the schema means adding
// it here too, or the exact comparison of object names fails.
const char* const kTriggers[] = {
    "files_ext_ai ON files_ext",
    "files_ext_ad ON files_ext",
    "files_ext_au ON files_ext",
    "messages_ai ON messages",
    "messages_ad ON messages",
    "messages_au ON messages",
    "document_nodes_ai ON document_nodes",
    "document_nodes_ad ON document_nodes",
    "document_nodes_au ON document_nodes",
    "structured_units_ai ON structured_units",
    "structured_units_ad ON structured_units",
    "memory_episodes_ai ON memory_episodes",
    "memory_episodes_ad ON memory_episodes",
    "memory_episodes_au ON memory_episodes",
    "audit_memory_ai ON audit_log",
    "messages_revision_ai ON messages",
    "memory_facts_ai ON memory_facts",
    "memory_facts_ad ON memory_facts",
};

// The same names in the same order as the messages table, as active_messages is expected to expose
// the whole row.
const char* const kMessageColumns =
    "id, conversation_id, role, content, tool_calls, citations, attachments, created_at";
// Shared by the two views that extend a fact row with further columns, so a column added to
// memory_facts is changed in one place for both. The memory_facts entry in kTables still has to be
// edited separately.
const char* const kFactColumns =
    "id, message_id, topic_key, kind, scope, statement, content_hash, source_quote, entities_json, search_terms, "
    "confidence, status, created_at, operation, valid_until";

// `columns` is a std::string and not a pointer because some of the values are concatenated when
// the array is built and need an owner.
struct ViewShape {
  const char* name;
  std::string columns;
};

const ViewShape kViews[] = {
    {"active_messages", kMessageColumns},
    {"memory_heads", std::string(kFactColumns) + ", conversation_id"},
    {"memory_observations", std::string(kFactColumns) + ", conversation_id, proof_count, conversation_count"},
    {"memory_current_preferences",
     "key, value, updated_at, origin, confidence, status, source_message_id"},
};

// The two sets must be equal, so the test fails for an object that is missing as well as for one
// that was added without being listed. The type is part of each entry, which means that a view
// replaced by a table of the same name is noticed.
TEST_F(SchemaShapeTest, TheStoreHoldsExactlyTheObjectsOfTheFileFormat) {
  std::set<std::string> expected;
  for (const auto& table : kTables) expected.insert(std::string("table ") + table.name);
  for (const char* index : kIndexes) expected.insert("index " + split(index, " ON ")[0]);
  for (const char* trigger : kTriggers) expected.insert("trigger " + split(trigger, " ON ")[0]);
  for (const auto& view : kViews) expected.insert(std::string("view ") + view.name);

  // Six tables with five suffixes give 30 names. Not all of them need to exist, since which
  // internal tables FTS5 creates depends on the options of the full-text table. The set is merely
  // subtracted from what is found, so a name without a table has no effect.
  std::set<std::string> shadow;
  for (const char* fts : kFullTextTables) {
    for (const char* suffix : {"_data", "_idx", "_docsize", "_config", "_content"}) {
      shadow.insert(std::string("table ") + fts + suffix);
    }
  }
  std::set<std::string> actual;
  // Names starting with sqlite_ belong to SQLite itself, such as the automatic indexes behind
  // UNIQUE constraints. constraints() covers those by their columns, so their generated names need
  // not be listed.
  for (const std::string& row : rows("SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'")) {
    if (!shadow.contains(row)) actual.insert(row);
  }
  EXPECT_EQ(actual, expected);
}

TEST_F(SchemaShapeTest, EveryTableHasItsColumnsKeysAndForeignKeys) {
  for (const TableShape& table : kTables) {
    SCOPED_TRACE(table.name);
    EXPECT_EQ(columns(table.name), table.columns);
    // Both sides end up sorted and joined in the same way. With an empty constraint text, split()
    // gives no entries and join() gives "" again, so a table without constraints is compared like
    // the others.
    auto expected = split(table.constraints, "; ");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(constraints(table.name), join(expected, "; "));
  }
}

TEST_F(SchemaShapeTest, EveryIndexCoversItsColumns) {
  for (const char* index : kIndexes) {
    EXPECT_EQ(index_definition(split(index, " ON ")[0]), index);
  }
  // Looks by name alone, so no object of any type may be called this. Conversations are indexed by
  // idx_conversations_recent instead, which has the id as a second key.
  EXPECT_EQ(count("sqlite_master", "name = 'idx_conversations_updated'"), 0);
}

TEST_F(SchemaShapeTest, EveryTriggerWatchesItsTableAndEveryViewHasItsColumns) {
  for (const char* trigger : kTriggers) {
    const auto parts = split(trigger, " ON ");
    // A trigger that does not exist gives an empty result, which is not equal to any table name,
    // so absence fails here as well as a wrong table does.
    EXPECT_EQ(text("SELECT tbl_name FROM sqlite_master WHERE type = 'trigger' AND name = '" + parts[0] + "'"), parts[1])
        << parts[0];
  }
  for (const ViewShape& view : kViews) {
    EXPECT_EQ(join(rows(std::string("SELECT name FROM pragma_table_info('") + view.name + "') ORDER BY cid"), ", "),
              view.columns)
        << view.name;
  }
}

TEST_F(SchemaShapeTest, FullTextTablesStemExceptTheFactIndex) {
  // Parents are inserted before their children because foreign keys are enforced. Nothing is
  // written to the full-text tables directly: the rows found below got there through the insert
  // triggers on files_ext, messages and memory_facts.
  exec(R"sql(
    INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0);
    INSERT INTO roots(id, workspace_id, path, added_at) VALUES (1, 1, '/r', 0);
    INSERT INTO files(id, root_id, path, indexed_at) VALUES (1, 1, '/r/a.txt', 0);
    INSERT INTO files_ext(file_id, body, path) VALUES (1, 'running totals', '/r/a.txt');
    INSERT INTO conversations(id, created_at, updated_at) VALUES (1, 0, 0);
    INSERT INTO messages(id, conversation_id, role, content, created_at) VALUES (1, 1, 'user', 'running late', 0);
    INSERT INTO memory_facts(message_id, topic_key, kind, scope, statement, content_hash, source_quote,
                             search_terms, confidence, created_at)
      VALUES (1, 'user.habit', 'fact', 'global', 'running daily', 'h', 'q', 'jogging', 0.9, 0);
  )sql");
  struct Case {
    const char* query;
    std::int64_t hits;
  };
  // All three texts contain "running" but not "run". A stemming tokenizer reduces "running" to
  // "run", so the short word finds the file and the message. The fact index stores the word as
  // written, so there "run" finds nothing and "running" does. "jogging" occurs in search_terms
  // alone, which shows that this column is indexed next to the statement.
  const Case cases[] = {
      {"SELECT count(*) FROM files_fts WHERE files_fts MATCH 'run'", 1},
      {"SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'run'", 1},
      {"SELECT count(*) FROM memory_facts_fts WHERE memory_facts_fts MATCH 'run'", 0},
      {"SELECT count(*) FROM memory_facts_fts WHERE memory_facts_fts MATCH 'running'", 1},
      {"SELECT count(*) FROM memory_facts_fts WHERE memory_facts_fts MATCH 'jogging'", 1},
      // The path is carried along but not searchable.
      {"SELECT count(*) FROM files_fts WHERE files_fts MATCH 'txt'", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(scalar(c.query), c.hits) << c.query;
  // The stored path can still be selected from a hit, although its words cannot be searched for.
  EXPECT_EQ(text("SELECT path FROM files_fts WHERE files_fts MATCH 'run'"), "/r/a.txt");
}

TEST_F(SchemaShapeTest, CheckedColumnsRefuseValuesOutsideTheirSet) {
  // The loop below sees that a statement was refused but not why. Workspace 1, conversation 1 and
  // message 1 therefore exist beforehand, so that a missing parent cannot be the cause.
  exec(R"sql(
    INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0);
    INSERT INTO conversations(id, created_at, updated_at) VALUES (1, 0, 0);
    INSERT INTO messages(id, conversation_id, role, content, created_at) VALUES (1, 1, 'user', 'x', 0);
  )sql");
  // The placeholders stand inside the SQL quotes, so values are filled in bare and must not
  // contain a quote.
  const char* const fact =
      "INSERT INTO memory_facts(message_id, topic_key, kind, scope, statement, content_hash, source_quote, "
      "search_terms, confidence, created_at, status) VALUES (1, '{topic}', '{kind}', '{scope}', 's', 'h', 'q', 't', "
      "1.0, 0, '{status}')";
  auto fact_with = [&](const char* topic, const char* kind, const char* scope, const char* status) {
    std::string sql = fact;
    // The first element fixes the type as a pair of C strings and the remaining braces convert to
    // it. Each placeholder must occur in the template, because replace() throws when given the
    // npos of a failed search. It occurs once, so a single replacement per key is enough.
    for (auto [key, value] : {std::pair{"{topic}", topic}, {"{kind}", kind}, {"{scope}", scope}, {"{status}", status}}) {
      sql.replace(sql.find(key), std::string(key).size(), value);
    }
    return sql;
  };
  struct Case {
    std::string sql;
    bool accepted;
  };
  // Refused rows are set beside accepted ones for the same table. The refused facts each carry one
  // value outside its set: the kind in t2, the scope in t3 and the status in t4. The topics t1 to
  // t4 differ so that the unique pair of message and topic cannot be what refuses a row.
  const Case cases[] = {
      {"INSERT INTO suggestions(workspace_id, name, match_json, action_json, rationale, created_at, status) "
       "VALUES (1, 'a', '{}', '{}', 'r', 0, 'dismissed')",
       true},
      {"INSERT INTO suggestions(workspace_id, name, match_json, action_json, rationale, created_at, status) "
       "VALUES (1, 'b', '{}', '{}', 'r', 0, 'closed')",
       false},
      {"INSERT INTO memory_episodes(kind, content, last_seen_at, created_at) VALUES ('reflection', 'c', 0, 0)", true},
      {"INSERT INTO memory_episodes(kind, content, last_seen_at, created_at) VALUES ('note', 'c', 0, 0)", false},
      {"INSERT INTO messages(conversation_id, role, content, created_at) VALUES (1, 'tool', 'c', 0)", true},
      {"INSERT INTO messages(conversation_id, role, content, created_at) VALUES (1, 'bot', 'c', 0)", false},
      {fact_with("t1", "procedure", "topic", "superseded"), true},
      {fact_with("t2", "opinion", "topic", "active"), false},
      {fact_with("t3", "fact", "local", "active"), false},
      {fact_with("t4", "fact", "global", "retracted"), false},
  };
  for (const Case& c : cases) {
    // execute() returns the refusal as a value, so a rejected statement does not end the loop and
    // the remaining cases still run.
    auto done = db().execute(c.sql);
    EXPECT_EQ(done.has_value(), c.accepted) << c.sql;
  }
}

}  // namespace
}  // namespace tarvo::store
