// Observed file moves: the duplicate window, the watcher road and the
// fingerprint inference of the scan.

#include "file-watch/observed_moves.hpp"

#include "common/logging/logging.hpp"
#include "common/time/time.hpp"
#include "file-watch/log_target.hpp"
#include "file-watch/walk_filter.hpp"
#include "store/error_debug.hpp"
#include "store/path_text.hpp"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvo::file_watch {
namespace {

// Upper bound on the ids bound to one query as a JSON array; 10,000 ids are read in three queries.
constexpr std::size_t kIdsPerContentsRead = 4096;

constexpr std::int64_t kDuplicateWindowSeconds = 10;

// A bare file name has an empty parent path and the file system root has no relative part; both
// count as having no parent.
bool has_parent(const std::filesystem::path& path) {
  return path.has_relative_path() && !path.parent_path().empty();
}

// Within `root` or equal to it, component by component.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Normalised by text alone, without touching the disk, so symbolic links are not resolved.
  // Comparing components keeps /a/bc from passing as part of /a/b.
  const auto p = path.lexically_normal();
  const auto r = root.lexically_normal();
  auto pi = p.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // the trailing separator of a folder path
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

}  // namespace

bool is_same_folder_move(const std::filesystem::path& from, const std::filesystem::path& to) {
  const bool from_has = has_parent(from);
  const bool to_has = has_parent(to);
  // Two paths without a parent count as sharing a folder; with only one parent between them they
  // never do.
  if (!from_has && !to_has) return true;
  if (from_has != to_has) return false;
  return same_path(from.parent_path(), to.parent_path());
}

tl::expected<bool, store::StoreError> record_observed_move_if_new(store::Store& store,
                                                                   const store::ObservedMove& move) {
  // The window runs back from the move's own time, not from the current time: a move observed at
  // second 100 is a duplicate of an equal one stored at second 90 or later.
  const std::int64_t since = common::unix_seconds(move.observed_at) - kDuplicateWindowSeconds;
  bool found = false;
  {
    // The inner block destroys this statement before the insert below uses the same connection.
    auto exists = store.connection.prepare(
        "SELECT EXISTS(SELECT 1 FROM observed_moves WHERE src=?1 AND dst=?2 AND observed_at>=?3)");
    if (!exists) return tl::unexpected(std::move(exists).error());
    if (auto bound = exists->bind_all(store::path_display(move.src), store::path_display(move.dst), since);
        !bound) {
      return tl::unexpected(std::move(bound).error());
    }
    if (auto row = exists->step_row(); !row) return tl::unexpected(std::move(row).error());
    found = exists->column_int64(0) != 0;
  }
  if (found) return false;
  if (auto inserted = store::repo_insert_observed_move(store, move); !inserted) {
    return tl::unexpected(std::move(inserted).error());
  }
  return true;
}

void record_watcher_moves(store::Store& store, const ChangeBatch& batch, const std::vector<store::Root>& roots) {
  // Taken once, so all moves of the batch carry the same time and a pair reported twice in it
  // falls within the duplicate window.
  const auto now = std::chrono::system_clock::now();
  for (const auto& change : batch.changes) {
    const auto* moved = std::get_if<FileMoved>(&change);
    if (!moved || is_same_folder_move(moved->from, moved->to)) continue;
    struct stat info {};
    // The target has to exist as a regular file by now: moved folders, and files that have gone
    // again since the event, are not recorded.
    if (::stat(moved->to.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // One end inside a root is enough, so moves into and out of the watched folders are recorded
    // too.
    const bool in_root = std::any_of(roots.begin(), roots.end(), [&](const store::Root& root) {
      return lies_within(moved->from, root.path) || lies_within(moved->to, root.path);
    });
    if (!in_root) continue;
    store::ObservedMove move{moved->from, moved->to, path_extension(moved->to), now, std::string(kMoveSourceWatcher)};
    // A failed insert is logged and the remaining moves are still tried.
    if (auto recorded = record_observed_move_if_new(store, move); !recorded) {
      file_watch_log()->warn("{} error={} from={} to={}", kRecordMoveFailed, store::store_error_debug(recorded.error()),
                             store::path_display(moved->from), store::path_display(moved->to));
    }
  }
}

void infer_offline_moves(store::Store& store, std::int64_t root_id, std::span<const ScanFileRecord* const> records,
                         const SeenIds& seen_ids) {
  // A file too large to hash has an empty fingerprint; two such files share
  // it without sharing their contents, so it proves no move.
  std::vector<const ScanFileRecord*> hashed;
  // Bound as a single JSON parameter, so the statement stays the same however many files the batch
  // has.
  nlohmann::json fingerprints = nlohmann::json::array();
  for (const ScanFileRecord* record : records) {
    if (!record->fingerprint || record->fingerprint->empty()) continue;
    hashed.push_back(record);
    fingerprints.push_back(*record->fingerprint);
  }
  if (hashed.empty()) return;
  // The root's rows with any of those contents, oldest first, read once for
  // every file of the batch: the batch's own rows are written after.
  struct Row {
    std::int64_t id;
    std::string path;
  };
  std::unordered_map<std::string, std::vector<Row>> rows_by_fingerprint;
  {
    auto query = store.connection.prepare(
        "SELECT id, path, fingerprint FROM files WHERE root_id=?1 "
        "AND fingerprint IN (SELECT value FROM json_each(?2)) ORDER BY id");
    if (!query) return;
    // By default dump throws on invalid UTF-8; the replace handler substitutes such bytes instead.
    if (!query->bind_all(root_id, fingerprints.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) return;
    while (true) {
      auto row = query->step();
      // A read that fails part way drops the inference for the whole batch: with rows missing, one
      // of several candidates could look like the only one.
      if (!row) return;
      if (!*row) break;
      auto path = query->column_text(1);
      auto fingerprint = query->column_text(2);
      if (!path || !fingerprint) continue;
      rows_by_fingerprint[std::move(*fingerprint)].push_back({query->column_int64(0), std::move(*path)});
    }
  }
  for (const ScanFileRecord* record : hashed) {
    const auto found = rows_by_fingerprint.find(*record->fingerprint);
    if (found == rows_by_fingerprint.end()) continue;
    // The one other row with the same contents, if there is exactly one.
    const std::string path = store::path_display(record->path);
    const Row* old = nullptr;
    std::size_t others = 0;
    for (const Row& row : found->second) {
      // The file's own row, left by an earlier scan, is no candidate for where it came from.
      if (row.path == path) continue;
      // With two other rows, it is open which of them moved, so the search stops at the second and
      // no move is recorded.
      if (++others > 1) break;
      old = &row;
    }
    if (others != 1) continue;
    if (seen_ids.contains(old->id)) continue;
    struct stat info {};
    // If the old path still exists, the new file is a copy and not a move. This also covers an old
    // file that the scan has yet to reach.
    if (::stat(old->path.c_str(), &info) == 0) continue;
    if (is_same_folder_move(old->path, record->path)) continue;
    store::ObservedMove move{old->path, record->path, record->ext, std::chrono::system_clock::now(),
                             std::string(kMoveSourceFingerprint)};
    if (auto recorded = record_observed_move_if_new(store, move); !recorded) {
      file_watch_log()->warn("{} error={} from={} to={}", kInferMoveFailed, store::store_error_debug(recorded.error()),
                             old->path, path);
    }
  }
}

// Adds to what earlier calls collected. Rows with an empty fingerprint are left out, since it says
// nothing about the contents.
void VanishedContents::read(store::Connection& connection, std::span<const std::int64_t> ids) {
  for (std::size_t start = 0; start < ids.size(); start += kIdsPerContentsRead) {
    nlohmann::json some = nlohmann::json::array();
    for (std::size_t i = start; i < std::min(ids.size(), start + kIdsPerContentsRead); ++i) some.push_back(ids[i]);
    auto query = connection.prepare(
        "SELECT fingerprint FROM files WHERE id IN (SELECT value FROM json_each(?1)) AND fingerprint <> ''");
    if (!query || !query->bind_all(some.dump())) {
      // From here on the set may be incomplete, and nothing in this method resets the flag. It
      // makes may_hold answer true for every fingerprint that is present, so a failed read never
      // passes for proof that the contents are absent.
      unknown_ = true;
      return;
    }
    while (true) {
      auto row = query->step();
      if (!row) {
        unknown_ = true;
        return;
      }
      if (!*row) break;
      // The set stores key(...) of the fingerprint, and may_hold has to look up through the same
      // function to find it.
      if (auto fingerprint = query->column_text(0)) contents_.insert(key(*fingerprint));
    }
  }
}

// An absent fingerprint gives false even when the contents are unknown.
bool VanishedContents::may_hold(const std::optional<std::string>& fingerprint) const {
  return fingerprint && (unknown_ || contents_.contains(key(*fingerprint)));
}

}  // namespace tarvo::file_watch
