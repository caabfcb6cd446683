/*
 * Turns rows of saved preferences, document nodes and document edges into graph records, writes
 * those records as JSON, and links nodes into a graph under construction. The mappers read columns
 * by position, so a query that feeds them must select in exactly the order they expect. A column
 * that fails to read ends the mapper with that error, and no half-filled record comes out.
 * Document nodes and both ends of document edges get their ids from one helper, so an edge's ends
 * match the keys of the node map.
 */
#include "memory/graph/explorer_graph_records.hpp"

#include "common/json/json_reader.hpp"
#include "common/try.hpp"
#include "memory/row_columns.hpp"

#include <algorithm>

namespace tarvo::memory {

namespace {

constexpr std::string_view kPreferenceNodePrefix = "pref:";
constexpr std::string_view kDocumentNodePrefix = "doc:";

// Row 7 becomes "doc:7", which cannot collide with a preference whose key is "7", as that one is
// "pref:7".
std::string document_node_id(std::int64_t id) { return std::string(kDocumentNodePrefix) + std::to_string(id); }

nlohmann::json id_or_null(const std::optional<std::int64_t>& id) {
  return id ? nlohmann::json(*id) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::ordered_json explorer_node_to_json(const ExplorerNode& node) {
  return {{"id", node.id},
          {"kind", node.kind},
          {"label", node.label},
          {"summary", node.summary},
          {"properties", node.properties}};
}

nlohmann::ordered_json explorer_edge_to_json(const ExplorerEdge& edge) {
  return {{"id", edge.id},
          {"source", edge.source},
          {"target", edge.target},
          {"kind", edge.kind},
          {"evidence", edge.evidence}};
}

tl::expected<ExplorerNode, store::StoreError> map_preference_explorer_node(const store::Statement& row) {
  ExplorerNode node;
  const std::string key = TRY(column_text(row, 0));
  node.summary = TRY(column_text(row, 1));
  const std::string origin = TRY(column_text(row, 2));
  const std::int64_t updated_at = TRY(column_int64(row, 3));
  node.id = std::string(kPreferenceNodePrefix) + key;
  node.kind = "saved_preference";
  node.label = key;
  node.properties = {{"origin", origin}, {"updated_at", updated_at}};
  return node;
}

tl::expected<ExplorerNode, store::StoreError> map_document_explorer_node(const store::Statement& row) {
  ExplorerNode node;
  nlohmann::json properties = common::parse_json_or_discarded(TRY(column_text(row, 4)));
  // Text that does not parse and valid JSON such as [1] both end here as {}; setting a named
  // member on either would throw.
  if (!properties.is_object()) properties = nlohmann::json::object();
  // Set after the parse, so the columns win over members of the same names in the stored
  // properties. An absent id is still written, as null.
  properties["file_id"] = id_or_null(TRY(column_optional_int64(row, 5)));
  properties["workspace_id"] = id_or_null(TRY(column_optional_int64(row, 6)));
  node.properties = std::move(properties);
  node.id = document_node_id(TRY(column_int64(row, 0)));
  node.kind = TRY(column_text(row, 1));
  node.label = TRY(column_text(row, 2));
  node.summary = TRY(column_text(row, 3));
  return node;
}

tl::expected<ExplorerEdge, store::StoreError> map_document_explorer_edge(const store::Statement& row) {
  ExplorerEdge edge;
  edge.id = "edge:" + std::to_string(TRY(column_int64(row, 0)));
  edge.source = document_node_id(TRY(column_int64(row, 1)));
  edge.target = document_node_id(TRY(column_int64(row, 2)));
  edge.kind = TRY(column_text(row, 3));
  edge.evidence = common::parse_json_or_discarded(TRY(column_text(row, 4)));
  // Only text that does not parse is replaced; a valid array or number stays as it is.
  if (edge.evidence.is_discarded()) edge.evidence = nlohmann::json::object();
  return edge;
}

void add_explorer_edge(ExplorerNodes& nodes, std::vector<ExplorerEdge>& edges, std::size_t node_limit,
                       std::string_view source_id, ExplorerNode target, std::string_view kind,
                       nlohmann::json evidence) {
  // Copied first, because the move into the map empties `target` while its id is still needed for
  // the edge.
  std::string target_id = target.id;
  if (!nodes.contains(target_id)) {
    if (nodes.size() >= node_limit) return;
    nodes.emplace(target_id, std::move(target));
  }
  std::string edge_id = std::string(source_id) + "/" + std::string(kind) + "/" + target_id;
  // Compares composed ids such as "pref:theme/KIND/doc:7", so an edge mapped from a row ("edge:5")
  // never counts as a duplicate here. The scan is linear in the edges held, and the first edge's
  // evidence stays.
  const bool present =
      std::any_of(edges.begin(), edges.end(), [&](const ExplorerEdge& edge) { return edge.id == edge_id; });
  if (present) return;
  edges.push_back({std::move(edge_id), std::string(source_id), std::move(target_id), std::string(kind),
                   std::move(evidence)});
}

}  // namespace tarvo::memory
