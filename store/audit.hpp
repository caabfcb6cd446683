#pragma once

// The audit log of the user's and the assistant's actions, and the per-root
// indexing statistics shown in the workspace views.
//
// The audit log is append-only and read only by its trigger, which turns some
// kinds of action into episodic memories within the same statement: an
// episode exists exactly when its audit row does.

#include "store/connection.hpp"
#include "store/error.hpp"

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::store {

// Stored in audit_log.kind by name; the order is part of the format.
enum class AuditKind {
  WorkspaceCreate,
  WorkspaceRename,
  WorkspaceDelete,
  RootAdd,
  Scan,
  Index,
  Suggest,
  RuleAccept,
  Apply,
  FileMutation,
  FileConvert,
  Undo,
  Search,
  Ask,
};

inline constexpr std::array<AuditKind, 14> kAuditKinds = {
    AuditKind::WorkspaceCreate, AuditKind::WorkspaceRename, AuditKind::WorkspaceDelete,
    AuditKind::RootAdd,         AuditKind::Scan,            AuditKind::Index,
    AuditKind::Suggest,         AuditKind::RuleAccept,      AuditKind::Apply,
    AuditKind::FileMutation,    AuditKind::FileConvert,     AuditKind::Undo,
    AuditKind::Search,          AuditKind::Ask,
};

// "workspace_create", "workspace_rename", ...
std::string_view audit_kind_name(AuditKind kind);

// Appends one row (actor 'cli', ts now) with the detail as compact JSON.
// Opens no transaction: inside the caller's it commits or rolls back with it.
tl::expected<std::int64_t, StoreError> insert_audit_log(Store& store, AuditKind kind,
                                                        std::optional<std::int64_t> file_id,
                                                        std::optional<std::int64_t> batch_id,
                                                        const nlohmann::json& detail);

struct RootStats {
  std::int64_t id = 0;
  std::string path;
  // The path exists and is a directory (links followed).
  bool accessible = false;
  std::int64_t files = 0;
  // Files whose body has something besides U+0020 spaces.
  std::int64_t text_files = 0;
  std::int64_t classified_files = 0;
  std::int64_t embedded_files = 0;
  // Unix seconds; none when the root has no files.
  std::optional<std::int64_t> last_indexed_at;
  // Files that have their node in the document graph: a scan writes the
  // nodes of the files it indexed after their rows and bodies.
  std::int64_t graph_files = 0;
};

// One row per root of the named workspace, ordered by root id, all counted in
// one consistent read. An unknown name fails with
// "Workspace '<name>' not found".
tl::expected<std::vector<RootStats>, StoreError> repo_root_stats(Store& store,
                                                                 std::string_view workspace_name);

}  // namespace tarvo::store
