#pragma once

// What the file watcher tells the reconciler: one change per message, and the
// debounced batches the reconciler works on.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarvo::file_watch {

struct FileChanged {
  std::filesystem::path path;
};
struct FileRemoved {
  std::filesystem::path path;
};
// A rename reported with both names in one event.
struct FileMoved {
  std::filesystem::path from;
  std::filesystem::path to;
};
// A watched root folder whose watcher lost certainty. `live_watch_lost`
// holds the watcher's error when the root can no longer be watched live (a
// new folder in it found the system's watch limit reached).
struct RescanRoot {
  std::filesystem::path path;
  std::optional<std::string> live_watch_lost{};
};

using FileChange = std::variant<FileChanged, FileRemoved, FileMoved, RescanRoot>;

struct ChangeBatch {
  // Sorted by primary path: `from` of a move, `path` of the others.
  std::vector<FileChange> changes;
  bool rescan_all = false;
};

}  // namespace tarvo::file_watch
