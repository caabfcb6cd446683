#include "store/audit.hpp"

#include "common/try.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

namespace tarvo::store {

namespace {

constexpr std::array<std::string_view, kAuditKinds.size()> kAuditKindNames = {
    "workspace_create", "workspace_rename", "workspace_delete", "root_add",     "scan",
    "index",            "suggest",          "rule_accept",      "apply",        "file_mutation",
    "file_convert",     "undo",             "search",           "ask",
};

constexpr std::string_view kInsertAudit =
    "INSERT INTO audit_log(ts, actor, kind, file_id, batch_id, detail_json) VALUES(?1, 'cli', ?2, ?3, ?4, ?5)";

// Each per-file table holds at most one row per file, so the left joins
// cannot inflate a count.
constexpr std::string_view kRootStats =
    "SELECT r.id, r.path, count(f.id), count(CASE WHEN length(trim(x.body)) > 0 THEN 1 END), "
    "count(m.file_id), count(e.file_id), max(f.indexed_at) "
    "FROM roots r "
    "LEFT JOIN files f ON f.root_id = r.id "
    "LEFT JOIN files_ext x ON x.file_id = f.id "
    "LEFT JOIN file_doc_metadata m ON m.file_id = f.id "
    "LEFT JOIN file_embeddings e ON e.file_id = f.id "
    "WHERE r.workspace_id = ?1 "
    "GROUP BY r.id ORDER BY r.id";

tl::expected<std::string, StoreError> compact_json(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& error) {
    // Serialising reports no position, only what was wrong.
    return tl::unexpected(StoreError::json(error.what(), 0, 0));
  }
}

// A folder that is missing or cannot be examined is reported, not an error.
bool is_accessible_folder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(std::filesystem::path(path), error) && !error;
}

tl::expected<std::optional<std::int64_t>, StoreError> workspace_id_by_name(Store& store, std::string_view name) {
  auto statement = TRY(store.connection.prepare("SELECT id FROM workspaces WHERE name = ?1"));
  TRY(statement.bind_all(name));
  if (!TRY(statement.step())) return std::optional<std::int64_t>();
  return statement.column_int64(0);
}

}  // namespace

std::string_view audit_kind_name(AuditKind kind) { return kAuditKindNames.at(static_cast<std::size_t>(kind)); }

tl::expected<std::int64_t, StoreError> insert_audit_log(Store& store, AuditKind kind,
                                                        std::optional<std::int64_t> file_id,
                                                        std::optional<std::int64_t> batch_id,
                                                        const nlohmann::json& detail) {
  const auto ts =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string detail_json = TRY(compact_json(detail));
  TRY(store.connection.execute(kInsertAudit, static_cast<std::int64_t>(ts), audit_kind_name(kind), file_id, batch_id,
                               detail_json));
  return store.connection.last_insert_rowid();
}

tl::expected<std::vector<RootStats>, StoreError> repo_root_stats(Store& store, std::string_view workspace_name) {
  // One read transaction, so the counts come from one state of the database
  // while the index writers commit.
  auto transaction = TRY(DeferredTransaction::begin(store.connection));
  const auto workspace_id = TRY(workspace_id_by_name(store, workspace_name));
  if (!workspace_id) {
    return tl::unexpected(StoreError::other(fmt::format("Workspace '{}' not found", workspace_name)));
  }

  std::vector<RootStats> stats;
  {
    auto statement = TRY(store.connection.prepare(kRootStats));
    TRY(statement.bind_all(*workspace_id));
    while (TRY(statement.step())) {
      RootStats row{
          .id = statement.column_int64(0),
          .path = statement.column_text(1).value_or(""),
          .accessible = false,
          .files = statement.column_int64(2),
          .text_files = statement.column_int64(3),
          .classified_files = statement.column_int64(4),
          .embedded_files = statement.column_int64(5),
          .last_indexed_at = std::nullopt,
      };
      if (!statement.column_is_null(6)) row.last_indexed_at = statement.column_int64(6);
      row.accessible = is_accessible_folder(row.path);
      stats.push_back(std::move(row));
    }
  }
  TRY(transaction.commit());
  return stats;
}

}  // namespace tarvo::store
