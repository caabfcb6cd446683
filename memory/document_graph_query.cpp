/*
 * Answers each graph query with one fixed storage error, ignoring the connection, text, workspace
 * and limit, so callers must expect a failure here, not hits.
 */
#include "memory/document_graph_query.hpp"

#include <string>

namespace tarvo::memory {

tl::expected<std::vector<GraphSearchHit>, MemoryError> document_graph_query(store::Connection&, std::string_view,
                                                                            std::optional<std::int64_t>,
                                                                            std::uint64_t) {
  return tl::unexpected(
      MemoryError::storage(store::StoreError::other(std::string(kDocumentGraphSearchNotAvailable))));
}

}  // namespace tarvo::memory
