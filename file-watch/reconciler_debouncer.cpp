/*
 * Collects file changes in a map with one entry per path key and hands them out together. push
 * merges a change into its entry, and take_ready empties the map once an entry is due. The caller
 * passes in the time, so nothing happens between calls.
 */
#include "file-watch/reconciler_debouncer.hpp"

#include "file-watch/scan_file.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarvo::file_watch {

const std::filesystem::path& change_key(const FileChange& change) {
  return std::visit(
      [](const auto& one) -> const std::filesystem::path& {
        if constexpr (std::is_same_v<std::decay_t<decltype(one)>, FileMoved>) {
          return one.to;
        } else {
          return one.path;
        }
      },
      change);
}

const std::filesystem::path& change_primary_path(const FileChange& change) {
  if (const auto* moved = std::get_if<FileMoved>(&change)) return moved->from;
  return change_key(change);
}

void ChangeDebouncer::push(FileChange change, Clock::time_point now) {
  if (std::holds_alternative<RescanRoot>(change)) rescan_all_ = true;
  auto key = path_key(change_key(change));
  if (auto found = pending_.find(key); found != pending_.end()) {
    // The newest change wins but first_seen stays: with the defaults, a path changing every 500 ms
    // is never quiet for 1000 ms, yet is due after 5000 ms.
    found->second.change = std::move(change);
    found->second.last_seen = now;
  } else {
    pending_.emplace(std::move(key), PendingChange{std::move(change), now, now});
  }
  // The flag outlasts this call, until a batch takes it or clear drops it.
  if (pending_.size() >= std::max<std::size_t>(config_.pending_limit, 1)) rescan_all_ = true;
}

std::optional<ChangeBatch> ChangeDebouncer::take_ready(Clock::time_point now) {
  const bool ready = std::any_of(pending_.begin(), pending_.end(), [&](const auto& entry) {
    return now - entry.second.last_seen >= config_.quiet_period ||
           now - entry.second.first_seen >= config_.max_pending_age;
  });
  if (!ready) return std::nullopt;
  ChangeBatch batch;
  batch.changes.reserve(pending_.size());
  for (auto& [key, entry] : pending_) batch.changes.push_back(std::move(entry.change));
  pending_.clear();
  // The map is ordered by a move's destination, the batch by its source.
  std::stable_sort(batch.changes.begin(), batch.changes.end(), [](const FileChange& a, const FileChange& b) {
    return path_less(change_primary_path(a), change_primary_path(b));
  });
  batch.rescan_all = std::exchange(rescan_all_, false);
  return batch;
}

void ChangeDebouncer::clear() {
  pending_.clear();
  rescan_all_ = false;
}

}  // namespace tarvo::file_watch
