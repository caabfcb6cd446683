#pragma once

// The writes every document-graph builder uses: idempotent upserts of nodes,
// edges and workspace-wide label nodes that leave an unchanged row (and the
// nodes' full-text index) untouched, the cleaning and truncation of label
// texts, and the row readers of the graph search. Nothing here opens a
// transaction; the caller's holds.

#include "store/connection.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::memory {

// A label longer than this is cut and ends in "…".
inline constexpr std::size_t kMaxGraphLabelCharacters = 120;

struct DocumentNodeWrite {
  std::string_view entity_key = "";
  std::int64_t workspace_id = 0;
  // Absent keeps a stored file.
  std::optional<std::int64_t> file_id{};
  std::string_view kind = "";
  std::string_view name = "";
  std::string_view summary = "";
  std::string_view properties_json = "{}";
  // Absent clears a stored hash.
  std::optional<std::string_view> content_hash{};
  // Absent keeps the stored run.
  std::optional<std::int64_t> generation{};
  std::int64_t now = 0;
};

// Inserts the node or updates it only where a value differs; the node's id,
// always read back by its key.
tl::expected<std::int64_t, store::StoreError> upsert_document_node(store::Connection& connection,
                                                                   const DocumentNodeWrite& node);

// 1 when the edge was inserted or changed, 0 when it already held these
// values. An absent generation keeps the stored one.
tl::expected<std::int64_t, store::StoreError> upsert_document_edge(store::Connection& connection,
                                                                   std::int64_t source_id, std::int64_t target_id,
                                                                   std::string_view kind, float weight,
                                                                   std::string_view evidence_json,
                                                                   std::optional<std::int64_t> generation,
                                                                   std::int64_t created_at);

struct DocumentEdgeWrite {
  std::int64_t source_id = 0;
  std::int64_t target_id = 0;
  std::string_view kind = "";
  float weight = 0;
  std::string_view evidence_json = "{}";
  std::optional<std::int64_t> generation{};
  std::int64_t created_at = 0;
};

// The upserts above for many rows in one statement each, rows in their
// order (a later row meets the earlier ones as stored rows). The caller keeps
// the count of rows within the connection's parameter limit: at most
// `document_nodes_per_statement` and `document_edges_per_statement` rows.
tl::expected<void, store::StoreError> upsert_document_nodes(store::Connection& connection,
                                                            std::span<const DocumentNodeWrite> nodes);
tl::expected<void, store::StoreError> upsert_document_edges(store::Connection& connection,
                                                            std::span<const DocumentEdgeWrite> edges);
std::size_t document_nodes_per_statement(store::Connection& connection);
std::size_t document_edges_per_statement(store::Connection& connection);

// The workspace's one node for a label of a kind: keyed by prefix,
// workspace id and the lowercased label, named by the label as last written.
DocumentNodeWrite label_node_write(const std::string& key, std::int64_t workspace_id, std::string_view kind,
                                   std::string_view label, std::optional<std::int64_t> generation, std::int64_t now);
std::string label_node_key(std::int64_t workspace_id, std::string_view key_prefix, std::string_view label);

// The trimmed label cut to 120 characters; none for no text or only blanks.
std::optional<std::string> clean_graph_label(const std::optional<std::string>& label);

struct DocumentNode {
  std::int64_t id = 0;
  std::string entity_key;
  std::optional<std::int64_t> workspace_id{};
  std::optional<std::int64_t> file_id{};
  std::string kind;
  std::string name;
  std::string summary;
  std::string properties_json;
};

struct DocumentNodeHit {
  DocumentNode node;
  // bm25: lower is a better match.
  double score = 0.0;
};

struct DocumentNeighbor {
  std::string edge_kind;
  // "out" when the node searched from is the edge's source, else "in".
  std::string direction;
  DocumentNode node;
  std::string evidence_json;
};

// Columns 0-7 the node, 8 the bm25 score.
tl::expected<DocumentNodeHit, store::StoreError> map_document_node_hit_row(const store::Statement& row);
// Columns 0 edge kind, 1 direction, 2-9 the node, 10 the edge's evidence.
tl::expected<DocumentNeighbor, store::StoreError> map_document_neighbor_row(const store::Statement& row);

}  // namespace tarvo::memory
