/*
 * Folds the lookup's outcomes into two: a store error passes on with its own text, while a plain
 * "no" becomes the not-found text built from the id.
 */
#include "assistant/chat/executors/indexed_file_scope.hpp"

#include "documents/files/authorized_roots.hpp"

#include <fmt/format.h>

#include <utility>

namespace tarvo::assistant {

tl::expected<void, std::string> require_indexed_file_in_scope(store::Connection& connection, std::int64_t file_id) {
  auto inside = documents::indexed_file_is_authorized(connection, file_id);
  if (!inside) return tl::unexpected(std::move(inside.error()));
  if (!*inside) return tl::unexpected(fmt::format("indexed file {} not found", file_id));
  return {};
}

}  // namespace tarvo::assistant
