#pragma once

// Full-text search of the document graph (workspaces, roots, folders,
// files, document types, topics and keywords as nodes): each node found
// comes with the edges that touch it, heaviest first. Also the graph's
// totals. Both only read.

#include "memory/graph/graph_writes.hpp"
#include "memory/memory_error.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvo::memory {

// Words of a query beyond this many are not searched.
inline constexpr std::size_t kGraphQueryTerms = 16;
// Edges returned with each node found.
inline constexpr std::int64_t kGraphHitEdges = 12;

// A node found by the search with at most 12 of its edges.
struct GraphSearchHit {
  DocumentNode node;
  std::vector<DocumentNeighbor> relations;
  // Between 0 and 1, higher for a stronger match.
  float rank = 0;
};

// At most `k` nodes of `workspace` (none: every workspace) matching any word
// of `query`, best match first, ties to the node updated last; no word or
// `k` 0 finds nothing without reading the store.
tl::expected<std::vector<GraphSearchHit>, MemoryError> document_graph_query(store::Connection& connection,
                                                                            std::string_view query,
                                                                            std::optional<std::int64_t> workspace,
                                                                            std::uint64_t k);

// The shape of document_graph_query, for callers that take it as a
// parameter.
using DocumentGraphSearch = std::function<tl::expected<std::vector<GraphSearchHit>, MemoryError>(
    store::Connection& connection, std::string_view query, std::optional<std::int64_t> workspace, std::uint64_t k)>;

struct GraphCounts {
  std::int64_t nodes = 0;
  std::int64_t edges = 0;
  // Nodes of kind "file".
  std::int64_t files = 0;

  friend bool operator==(const GraphCounts&, const GraphCounts&) = default;
};

tl::expected<GraphCounts, MemoryError> document_graph_counts(store::Connection& connection);

}  // namespace tarvo::memory
