// The folders of a root past the guard's share of inotify watches: marked
// by fanotify, whose marks the kernel counts apart from inotify's watches,
// and told to the guard as the watch tells its own folders' changes.

#include "platform/confinement/guard_folders.hpp"
#include "platform/confinement/repository_guard.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>

namespace tarvo::platform {

using namespace guard_folders;

std::size_t RepositoryGuard::marks_budget() {
  // Read once the watch's share is spent, not for every command.
  if (!mark_budget_) mark_budget_ = folder_mark_budget();
  return *mark_budget_;
}

bool RepositoryGuard::mark_at(int folder, const struct stat& status, int parent, const std::string& name,
                              std::string& reason) {
  if (mark_keys_.size() >= marks_budget()) return false;
  if (!marks_) {
    marks_ = FolderMarks::make();
    if (!marks_) {
      reason += "; fanotify: " + error_text(errno);
      // Not tried again for every folder after it.
      mark_budget_ = 0;
      return false;
    }
    ready_on(marks_->fd());
  }
  auto key = marks_->mark(folder);
  if (!key) {
    reason = error_text(errno);
    return false;
  }
  if (const int known = mark_keys_.mark_of(*key); known != -1) {
    // The same folder by another identity cannot be: it stays as it was.
    return watched_.contains(known);
  }
  const int mark = next_mark_--;
  watched_.erase(mark);
  if (!watched_.add(mark, {parent, name, status.st_dev, status.st_ino})) return false;
  (void)mark_keys_.add(mark, *key);
  return true;
}

void RepositoryGuard::note_unmarked(int parent_watch, int parent, const std::string& name) {
  if (parent_watch >= -1 || !marks_) return;
  OwnedFd open(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!open.is_open()) return;
  if (auto key = FolderMarks::key_of(open.fd())) unmarked_[std::move(*key)] = {parent_watch, name};
}

void RepositoryGuard::ready_on(int fd) {
  if (!ready_.is_open()) ready_ = OwnedFd(::epoll_create1(EPOLL_CLOEXEC));
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  (void)::epoll_ctl(ready_.fd(), EPOLL_CTL_ADD, fd, &event);
}

bool RepositoryGuard::read_marked(const std::function<void(int, std::uint32_t, const std::string&)>& each) {
  if (!marks_) return true;
  bool whole = true;
  const bool read = marks_->read_queued([&](std::string_view key, std::uint32_t mask, std::string_view name) {
    if (mask & IN_Q_OVERFLOW) {
      whole = false;
      return;
    }
    const int mark = mark_keys_.mark_of(key);
    if (mark == -1) {
      // A folder of no mark's whose own mode changed in a marked folder:
      // one that could not be opened is told as the change of its name
      // there, to be looked over now.
      const auto unmarked = unmarked_.find(std::string(key));
      if (unmarked == unmarked_.end() || !name.empty()) return;
      const auto [parent, own] = unmarked->second;
      each(parent, mask | IN_ISDIR, own);
      return;
    }
    if (mask & IN_IGNORED) {
      mark_keys_.erase(key);
      each(mark, IN_IGNORED, {});
      return;
    }
    if (name.empty()) {
      // A folder's own change is told by its own key: as the watch of the
      // folder it is in would tell it.
      const WatchedFolder* folder = watched_.find(mark);
      if (folder == nullptr || folder->parent == -1) return;
      const int parent = folder->parent;
      const std::string own = folder->name;
      each(parent, mask | IN_ISDIR, own);
      return;
    }
    each(mark, mask, std::string(name));
  });
  return read && whole;
}

}  // namespace tarvo::platform
