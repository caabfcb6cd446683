// The workspace snapshot of get_workspace_summary; see
// workspace_summary_executor.hpp.

#include "assistant/chat/executors/workspace_summary_executor.hpp"

#include "documents/files/authorized_roots.hpp"
#include "documents/files/thread_scope.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

constexpr std::string_view kFileCount =
    "SELECT count(*) FROM files f JOIN roots r ON r.id=f.root_id WHERE (?1 IS NULL OR r.workspace_id=?1)";
constexpr std::string_view kTopDocTypes =
    "SELECT m.doc_type, count(*) FROM file_doc_metadata m JOIN files f ON f.id=m.file_id JOIN roots r ON "
    "r.id=f.root_id WHERE (?1 IS NULL OR r.workspace_id=?1)\n"
    "                 GROUP BY doc_type ORDER BY count(*) DESC LIMIT 6";

std::int64_t file_count(store::Connection& connection, documents::WorkspaceScope scope) {
  auto statement = connection.prepare(kFileCount);
  if (!statement || !statement->bind(1, scope)) return 0;
  auto row = statement->step();
  if (!row || !*row) return 0;
  return statement->column_int64(0);
}

// A group whose type is not text (the group of a NULL type) is skipped.
json top_doc_types(store::Connection& connection, documents::WorkspaceScope scope) {
  json types = json::array();
  auto statement = connection.prepare(kTopDocTypes);
  if (!statement || !statement->bind(1, scope)) return types;
  for (;;) {
    auto row = statement->step();
    if (!row || !*row) break;
    const std::optional<std::string> type = statement->column_text(0);
    if (!type) continue;
    types.push_back(json{{"type", *type}, {"count", statement->column_int64(1)}});
  }
  return types;
}

}  // namespace

tl::expected<json, std::string> run_get_workspace_summary(store::Connection& connection, const json&) {
  const documents::WorkspaceScope scope = documents::current_workspace_id();
  const std::int64_t files = file_count(connection, scope);
  json types = top_doc_types(connection, scope);
  auto roots = documents::load_authorized_roots(connection);
  if (!roots) return tl::unexpected(std::move(roots).error());
  return json{{"file_count", files}, {"top_doc_types", std::move(types)}, {"roots", std::move(*roots)}};
}

}  // namespace tarvo::assistant
