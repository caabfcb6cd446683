#include "store/audit.hpp"

#include "common/try.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <unordered_map>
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

// The statistics are counted by walking each table once in file id order
// beside the workspace's files, instead of looking every file up in every
// per-file table: a lookup costs about as much as reading a row, and there
// are several per file. Each per-file table holds at most one row per file.
constexpr std::string_view kWorkspaceRoots = "SELECT id, path FROM roots WHERE workspace_id = ?1 ORDER BY id";
// The unary plus keeps the (root_id, path) index out: through it the rows
// would come in path order, each with a lookup in the table for indexed_at.
constexpr std::string_view kWorkspaceFiles =
    "SELECT id, root_id, indexed_at FROM files "
    "WHERE +root_id IN (SELECT id FROM roots WHERE workspace_id = ?1) ORDER BY id";
constexpr std::string_view kClassifiedFiles =
    "SELECT file_id FROM file_doc_metadata WHERE file_id BETWEEN ?1 AND ?2 ORDER BY file_id";
constexpr std::string_view kEmbeddedFiles =
    "SELECT file_id FROM file_embeddings WHERE file_id BETWEEN ?1 AND ?2 ORDER BY file_id";
// Through the unique index on the nodes' file ids.
constexpr std::string_view kGraphFiles =
    "SELECT file_id FROM document_nodes WHERE file_id BETWEEN ?1 AND ?2 ORDER BY file_id";
// The files whose body has something besides spaces, without reading the
// bodies that hold a term. The full-text index keeps a size row per body
// (files_fts_docsize: a varint term count per column, body first), and a
// body with a term is not blank, so only a body without any term (blank,
// or punctuation alone) is read. A size whose first byte is 0 is a count of
// 0: a larger count never begins with that byte.
constexpr std::string_view kTextFiles =
    "SELECT x.file_id FROM files_ext x LEFT JOIN files_fts_docsize d ON d.id = x.file_id "
    "WHERE x.file_id BETWEEN ?1 AND ?2 "
    "AND CASE WHEN substr(d.sz, 1, 1) <> x'00' THEN 1 ELSE length(trim(x.body)) > 0 END "
    "ORDER BY x.file_id";

// A file of the workspace and the row of its root's statistics.
struct WorkspaceFile {
  std::int64_t id = 0;
  std::size_t root = 0;
};

// Adds one to `count` of the root of every workspace file whose id the
// statement gives; both go in ascending id order.
tl::expected<void, StoreError> count_per_root(Statement& statement, const std::vector<WorkspaceFile>& files,
                                              std::vector<RootStats>& stats, std::int64_t RootStats::*count) {
  auto file = files.begin();
  while (TRY(statement.step())) {
    const std::int64_t id = statement.column_int64(0);
    while (file != files.end() && file->id < id) ++file;
    if (file == files.end()) break;
    if (file->id == id) ++(stats[file->root].*count);
  }
  return {};
}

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
  std::unordered_map<std::int64_t, std::size_t> root_rows;
  {
    auto statement = TRY(store.connection.prepare(kWorkspaceRoots));
    TRY(statement.bind_all(*workspace_id));
    while (TRY(statement.step())) {
      RootStats row{
          .id = statement.column_int64(0),
          .path = statement.column_text(1).value_or(""),
          .accessible = false,
          .files = 0,
          .text_files = 0,
          .classified_files = 0,
          .embedded_files = 0,
          .last_indexed_at = std::nullopt,
          .graph_files = 0,
      };
      row.accessible = is_accessible_folder(row.path);
      root_rows.emplace(row.id, stats.size());
      stats.push_back(std::move(row));
    }
  }
  std::vector<WorkspaceFile> files;
  {
    auto statement = TRY(store.connection.prepare(kWorkspaceFiles));
    TRY(statement.bind_all(*workspace_id));
    while (TRY(statement.step())) {
      const auto root = root_rows.find(statement.column_int64(1));
      if (root == root_rows.end()) continue;
      RootStats& row = stats[root->second];
      ++row.files;
      const std::int64_t indexed_at = statement.column_int64(2);
      if (!row.last_indexed_at || indexed_at > *row.last_indexed_at) row.last_indexed_at = indexed_at;
      files.push_back({statement.column_int64(0), root->second});
    }
  }
  if (!files.empty()) {
    const std::int64_t first = files.front().id;
    const std::int64_t last = files.back().id;
    for (const auto& [sql, count] : {std::pair{kTextFiles, &RootStats::text_files},
                                     std::pair{kClassifiedFiles, &RootStats::classified_files},
                                     std::pair{kEmbeddedFiles, &RootStats::embedded_files},
                                     std::pair{kGraphFiles, &RootStats::graph_files}}) {
      auto statement = TRY(store.connection.prepare(sql));
      TRY(statement.bind_all(first, last));
      TRY(count_per_root(statement, files, stats, count));
    }
  }
  TRY(transaction.commit());
  return stats;
}

}  // namespace tarvo::store
