// The graph search reads all matching nodes first and only then their
// edges, each node's edges bounded, so one query costs one search plus at
// most `k` small neighbour reads.

#include "memory/graph/document_graph_query.hpp"

#include "common/try.hpp"
#include "memory/row_columns.hpp"
#include "memory/text_helpers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace tarvo::memory {

namespace {

// The join relies on the full-text index using document_nodes.id as its rowid. ?1 is the match
// expression, and the bm25 value comes last in the row, after the node columns.
constexpr std::string_view kSearch =
    "SELECT n.id, n.entity_key, n.workspace_id, n.file_id, n.kind, n.name, n.summary, n.properties_json,\n"
    "bm25(document_nodes_fts)\n"
    "FROM document_nodes_fts JOIN document_nodes n ON n.id = document_nodes_fts.rowid\n"
    "WHERE document_nodes_fts MATCH ?1";
// A bare ? takes the number after the highest one so far: ?2 here, which moves the limit in
// kSearchOrder to ?3. Without this piece the limit is ?2, so search_nodes must bind its values in
// the order the pieces are joined.
constexpr std::string_view kInWorkspace = " AND n.workspace_id=?";
constexpr std::string_view kSearchOrder = " ORDER BY bm25(document_nodes_fts), n.updated_at DESC LIMIT ?";

// The join picks the end of the edge that is not ?1. An edge from the node to itself counts as
// 'out' and returns the node itself, once. Equal weights fall back to the edge id, so the cut at
// ?2 is repeatable.
constexpr std::string_view kNeighbours =
    "SELECT e.kind, CASE WHEN e.source_id=?1 THEN 'out' ELSE 'in' END,\n"
    "n.id, n.entity_key, n.workspace_id, n.file_id, n.kind, n.name, n.summary, n.properties_json, e.evidence_json\n"
    "FROM document_edges e\n"
    "JOIN document_nodes n ON n.id = CASE WHEN e.source_id=?1 THEN e.target_id ELSE e.source_id END\n"
    "WHERE e.source_id=?1 OR e.target_id=?1\n"
    "ORDER BY e.weight DESC, e.id ASC LIMIT ?2";

constexpr std::string_view kCountNodes = "SELECT count(*) FROM document_nodes";
constexpr std::string_view kOfKind = " WHERE kind=?1";
constexpr std::string_view kCountEdges = "SELECT count(*) FROM document_edges";

// Joins the terms with OR, so one matching word is enough: terms a and b give "a OR b". Without
// terms the result is empty, which query checks for.
std::string match_expression(std::string_view query) {
  std::string expression;
  for (const std::string& term : fts_query_terms(query, kGraphQueryTerms)) {
    if (!expression.empty()) expression += " OR ";
    expression += term;
  }
  return expression;
}

// bm25 falls below zero as a match gets stronger; the score rises with it,
// so the first hit carries the highest score.
float match_score(double bm25) {
  // The sign is dropped and the size squeezed into the range up to 1: -1 gives 0.5, -3 gives 0.75
  // and 0 gives 0.
  const double strength = std::abs(bm25);
  return static_cast<float>(strength / (1.0 + strength));
}

tl::expected<std::vector<DocumentNodeHit>, store::StoreError> search_nodes(store::Connection& connection,
                                                                           const std::string& expression,
                                                                           std::optional<std::int64_t> workspace,
                                                                           std::int64_t limit) {
  std::string sql(kSearch);
  if (workspace) sql += kInWorkspace;
  sql += kSearchOrder;
  auto statement = TRY(connection.prepare(sql));
  if (workspace) {
    TRY(statement.bind_all(expression, *workspace, limit));
  } else {
    TRY(statement.bind_all(expression, limit));
  }
  std::vector<DocumentNodeHit> hits;
  while (TRY(statement.step())) hits.push_back(TRY(map_document_node_hit_row(statement)));
  return hits;
}

tl::expected<std::vector<DocumentNeighbor>, store::StoreError> neighbours(store::Connection& connection,
                                                                          std::int64_t node_id) {
  auto statement = TRY(connection.prepare(kNeighbours));
  TRY(statement.bind_all(node_id, kGraphHitEdges));
  std::vector<DocumentNeighbor> edges;
  while (TRY(statement.step())) edges.push_back(TRY(map_document_neighbor_row(statement)));
  return edges;
}

tl::expected<std::vector<GraphSearchHit>, store::StoreError> query(store::Connection& connection,
                                                                   std::string_view text,
                                                                   std::optional<std::int64_t> workspace,
                                                                   std::uint64_t k) {
  const std::string expression = match_expression(text);
  // Returning here keeps an empty MATCH expression from reaching SQLite.
  if (k == 0 || expression.empty()) return std::vector<GraphSearchHit>{};
  // SQLite reads a negative LIMIT as no limit, so a k above the signed maximum is capped before
  // the cast instead of wrapping round to a negative number.
  const auto limit = static_cast<std::int64_t>(
      std::min<std::uint64_t>(k, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  std::vector<DocumentNodeHit> found = TRY(search_nodes(connection, expression, workspace, limit));
  std::vector<GraphSearchHit> hits;
  hits.reserve(found.size());
  for (DocumentNodeHit& hit : found) {
    // The id is read before the node is moved into the result. A failed neighbour read fails the
    // whole query, and the hits gathered so far are dropped.
    std::vector<DocumentNeighbor> relations = TRY(neighbours(connection, hit.node.id));
    hits.push_back({std::move(hit.node), std::move(relations), match_score(hit.score)});
  }
  return hits;
}

// Pass a kind exactly when sql contains ?1. count(*) yields one row even for an empty table, so
// step_row has a row to read.
tl::expected<std::int64_t, store::StoreError> count(store::Connection& connection, std::string_view sql,
                                                    std::optional<std::string_view> kind) {
  auto statement = TRY(connection.prepare(sql));
  if (kind) TRY(statement.bind_all(*kind));
  TRY(statement.step_row());
  return column_int64(statement, 0);
}

tl::expected<std::int64_t, store::StoreError> count_nodes(store::Connection& connection,
                                                          std::optional<std::string_view> kind) {
  if (!kind) return count(connection, kCountNodes, std::nullopt);
  // The joined string is a temporary that lives until count returns, so the view passed to it
  // stays valid.
  return count(connection, std::string(kCountNodes) + std::string(kOfKind), kind);
}

// These are three separate statements. They agree with each other under concurrent writes when the
// caller holds a transaction around them, as memory_explorer_graph does.
tl::expected<GraphCounts, store::StoreError> counts(store::Connection& connection) {
  GraphCounts totals;
  totals.nodes = TRY(count_nodes(connection, std::nullopt));
  totals.files = TRY(count_nodes(connection, "file"));
  totals.edges = TRY(count(connection, kCountEdges, std::nullopt));
  return totals;
}

}  // namespace

tl::expected<std::vector<GraphSearchHit>, MemoryError> document_graph_query(store::Connection& connection,
                                                                            std::string_view text,
                                                                            std::optional<std::int64_t> workspace,
                                                                            std::uint64_t k) {
  return query(connection, text, workspace, k).map_error(MemoryError::storage);
}

tl::expected<GraphCounts, MemoryError> document_graph_counts(store::Connection& connection) {
  return counts(connection).map_error(MemoryError::storage);
}

}  // namespace tarvo::memory
