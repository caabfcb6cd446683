#pragma once

// Workspaces, their roots, the indexed files under those roots and the file
// moves the watcher noticed. Rename and delete guard against a concurrent
// change and write their own audit row; every other operation writes none.
//
// Times are stored as whole Unix seconds (a file's modification time to the
// nanosecond as well). A stored time that is not a
// representable date reads as the current time rather than failing the read.
// Paths are stored as text; a path whose bytes are not valid UTF-8 is refused
// before anything is written.

#include "store/connection.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::store {

using TimePoint = std::chrono::system_clock::time_point;

// Longest workspace name, in Unicode scalar values, after trimming.
inline constexpr std::size_t kWorkspaceNameMaxScalars = 64;
// Upper bound of one page of `repo_list_workspace_files`, whatever the caller asks.
inline constexpr std::uint32_t kWorkspaceFilesPageMax = 1000;

struct Workspace {
  std::int64_t id = 0;
  std::string name{};
  TimePoint created_at{};
};

struct Root {
  std::int64_t id = 0;
  std::int64_t workspace_id = 0;
  std::filesystem::path path{};
  TimePoint added_at{};
};

// The `files` row's `mtime_ns` of a file whose contents were read in the
// second it changed, or before its time: a change later in that second would
// keep its size and time, so the next scan reads it again. Its fingerprint
// was taken before the contents were read.
inline constexpr std::int64_t kReadAgainStamp = -1;

struct FileRecord {
  std::int64_t id = 0;
  std::int64_t root_id = 0;
  std::filesystem::path path{};
  std::optional<std::string> ext{};
  std::int64_t size = 0;
  // Stored as whole seconds in `mtime` and to the nanosecond in `mtime_ns`.
  TimePoint mtime{};
  // Written as kReadAgainStamp in `mtime_ns`.
  bool read_again = false;
  std::optional<std::string> fingerprint{};
  std::optional<std::string> mime{};
  TimePoint indexed_at{};
};

struct ObservedMove {
  std::filesystem::path src{};
  std::filesystem::path dst{};
  std::optional<std::string> ext{};
  TimePoint observed_at{};
  std::string source{};
};

tl::expected<std::vector<Workspace>, StoreError> repo_list_workspaces(Store& store);

// Inserts the name as given (the caller validates it); a name in use fails on
// the UNIQUE constraint.
tl::expected<Workspace, StoreError> repo_create_workspace(Store& store, std::string_view name);

// Exact, case-sensitive match.
tl::expected<std::optional<Workspace>, StoreError> repo_workspace_by_name(Store& store,
                                                                          std::string_view name);

// Fails with the no-row Sqlite error when there is no such workspace.
tl::expected<Workspace, StoreError> get_workspace_row(Store& store, std::int64_t id);

// Fails with the Other codes "workspace_name_invalid", "workspace_name_taken"
// or "workspace_changed"; the rename and its audit row commit together.
tl::expected<Workspace, StoreError> repo_rename_workspace(Store& store, std::int64_t id,
                                                          std::string_view expected_name,
                                                          std::string_view new_name);

// Deletes the workspace with everything under it, together with its audit
// row; "workspace_changed" when the id and name no longer match a row.
tl::expected<void, StoreError> repo_delete_workspace(Store& store, std::int64_t id,
                                                     std::string_view expected_name);

tl::expected<std::vector<Root>, StoreError> repo_list_roots(Store& store, std::int64_t workspace_id);
tl::expected<std::vector<Root>, StoreError> repo_list_all_roots(Store& store);

// Adding an existing (workspace, path text) pair returns the existing root
// unchanged, with its first added_at.
tl::expected<Root, StoreError> repo_add_root(Store& store, std::int64_t workspace_id,
                                             const std::filesystem::path& path);

// Removes the root of this workspace with its files and everything under
// them; "root_not_found" when the workspace has no such root.
tl::expected<void, StoreError> repo_remove_root(Store& store, std::int64_t workspace_id, std::int64_t root_id);

// The root of this workspace at its new folder, in one transaction: its own
// path, the paths of its files and of their full-text rows, and its graph
// node, which names the folder. The files keep their ids, so their bodies,
// embeddings, metadata and graph nodes stay theirs. "root_not_found" when
// the workspace has no such root, "root_exists" when it has a root at the
// new path already.
tl::expected<Root, StoreError> repo_move_root(Store& store, std::int64_t workspace_id, std::int64_t root_id,
                                              const std::filesystem::path& path);

// At most `limit` files of the root, all of them when it holds no more,
// else a random choice; each with its path, size and fingerprint.
tl::expected<std::vector<FileRecord>, StoreError> repo_sample_root_files(Store& store, std::int64_t root_id,
                                                                         std::uint32_t limit);

// Ordered by file id; at most min(limit, kWorkspaceFilesPageMax) rows.
tl::expected<std::vector<FileRecord>, StoreError> repo_list_workspace_files(Store& store,
                                                                            std::int64_t workspace_id,
                                                                            std::uint32_t limit);

// Inserts each file or updates the row with the same root and path, which
// keeps its id (and so every per-file row), in as few statements as the
// connection allows; the ids in the files' order. The records' ids and
// indexed_at are ignored: indexed_at becomes now. A path the store cannot hold fails the call
// before anything is written; inside a transaction, a failure may leave
// some of the rows written.
tl::expected<std::vector<std::int64_t>, StoreError> repo_upsert_files(Store& store, std::span<const FileRecord> files);

tl::expected<void, StoreError> repo_insert_observed_move(Store& store, const ObservedMove& move);

// The id of the first `files` row with this path under any root; no row is
// the store's "no rows" error.
tl::expected<std::int64_t, StoreError> lookup_file_id_by_path(Connection& connection, std::string_view path);

}  // namespace tarvo::store
