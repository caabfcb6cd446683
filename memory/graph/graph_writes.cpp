/*
 * Stores nodes and edges of the document graph through SQLite upserts that leave an unchanged row
 * alone, and reads search results back into structs. The single-row upserts first run a SELECT
 * that holds the update condition in reverse, and write when it finds no row. The many-row upserts
 * skip that read and generate one statement whose placeholders are bound in one running count.
 * Both forms are built from the same head and tail texts, so their conflict rules stay alike; a
 * change to a tail's condition also has to be made in the matching SELECT. A caller of the
 * many-row forms splits its rows by the per-statement counts.
 */
#include "memory/graph/graph_writes.hpp"

#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "memory/row_columns.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>

namespace tarvo::memory {

namespace {

// The update applies only where something differs, so a rebuild that finds
// nothing new writes nothing: `updated_at` keeps its value and the nodes'
// full-text index is not touched.
#define TARVO_UPSERT_NODE_HEAD                                                                                   \
  "INSERT INTO document_nodes(entity_key,workspace_id,file_id,kind,name,summary,properties_json,content_hash,"     \
  "generation,created_at,updated_at)\n"
// The comparisons use IS NOT because `<>` yields NULL when one side is NULL, and such a change
// would be missed. An absent file or run is kept by coalesce, and the WHERE has to exempt it in
// the same way: otherwise a NULL against a stored value would count as a difference and move
// `updated_at`. `created_at` is not in the SET list, so it stays that of the first insert.
#define TARVO_UPSERT_NODE_TAIL                                                                                   \
  "ON CONFLICT(entity_key) DO UPDATE SET\n"                                                                       \
  "workspace_id=excluded.workspace_id,\n"                                                                         \
  "file_id=coalesce(excluded.file_id,document_nodes.file_id),\n"                                                  \
  "kind=excluded.kind,name=excluded.name,summary=excluded.summary,\n"                                             \
  "properties_json=excluded.properties_json,content_hash=excluded.content_hash,\n"                                \
  "generation=coalesce(excluded.generation,document_nodes.generation),\n"                                         \
  "updated_at=excluded.updated_at\n"                                                                              \
  "WHERE document_nodes.workspace_id IS NOT excluded.workspace_id\n"                                              \
  "OR (excluded.file_id IS NOT NULL AND document_nodes.file_id IS NOT excluded.file_id)\n"                        \
  "OR document_nodes.kind IS NOT excluded.kind OR document_nodes.name IS NOT excluded.name\n"                     \
  "OR document_nodes.summary IS NOT excluded.summary\n"                                                           \
  "OR document_nodes.properties_json IS NOT excluded.properties_json\n"                                           \
  "OR document_nodes.content_hash IS NOT excluded.content_hash\n"                                                 \
  "OR (excluded.generation IS NOT NULL AND document_nodes.generation IS NOT excluded.generation)"
// ?10 stands twice, so one bound time fills both time columns and a call binds ten values. The
// many-row form has plain placeholders and needs eleven.
constexpr std::string_view kUpsertNode = TARVO_UPSERT_NODE_HEAD "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?10)\n" TARVO_UPSERT_NODE_TAIL;
// Many rows in one statement, each one's values in the order above.
constexpr std::string_view kUpsertNodesHead = TARVO_UPSERT_NODE_HEAD "VALUES";
constexpr std::string_view kUpsertNodesTail = "\n" TARVO_UPSERT_NODE_TAIL;
#undef TARVO_UPSERT_NODE_HEAD
#undef TARVO_UPSERT_NODE_TAIL
// The time goes in twice, as created and as updated.
constexpr int kParametersPerNode = 11;
// One per column of the edge head. It has to match the binds per row in `upsert_document_edges`,
// or the values slide into the wrong rows.
constexpr int kParametersPerEdge = 7;
// A statement holds a scan batch's file nodes, or their edges, whole; the
// connection's parameter limit may allow fewer.
constexpr std::size_t kMostRowsPerStatement = 4096;

#define TARVO_UPSERT_EDGE_HEAD \
  "INSERT INTO document_edges(source_id,target_id,kind,weight,evidence_json,generation,created_at)\n"
// An edge is identified by source, target and kind together, so two nodes may be joined by several
// edges of different kinds. `created_at` is neither updated nor compared: writing the same edge
// later with a new time changes nothing.
#define TARVO_UPSERT_EDGE_TAIL                                                                     \
  "ON CONFLICT(source_id,target_id,kind) DO UPDATE SET\n"                                         \
  "weight=excluded.weight,evidence_json=excluded.evidence_json,\n"                                \
  "generation=coalesce(excluded.generation,document_edges.generation)\n"                          \
  "WHERE document_edges.weight IS NOT excluded.weight\n"                                          \
  "OR document_edges.evidence_json IS NOT excluded.evidence_json\n"                               \
  "OR (excluded.generation IS NOT NULL AND document_edges.generation IS NOT excluded.generation)"
constexpr std::string_view kUpsertEdge = TARVO_UPSERT_EDGE_HEAD "VALUES(?1,?2,?3,?4,?5,?6,?7)\n" TARVO_UPSERT_EDGE_TAIL;
constexpr std::string_view kUpsertEdgesHead = TARVO_UPSERT_EDGE_HEAD "VALUES";
constexpr std::string_view kUpsertEdgesTail = "\n" TARVO_UPSERT_EDGE_TAIL;
#undef TARVO_UPSERT_EDGE_HEAD
#undef TARVO_UPSERT_EDGE_TAIL

// The id of the stored node when the upsert above would leave it as it is:
// the negation of its update's condition, over the same values. Inside a
// savepoint, a write statement that keeps a statement journal (any upsert
// here: the tables have triggers and foreign keys) ends by walking the whole
// in-memory journal of that savepoint, even when it changed nothing; after a
// scan's batch has written its bodies that journal is long, and the upserts
// of current shared nodes cost more than the rest of the batch's graph. A
// read ends without that walk.
constexpr std::string_view kCurrentNode =
    "SELECT id FROM document_nodes WHERE entity_key=?1 AND workspace_id IS ?2 AND (?3 IS NULL OR file_id IS ?3) "
    "AND kind IS ?4 AND name IS ?5 AND summary IS ?6 AND properties_json IS ?7 AND content_hash IS ?8 "
    "AND (?9 IS NULL OR generation IS ?9)";
// The same for an edge.
constexpr std::string_view kCurrentEdge =
    "SELECT 1 FROM document_edges WHERE source_id=?1 AND target_id=?2 AND kind=?3 AND weight IS ?4 "
    "AND evidence_json IS ?5 AND (?6 IS NULL OR generation IS ?6)";

// "(?,?,?)" for each row, joined by commas.
std::string values_rows(std::size_t rows, int parameters) {
  // The row text is built once and repeated: 2 rows of 3 parameters give "(?,?,?),(?,?,?)". SQLite
  // numbers plain placeholders from 1 across the whole statement, which is what the running index
  // of the callers relies on.
  std::string row = "(";
  for (int i = 0; i < parameters; ++i) row += i == 0 ? "?" : ",?";
  row += ")";
  std::string out;
  for (std::size_t i = 0; i < rows; ++i) {
    if (i > 0) out += ',';
    out += row;
  }
  return out;
}

// Takes eight consecutive columns starting at `first`, by position, so a query's select list must
// keep exactly this order. Workspace and file may be NULL; the first column that fails to read
// ends the whole read with its error.
tl::expected<DocumentNode, store::StoreError> read_node(const store::Statement& row, int first) {
  DocumentNode node;
  node.id = TRY(column_int64(row, first));
  node.entity_key = TRY(column_text(row, first + 1));
  node.workspace_id = TRY(column_optional_int64(row, first + 2));
  node.file_id = TRY(column_optional_int64(row, first + 3));
  node.kind = TRY(column_text(row, first + 4));
  node.name = TRY(column_text(row, first + 5));
  node.summary = TRY(column_text(row, first + 6));
  node.properties_json = TRY(column_text(row, first + 7));
  return node;
}

// Passing -1 reads the limit without changing it. With a limit of 32766, nodes get 32766 / 11 =
// 2978 rows, while edges would get 32766 / 7 = 4680 and are held to 4096. The lower bound of 1
// keeps a caller that advances by this count from standing still.
std::size_t rows_per_statement(store::Connection& connection, int parameters) {
  const int limit = sqlite3_limit(connection.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(limit, 0) / parameters), 1, kMostRowsPerStatement);
}

}  // namespace

tl::expected<std::int64_t, store::StoreError> upsert_document_node(store::Connection& connection,
                                                                   const DocumentNodeWrite& node) {
  {
    // The scope ends this read before the write starts. `now` is not among the bound values: time
    // alone never makes a node differ.
    auto current = TRY(connection.prepare(kCurrentNode));
    TRY(current.bind_all(node.entity_key, node.workspace_id, node.file_id, node.kind, node.name, node.summary,
                         node.properties_json, node.content_hash, node.generation));
    if (TRY(current.step())) return column_int64(current, 0);
  }
  TRY(connection.execute(kUpsertNode, node.entity_key, node.workspace_id, node.file_id, node.kind, node.name,
                         node.summary, node.properties_json, node.content_hash, node.generation, node.now));
  // The last insert rowid would not do here, since an upsert that takes its update branch does not
  // set it and it would still name some earlier insert.
  auto statement = TRY(connection.prepare("SELECT id FROM document_nodes WHERE entity_key=?1"));
  TRY(statement.bind_all(node.entity_key));
  TRY(statement.step_row());
  return column_int64(statement, 0);
}

tl::expected<void, store::StoreError> upsert_document_nodes(store::Connection& connection,
                                                            std::span<const DocumentNodeWrite> nodes) {
  // VALUES without a row is not valid SQL, so an empty span has to end here.
  if (nodes.empty()) return {};
  std::string sql(kUpsertNodesHead);
  sql += values_rows(nodes.size(), kParametersPerNode);
  sql += kUpsertNodesTail;
  auto statement = TRY(connection.prepare(sql));
  // Runs on across the rows instead of restarting: the second node's key is bound at 12, and two
  // nodes end at 22. The order of the binds is the column order of the head.
  int at = 0;
  for (const DocumentNodeWrite& node : nodes) {
    TRY(statement.bind(++at, node.entity_key));
    TRY(statement.bind(++at, node.workspace_id));
    TRY(statement.bind(++at, node.file_id));
    TRY(statement.bind(++at, node.kind));
    TRY(statement.bind(++at, node.name));
    TRY(statement.bind(++at, node.summary));
    TRY(statement.bind(++at, node.properties_json));
    TRY(statement.bind(++at, node.content_hash));
    TRY(statement.bind(++at, node.generation));
    // Bound twice in a row, first for `created_at` and then for `updated_at`; a conflict uses the
    // second one alone.
    TRY(statement.bind(++at, node.now));
    TRY(statement.bind(++at, node.now));
  }
  return statement.run();
}

std::size_t document_nodes_per_statement(store::Connection& connection) {
  return rows_per_statement(connection, kParametersPerNode);
}

std::size_t document_edges_per_statement(store::Connection& connection) {
  return rows_per_statement(connection, kParametersPerEdge);
}

tl::expected<void, store::StoreError> upsert_document_edges(store::Connection& connection,
                                                            std::span<const DocumentEdgeWrite> edges) {
  if (edges.empty()) return {};
  std::string sql(kUpsertEdgesHead);
  sql += values_rows(edges.size(), kParametersPerEdge);
  sql += kUpsertEdgesTail;
  auto statement = TRY(connection.prepare(sql));
  int at = 0;
  for (const DocumentEdgeWrite& edge : edges) {
    TRY(statement.bind(++at, edge.source_id));
    TRY(statement.bind(++at, edge.target_id));
    TRY(statement.bind(++at, edge.kind));
    // Widened exactly as in the single-row upsert and its read. A float such as 0.1F is not the
    // double 0.1, so a mixed conversion would make an unchanged weight look different.
    TRY(statement.bind(++at, static_cast<double>(edge.weight)));
    TRY(statement.bind(++at, edge.evidence_json));
    TRY(statement.bind(++at, edge.generation));
    TRY(statement.bind(++at, edge.created_at));
  }
  return statement.run();
}

tl::expected<std::int64_t, store::StoreError> upsert_document_edge(store::Connection& connection,
                                                                   std::int64_t source_id, std::int64_t target_id,
                                                                   std::string_view kind, float weight,
                                                                   std::string_view evidence_json,
                                                                   std::optional<std::int64_t> generation,
                                                                   std::int64_t created_at) {
  {
    auto current = TRY(connection.prepare(kCurrentEdge));
    TRY(current.bind_all(source_id, target_id, kind, static_cast<double>(weight), evidence_json, generation));
    // The 0 is returned outright because a SELECT does not reset the connection's change count,
    // which would still tell of an earlier write.
    if (TRY(current.step())) return 0;
  }
  TRY(connection.execute(kUpsertEdge, source_id, target_id, kind, static_cast<double>(weight), evidence_json,
                         generation, created_at));
  // Has to be read straight after the upsert, before another write replaces the count. Rows
  // changed by triggers are not part of it.
  return connection.changes();
}

// The result holds views of `key` and `label`, not copies, so both strings must outlive the write
// that uses it. The file is left absent, which keeps a stored one; the hash is left absent too,
// which clears it.
DocumentNodeWrite label_node_write(const std::string& key, std::int64_t workspace_id, std::string_view kind,
                                   std::string_view label, std::optional<std::int64_t> generation, std::int64_t now) {
  return {.entity_key = key,
          .workspace_id = workspace_id,
          .kind = kind,
          .name = label,
          .summary = "",
          .generation = generation,
          .now = now};
}

std::string label_node_key(std::int64_t workspace_id, std::string_view key_prefix, std::string_view label) {
  // Prefix "topic", workspace 7 and label "Tax Law" give "topic:7:tax law", so "TAX LAW" reaches
  // the same node. Blanks are not trimmed here; a label should have gone through
  // `clean_graph_label` first, or its padding becomes part of the key.
  return fmt::format("{}:{}:{}", key_prefix, workspace_id, common::to_lower_full(label));
}

std::optional<std::string> clean_graph_label(const std::optional<std::string>& label) {
  if (!label) return std::nullopt;
  // Trimming comes before the cut so that surrounding blanks do not use up the allowed length.
  const std::string trimmed = common::trim_white_space(*label);
  if (trimmed.empty()) return std::nullopt;
  return common::truncate_with_ellipsis(trimmed, kMaxGraphLabelCharacters);
}

tl::expected<DocumentNodeHit, store::StoreError> map_document_node_hit_row(const store::Statement& row) {
  DocumentNodeHit hit;
  hit.node = TRY(read_node(row, 0));
  hit.score = TRY(column_double(row, 8));
  return hit;
}

tl::expected<DocumentNeighbor, store::StoreError> map_document_neighbor_row(const store::Statement& row) {
  DocumentNeighbor neighbor;
  neighbor.edge_kind = TRY(column_text(row, 0));
  neighbor.direction = TRY(column_text(row, 1));
  // The node fills eight columns from 2 on, which puts the evidence at 10. A column added to
  // `read_node` moves this index and that of the score in the hit reader.
  neighbor.node = TRY(read_node(row, 2));
  neighbor.evidence_json = TRY(column_text(row, 10));
  return neighbor;
}

}  // namespace tarvo::memory
