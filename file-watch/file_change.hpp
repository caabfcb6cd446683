#pragma once

// What the file watcher tells the reconciler: one change per message, and the
// debounced batches the reconciler works on.

#include <filesystem>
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
// A watched root folder whose watcher lost certainty.
struct RescanRoot {
  std::filesystem::path path;
};

using FileChange = std::variant<FileChanged, FileRemoved, FileMoved, RescanRoot>;

struct ChangeBatch {
  // Sorted by primary path: `from` of a move, `path` of the others.
  std::vector<FileChange> changes;
  bool rescan_all = false;
};

}  // namespace tarvo::file_watch
