#pragma once

// The log of files the user moved into another folder, on two roads: moves
// the watcher reports with both names ("fs_watcher"), and moves the root scan
// infers from a new path carrying the content fingerprint of exactly one
// vanished file of the same root ("reconciler_fingerprint"). A rename inside
// one folder is never a move; one move is logged at most once in 10 seconds.

#include "file-watch/file_change.hpp"
#include "file-watch/scan_file.hpp"
#include "store/connection.hpp"
#include "store/error.hpp"
#include "store/workspace_repo.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tarvo::file_watch {

inline constexpr std::string_view kMoveSourceWatcher = "fs_watcher";
inline constexpr std::string_view kMoveSourceFingerprint = "reconciler_fingerprint";
inline constexpr std::string_view kRecordMoveFailed = "failed to record observed file move";
inline constexpr std::string_view kInferMoveFailed = "failed to infer offline file move";

using SeenIds = std::unordered_set<std::int64_t>;

// True when a row was written; false when the same move (same source and
// destination) was logged in the last 10 seconds.
tl::expected<bool, store::StoreError> record_observed_move_if_new(store::Store& store,
                                                                   const store::ObservedMove& move);

// Logs the between-folder moves of `batch` whose destination is a file and
// which touch one of `roots`. The caller holds the shared connection's lock.
void record_watcher_moves(store::Store& store, const ChangeBatch& batch, const std::vector<store::Root>& roots);

// Called by the scan for a batch of prepared files before their rows are
// written, while a vanished file's row still exists: a file whose contents
// one other row of the root holds, a row of a file that is gone from another
// folder and not seen by this scan, moved from there.
void infer_offline_moves(store::Store& store, std::int64_t root_id, std::span<const ScanFileRecord* const> records,
                         const SeenIds& seen_ids);

// The contents of a root's rows whose files a scan's walk did not meet, the
// only rows a moved file can have come from: a batch looks for the sources
// of its files' moves only when their contents are among these.
class VanishedContents {
 public:
  // The contents of the rows `ids`; when they cannot be read, any file may
  // have moved.
  void read(store::Connection& connection, std::span<const std::int64_t> ids);
  bool may_hold(const std::optional<std::string>& fingerprint) const;
  // No file can have moved.
  bool empty() const { return contents_.empty() && !unknown_; }

 private:
  static std::size_t key(std::string_view fingerprint) { return std::hash<std::string_view>{}(fingerprint); }

  std::unordered_set<std::size_t> contents_;
  bool unknown_ = false;
};

// Both paths have the same parent folder, or neither has one.
bool is_same_folder_move(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tarvo::file_watch
