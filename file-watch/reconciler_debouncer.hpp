#pragma once

// Groups the watcher's bursts of changes into batches. A path is ready once
// it has been quiet for the quiet period or pending for the maximum age; as
// soon as one path is ready, everything pending goes out in one batch.

#include "file-watch/file_change.hpp"

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace tarvo::file_watch {

struct ReconcilerConfig {
  // Depth limit handed to every scan; none: unlimited.
  std::optional<std::size_t> max_depth;
  std::chrono::milliseconds quiet_period{1000};
  std::chrono::milliseconds max_pending_age{5000};
  std::chrono::milliseconds full_interval{300'000};
  std::chrono::milliseconds roots_interval{5000};
  // Pending paths at which the next batch rescans everything; 0 acts as 1.
  std::size_t pending_limit = 50;
};

// `to` of a move, `path` of the others.
const std::filesystem::path& change_key(const FileChange& change);
// `from` of a move, `path` of the others.
const std::filesystem::path& change_primary_path(const FileChange& change);

class ChangeDebouncer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ChangeDebouncer(ReconcilerConfig config) : config_(config) {}

  void push(FileChange change, Clock::time_point now);
  std::optional<ChangeBatch> take_ready(Clock::time_point now);
  // Drops everything pending.
  void clear();

  std::size_t pending() const { return pending_.size(); }

 private:
  struct PendingChange {
    FileChange change;
    Clock::time_point first_seen;
    Clock::time_point last_seen;
  };

  ReconcilerConfig config_;
  // Keyed by the path's components, so equal paths share one entry.
  std::map<std::string, PendingChange> pending_;
  bool rescan_all_ = false;
};

}  // namespace tarvo::file_watch
