#pragma once

// Full-text search of the document graph (workspaces, roots, folders,
// files, document types, topics and keywords as nodes): each node found
// comes with the edges that touch it, heaviest first.
//
// This build does not search the graph yet: `document_graph_query` answers
// every query with the storage error "document graph search not available
// yet".

#include "memory/graph_writes.hpp"
#include "memory/memory_error.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvo::memory {

inline constexpr std::string_view kDocumentGraphSearchNotAvailable = "document graph search not available yet";

// A node found by the search with at most 12 of its edges.
struct GraphSearchHit {
  DocumentNode node;
  std::vector<DocumentNeighbor> relations;
  // bm25 of the node's match: lower is better.
  float rank = 0;
};

// At most `k` nodes of `workspace` (none: every workspace) matching any word
// of `query`, best first; no word or `k` 0 finds nothing.
tl::expected<std::vector<GraphSearchHit>, MemoryError> document_graph_query(store::Connection& connection,
                                                                            std::string_view query,
                                                                            std::optional<std::int64_t> workspace,
                                                                            std::uint64_t k);

// The shape of document_graph_query, for callers that take it as a
// parameter.
using DocumentGraphSearch = std::function<tl::expected<std::vector<GraphSearchHit>, MemoryError>(
    store::Connection& connection, std::string_view query, std::optional<std::int64_t> workspace, std::uint64_t k)>;

}  // namespace tarvo::memory
