#pragma once

// The knowledge explorer: the bounded graph that the memory browser draws,
// either of the user's personal memory (learned observations, the entities
// they mention, the conversations behind them, saved preferences) or of the
// document graph. It only reads, inside one transaction of its own, so the
// nodes, edges and totals of one answer come from one state of the store.

#include "memory/graph/explorer_graph_records.hpp"
#include "memory/knowledge/knowledge_recall.hpp"
#include "memory/memory_error.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvo::memory {

inline constexpr std::string_view kMemoryGraphSource = "memory";
inline constexpr std::string_view kDocumentsGraphSource = "documents";
inline constexpr std::string_view kUnknownGraphSource = "unknown graph source";

// What the knowledge_graph command passes when the front end names none.
inline constexpr std::uint64_t kDefaultExplorerLimit = 80;

struct KnowledgeGraph {
  std::vector<ExplorerNode> nodes;
  std::vector<ExplorerEdge> edges;
  // The whole graph of the source, whatever the query and focus.
  std::int64_t total_nodes = 0;
  std::int64_t total_edges = 0;
  // The view shows less than the whole graph.
  bool truncated = false;
  // No focus was asked for, or the focus node is part of the view.
  bool focus_found = false;
};

// The record under its member names, in declared order.
nlohmann::ordered_json knowledge_graph_to_json(const KnowledgeGraph& graph);

struct MemoryGraphCounts {
  std::int64_t nodes = 0;
  std::int64_t edges = 0;
};

// `source` is "memory" or "documents" (anything else is InvalidInput);
// `query` is matched as literal text; `limit` is clamped into 20..160. A
// focus the source cannot use yields the empty graph, not an error.
tl::expected<KnowledgeGraph, MemoryError> memory_explorer_graph(store::Connection& connection,
                                                                std::string_view source, std::string_view query,
                                                                std::optional<std::string_view> focus,
                                                                std::uint64_t limit);

// Nodes and edges of the whole memory graph; runs inside the caller's
// transaction, if any.
tl::expected<MemoryGraphCounts, MemoryError> memory_explorer_counts(store::Connection& connection);


}  // namespace tarvo::memory
