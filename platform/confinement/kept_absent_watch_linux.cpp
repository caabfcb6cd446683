#include "platform/confinement/kept_absent_watch.hpp"

#include "platform/confinement/mount_plan.hpp"

#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

namespace tarvo::platform {

namespace fs = std::filesystem;

namespace {

// Every way an entry comes to be at a name: made there (a folder, a file, a
// link, a device, a hard link) or renamed there. The folder itself is not
// followed when it is a link: the views name canonical folders.
constexpr std::uint32_t kArrivals = IN_CREATE | IN_MOVED_TO | IN_DONT_FOLLOW;

}  // namespace

tl::expected<KeptAbsentWatch, std::string> KeptAbsentWatch::create(const std::vector<fs::path>& kept_absent) {
  KeptAbsentWatch watch;
  watch.inotify_ = OwnedFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!watch.inotify_.is_open()) return tl::unexpected(std::string("inotify_init1: ") + std::strerror(errno));
  for (const auto& path : kept_absent) {
    watch.names_[path.parent_path()].insert(path.filename().native());
  }
  for (const auto& [folder, names] : watch.names_) {
    const int descriptor = ::inotify_add_watch(watch.inotify_.fd(), folder.c_str(), kArrivals);
    if (descriptor < 0) {
      watch.unwatched_.push_back({folder, std::strerror(errno)});
      continue;
    }
    watch.folders_[descriptor] = folder;
  }
  return watch;
}

std::vector<fs::path> KeptAbsentWatch::take() {
  std::set<fs::path> appeared;
  bool overflowed = false;
  alignas(inotify_event) char buffer[16 * 1024];
  while (true) {
    const ssize_t got = ::read(inotify_.fd(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        overflowed = true;
        continue;
      }
      const auto folder = folders_.find(event->wd);
      if (folder == folders_.end() || event->len == 0) continue;
      const std::string name = event->name;
      if (names_[folder->second].contains(name)) appeared.insert(folder->second / name);
    }
  }
  if (overflowed) {
    for (const auto& [descriptor, folder] : folders_) {
      for (const auto& name : names_[folder]) {
        if (mount_path_present(folder / name)) appeared.insert(folder / name);
      }
    }
  }
  return {appeared.begin(), appeared.end()};
}

}  // namespace tarvo::platform
