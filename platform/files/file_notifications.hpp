#pragma once

// File-system change notifications for whole folder trees. A watcher reports
// what happens below the folders it watches (created, changed and removed
// entries, renames with both names where both ends are seen) to one handler,
// which it calls on a thread of its own. When it can no longer vouch for what
// it saw (events lost, a watched folder gone), it reports an error instead,
// and the caller should treat everything below its folders as possibly
// changed.
//
//   auto watcher = FileWatcher::create([tx](FileNotification n) { ... });
//   if (!watcher) ...;
//   if (auto watched = (*watcher)->watch_recursive(folder); !watched) ...;
//
// Destroying the watcher stops its thread and waits for a handler call in
// progress to return, so the handler must not block for long and must not
// destroy its own watcher.

#include <tl/expected.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tarvo::platform {

enum class FileEventKind { Created, Modified, Removed };

// What changed in a Modified event.
enum class FileModification {
  None,        // not a Modified event
  Data,        // the contents were written
  Metadata,    // times, permissions, owner or links
  RenameFrom,  // the entry left this name for one that is not watched
  RenameTo,    // the entry came to this name from one that is not watched
  RenameBoth,  // both names are watched: paths are {from, to}
};

struct FileEvent {
  FileEventKind kind = FileEventKind::Created;
  FileModification modification = FileModification::None;
  // Absolute paths: one, or {from, to} for RenameBoth.
  std::vector<std::filesystem::path> paths;

  bool operator==(const FileEvent&) const = default;
};

// The watcher lost certainty: events were dropped or a watched folder went
// away. `message` says what happened, with the folder where one is known;
// `folder` is the folder it concerns when it concerns one (a new folder
// that could not be watched), else empty.
struct FileNotificationError {
  std::string message;
  std::filesystem::path folder{};
};

using FileNotification = std::variant<FileEvent, FileNotificationError>;
using FileNotificationHandler = std::function<void(FileNotification)>;

class FileWatcher {
 public:
  // Starts the watcher's thread; nothing is watched yet. Fails with the
  // system's error text.
  static tl::expected<std::unique_ptr<FileWatcher>, std::string> create(FileNotificationHandler handler);

  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;
  // Ends the notifications; the handler is destroyed with the watcher.
  ~FileWatcher();

  // Watches `folder` (a link to a folder is followed) and every folder below
  // it, and from then on every folder created or moved in below it. A folder
  // that cannot be watched fails the call with "{folder}: {error}" (for
  // example when the system's limit of watches is reached); folders that
  // vanish or cannot be read while the tree is walked are left out. After a
  // failure the watcher should be discarded: some folders may be watched.
  tl::expected<void, std::string> watch_recursive(const std::filesystem::path& folder);

  // Makes the watcher's thread report a lost-events error exactly as when the
  // system's event queue overflows, for tests of the callers' recovery.
  void inject_overflow();

  class State;

 private:
  explicit FileWatcher(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace tarvo::platform
