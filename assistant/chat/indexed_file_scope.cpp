/*
 * Looks up a file id joined to its root under the current workspace, and turns the presence of a
 * row into the answer. The second function builds on the first and makes a negative answer an
 * error.
 */
#include "assistant/chat/indexed_file_scope.hpp"

#include "assistant/chat/thread_scope.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace tarvo::assistant {
namespace {

// A NULL workspace lifts the workspace limit, but the inner join still demands that the file's
// root exists.
constexpr std::string_view kSelectScopedFile =
    "SELECT 1 FROM files f JOIN roots r ON r.id=f.root_id WHERE f.id=?1 AND (?2 IS NULL OR r.workspace_id=?2)";

}  // namespace

tl::expected<bool, std::string> indexed_file_in_scope(store::Connection& connection, std::int64_t file_id) {
  auto statement = connection.prepare(kSelectScopedFile);
  if (!statement) return tl::unexpected(statement.error().message());
  if (auto bound = statement->bind_all(file_id, current_workspace_id()); !bound) {
    return tl::unexpected(bound.error().message());
  }
  auto row = statement->step();
  if (!row) return tl::unexpected(row.error().message());
  // The step yields true when a row came back, so no column needs reading.
  return *row;
}

tl::expected<void, std::string> require_indexed_file_in_scope(store::Connection& connection, std::int64_t file_id) {
  auto in_scope = indexed_file_in_scope(connection, file_id);
  if (!in_scope) return tl::unexpected(std::move(in_scope.error()));
  if (!*in_scope) return tl::unexpected(fmt::format("indexed file {} not found", file_id));
  return {};
}

}  // namespace tarvo::assistant
