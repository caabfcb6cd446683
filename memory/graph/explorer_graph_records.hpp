#pragma once

// The nodes and edges of the memory screen's graph, which joins saved
// preferences, learned facts, conversations and the document graph: readers
// that turn preference, document-node and document-edge rows into them, and
// the one way an edge is added so the graph stays within its node limit and
// never holds the same edge twice.

#include "store/connection.hpp"
#include "store/error.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::memory {

struct ExplorerNode {
  // Unique within one graph: "pref:" + key, "doc:" + node id, ...
  std::string id{};
  std::string kind{};
  std::string label{};
  std::string summary{};
  // An object; members in ascending byte order of their names.
  nlohmann::json properties = nlohmann::json::object();
};

struct ExplorerEdge {
  std::string id;
  std::string source;
  std::string target;
  std::string kind;
  nlohmann::json evidence;
};

// Nodes by id (byte order), as a graph under construction holds them.
using ExplorerNodes = std::map<std::string, ExplorerNode>;

// The records under their field names, in declared order.
nlohmann::ordered_json explorer_node_to_json(const ExplorerNode& node);
nlohmann::ordered_json explorer_edge_to_json(const ExplorerEdge& edge);

// Columns key, value, origin, updated_at of `memory_current_preferences`.
tl::expected<ExplorerNode, store::StoreError> map_preference_explorer_node(const store::Statement& row);
// Columns id, kind, name, summary, properties_json, file_id, workspace_id of
// `document_nodes`; properties that are not a JSON object read as {}.
tl::expected<ExplorerNode, store::StoreError> map_document_explorer_node(const store::Statement& row);
// Columns id, source_id, target_id, kind, evidence_json of `document_edges`;
// evidence that is not JSON reads as {}.
tl::expected<ExplorerEdge, store::StoreError> map_document_explorer_edge(const store::Statement& row);

// Links `source_id` (already in `nodes`) to `target`: a new target is added
// only while the graph holds fewer than `node_limit` nodes (else nothing is
// added), a present one is kept as stored; an edge of the same source, kind
// and target is added once.
void add_explorer_edge(ExplorerNodes& nodes, std::vector<ExplorerEdge>& edges, std::size_t node_limit,
                       std::string_view source_id, ExplorerNode target, std::string_view kind,
                       nlohmann::json evidence);

}  // namespace tarvo::memory
