/*
 * Searches the units of one indexed file and returns the hits with the file's id. The arguments
 * are checked first, then the file's scope, and the index is asked last.
 */
#include "assistant/chat/executors/documents/search_document_units_executor.hpp"

#include "assistant/chat/arguments/executor_arguments.hpp"
#include "assistant/chat/executors/indexed_file_scope.hpp"

#include <cstdint>
#include <utility>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

constexpr std::uint64_t kDefaultHitLimit = 5;

}  // namespace

tl::expected<json, std::string> run_search_document_units_on(const StructuredIndex& index,
                                                             store::Connection& connection, const json& arguments) {
  const auto file_id = signed_argument(arguments, "file_id");
  if (!file_id) return tl::unexpected(std::string("file_id is required"));
  const std::string* query = string_argument(arguments, "query");
  // Only an absent query is refused here; an empty string still reaches the index.
  if (query == nullptr) return tl::unexpected(std::string("query is required"));
  const std::uint64_t limit = count_argument(arguments, "limit").value_or(kDefaultHitLimit);

  // This must stay ahead of the search: the index receives just the file id and no workspace, so
  // nothing later in this function would hold back a file from another scope.
  if (auto allowed = require_indexed_file_in_scope(connection, *file_id); !allowed) {
    return tl::unexpected(std::move(allowed.error()));
  }
  auto hits = index.search_file_units(connection, *file_id, *query, limit);
  if (!hits) return tl::unexpected(hits.error().message());
  return json{{"file_id", *file_id}, {"hits", documents::search_hits_json(*hits)}};
}

tl::expected<json, std::string> run_search_document_units(store::Connection& connection, const json& arguments) {
  return run_search_document_units_on(structured_index(), connection, arguments);
}

}  // namespace tarvo::assistant
