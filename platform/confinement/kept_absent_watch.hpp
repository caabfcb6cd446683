#pragma once

// Watching, while a confined command runs, for the paths its view says no
// command may leave behind (ConfinedView::kept_absent): one inotify
// descriptor, one watch on the top of each folder that holds such a path,
// nothing below it. Whatever kind of entry comes to be at a kept-absent
// path (a folder, a file, a link, something renamed there), the watch says
// so as soon as its descriptor is read, so that its owner can end the
// command before anyone outside trusts what it made.

#include "platform/owned_fd.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tarvo::platform {

class KeptAbsentWatch {
 public:
  struct Unwatched {
    std::filesystem::path folder;
    std::string reason;
  };

  // Watches the folders holding `kept_absent`; fails only when no inotify
  // descriptor can be had. A folder that cannot be watched is listed in
  // unwatched() and left to the sweep after the command.
  static tl::expected<KeptAbsentWatch, std::string> create(const std::vector<std::filesystem::path>& kept_absent);

  // Readable when there is something to take.
  int fd() const { return inotify_.fd(); }
  const std::vector<Unwatched>& unwatched() const { return unwatched_; }

  // The kept-absent paths at which an entry appeared since the last call,
  // without waiting. When the system's queue overflowed, the events are lost
  // and every watched path that is present now is returned instead.
  std::vector<std::filesystem::path> take();

 private:
  KeptAbsentWatch() = default;
  OwnedFd inotify_;
  // Watch descriptor to the folder it watches; per folder, the names kept
  // absent there.
  std::map<int, std::filesystem::path> folders_;
  std::map<std::filesystem::path, std::set<std::string>> names_;
  std::vector<Unwatched> unwatched_;
};

}  // namespace tarvo::platform
