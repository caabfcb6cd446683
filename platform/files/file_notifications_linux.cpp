// File notifications on inotify. inotify watches single folders, so a tree
// takes one watch per folder: the watcher walks the tree when asked to watch
// it and adds a watch for every folder created or moved in later. A rename is
// reported by inotify as two halves that share a cookie; the watcher pairs
// them into one event and reports a half whose partner never came as a
// rename of one name.

#include "platform/files/file_notifications.hpp"

#include "common/os_error.hpp"
#include "common/concurrency/thread.hpp"
#include "platform/files/folder_listing.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tarvo::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// The two halves of one rename are queued back to back, but a read can end
// between them; a first half still unpaired after this long, with nothing
// left to read, is reported alone. Callers debounce far longer than this.
constexpr auto kRenamePairingWait = std::chrono::milliseconds(50);

constexpr std::size_t kReadBufferSize = 64 * 1024;

constexpr char kStopCommand = 's';
constexpr char kOverflowCommand = 'o';

constexpr const char* kOverflowMessage = "file notification queue overflowed; events were lost";

// `path` is `folder` or lies below it. Both are built by joining names, so
// the text comparison follows components.
bool within(const std::string& path, const std::string& folder) {
  return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/' || folder.ends_with('/'));
}

struct PendingRename {
  std::uint32_t cookie = 0;
  fs::path from;
  bool is_folder = false;
  std::chrono::steady_clock::time_point read_at;
};

// How long poll may wait: for ever, or until the oldest first half is due.
int poll_timeout_ms(const std::vector<PendingRename>& pending) {
  if (pending.empty()) return -1;
  auto due = pending.front().read_at + kRenamePairingWait;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

class FileWatcher::State {
 public:
  State(FileNotificationHandler handler, int inotify_fd, int wake_read, int wake_write)
      : handler_(std::move(handler)), inotify_fd_(inotify_fd), wake_read_(wake_read), wake_write_(wake_write) {}

  ~State() {
    stopping_.store(true);
    send_command(kStopCommand);
    if (thread_.joinable()) thread_.join();
    close(inotify_fd_);
    close(wake_read_);
    close(wake_write_);
  }

  tl::expected<void, std::string> start() {
    auto thread = common::spawn_thread("tarvo-fs-notify", 0, [this](std::stop_token) { run(); });
    if (!thread) return tl::unexpected(thread.error());
    thread_ = std::move(*thread);
    return {};
  }

  tl::expected<void, std::string> watch_tree(const fs::path& folder, bool is_root, bool report_contents) {
    std::vector<fs::path> folders{folder};
    bool first = is_root;
    while (!folders.empty()) {
      fs::path current = std::move(folders.back());
      folders.pop_back();
      // The watch comes before the listing, so nothing created in between is
      // missed; an entry seen both ways is reported twice, which is harmless.
      auto watched = add_watch(current, first);
      first = false;
      if (!watched) return tl::unexpected(watched.error());
      if (!*watched) continue;
      auto entries = list_folder(current);
      if (!entries) continue;
      for (const auto& entry : *entries) {
        fs::path path = current / entry.name;
        if (report_contents) deliver(FileEvent{FileEventKind::Created, FileModification::None, {path}});
        if (entry.is_folder) folders.push_back(std::move(path));
      }
    }
    return {};
  }

  void send_command(char command) {
    // A full pipe already holds a command that wakes the thread.
    [[maybe_unused]] auto written = write(wake_write_, &command, 1);
  }

 private:
  // False when a folder below a root vanished or cannot be read meanwhile:
  // there is nothing to watch in it.
  tl::expected<bool, std::string> add_watch(const fs::path& folder, bool is_root) {
    std::uint32_t mask = kWatchMask | (is_root ? 0u : static_cast<std::uint32_t>(IN_DONT_FOLLOW));
    int wd = inotify_add_watch(inotify_fd_, folder.c_str(), mask);
    if (wd < 0) {
      int error = errno;
      if (!is_root && (error == ENOENT || error == ENOTDIR || error == EACCES || error == ELOOP)) return false;
      return tl::unexpected(fmt::format("{}: {}", folder.string(), common::os_error_text(error)));
    }
    std::lock_guard lock(mutex_);
    // The same folder reached twice (nested or repeated roots) keeps one
    // watch and its first name.
    folders_.try_emplace(wd, folder);
    deleted_.erase(wd);
    if (is_root) roots_.insert(wd);
    return true;
  }

  void deliver(FileNotification notification) {
    if (stopping_.load()) return;
    handler_(std::move(notification));
  }

  void deliver_error(std::string message) { deliver(FileNotificationError{std::move(message)}); }

  void run() {
    std::vector<char> buffer(kReadBufferSize);
    std::vector<PendingRename> pending;
    while (!stopping_.load()) {
      pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
      int ready = poll(fds, 2, poll_timeout_ms(pending));
      if (ready < 0) {
        if (errno == EINTR) continue;
        deliver_error(fmt::format("waiting for file notifications failed: {}", common::os_error_text(errno)));
        return;
      }
      if (!(fds[0].revents & POLLIN)) flush_renames(pending, false);
      if (fds[1].revents & POLLIN) {
        char commands[16];
        ssize_t count = read(wake_read_, commands, sizeof commands);
        for (ssize_t i = 0; i < count; ++i) {
          if (commands[i] == kStopCommand) return;
          if (commands[i] == kOverflowCommand) {
            flush_renames(pending, true);
            deliver_error(kOverflowMessage);
          }
        }
      }
      if (fds[0].revents & POLLIN) {
        ssize_t length = read(inotify_fd_, buffer.data(), buffer.size());
        if (length < 0) {
          if (errno == EINTR || errno == EAGAIN) continue;
          deliver_error(fmt::format("reading file notifications failed: {}", common::os_error_text(errno)));
          return;
        }
        for (ssize_t offset = 0; offset < length && !stopping_.load();) {
          inotify_event event;
          std::memcpy(&event, buffer.data() + offset, sizeof event);
          const char* name = buffer.data() + offset + sizeof event;
          handle(event, event.len > 0 ? std::string(name) : std::string(), pending);
          offset += static_cast<ssize_t>(sizeof event + event.len);
        }
      }
    }
  }

  void handle(const inotify_event& event, const std::string& name, std::vector<PendingRename>& pending) {
    if (event.mask & IN_Q_OVERFLOW) {
      flush_renames(pending, true);
      deliver_error(kOverflowMessage);
      return;
    }
    if (event.mask & IN_IGNORED) {
      forget_lost_watch(event.wd);
      return;
    }
    fs::path folder;
    bool is_root = false;
    {
      std::lock_guard lock(mutex_);
      auto found = folders_.find(event.wd);
      // A watch already removed here can still have events queued.
      if (found == folders_.end()) return;
      folder = found->second;
      is_root = roots_.contains(event.wd);
      if (event.mask & IN_DELETE_SELF) deleted_.insert(event.wd);
    }
    if (event.mask & IN_MOVE_SELF) {
      // A moved folder below a root is followed through its parent's rename
      // events; a moved root leaves its tree's names behind.
      if (is_root) {
        remove_watches_within(folder);
        deliver_error(fmt::format("watched folder {} was moved away", folder.string()));
      }
      return;
    }
    // Events of the watched folder itself are reported by its parent.
    if (name.empty()) return;
    fs::path path = folder / name;
    bool is_folder = (event.mask & IN_ISDIR) != 0;
    if (event.mask & IN_CREATE) {
      deliver(FileEvent{FileEventKind::Created, FileModification::None, {path}});
      if (is_folder) watch_new_folder(path);
    } else if (event.mask & IN_MODIFY) {
      deliver(FileEvent{FileEventKind::Modified, FileModification::Data, {path}});
    } else if (event.mask & IN_ATTRIB) {
      deliver(FileEvent{FileEventKind::Modified, FileModification::Metadata, {path}});
    } else if (event.mask & IN_DELETE) {
      deliver(FileEvent{FileEventKind::Removed, FileModification::None, {path}});
    } else if (event.mask & IN_MOVED_FROM) {
      pending.push_back(PendingRename{event.cookie, std::move(path), is_folder, std::chrono::steady_clock::now()});
    } else if (event.mask & IN_MOVED_TO) {
      for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->cookie != event.cookie) continue;
        fs::path from = std::move(it->from);
        pending.erase(it);
        if (is_folder) rename_watches(from, path);
        deliver(FileEvent{FileEventKind::Modified, FileModification::RenameBoth, {std::move(from), path}});
        return;
      }
      deliver(FileEvent{FileEventKind::Modified, FileModification::RenameTo, {path}});
      if (is_folder) watch_new_folder(path);
    }
  }

  // Reports the first halves still waiting for their partner: all of them
  // (`all`), or those that waited long enough.
  void flush_renames(std::vector<PendingRename>& pending, bool all) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<PendingRename> kept;
    for (auto& rename : pending) {
      if (!all && now < rename.read_at + kRenamePairingWait) {
        kept.push_back(std::move(rename));
        continue;
      }
      // A folder moved out of the watched trees is no longer watched.
      if (rename.is_folder) remove_watches_within(rename.from);
      deliver(FileEvent{FileEventKind::Modified, FileModification::RenameFrom, {std::move(rename.from)}});
    }
    pending = std::move(kept);
  }

  // A folder that appeared while the watcher ran: its contents may have been
  // made before its watch, so they are reported as created.
  void watch_new_folder(const fs::path& folder) {
    auto watched = watch_tree(folder, false, true);
    if (!watched) deliver(FileNotificationError{fmt::format("cannot watch new folder {}", watched.error()), folder});
  }

  void rename_watches(const fs::path& from, const fs::path& to) {
    const std::string old_prefix = from.string();
    std::lock_guard lock(mutex_);
    for (auto& [wd, folder] : folders_) {
      const std::string current = folder.string();
      if (within(current, old_prefix)) folder = fs::path(to.string() + current.substr(old_prefix.size()));
    }
  }

  void remove_watches_within(const fs::path& tree) {
    const std::string prefix = tree.string();
    std::lock_guard lock(mutex_);
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (within(it->second.string(), prefix)) {
        inotify_rm_watch(inotify_fd_, it->first);
        roots_.erase(it->first);
        deleted_.erase(it->first);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // The system dropped a watch: quietly for a folder below a root that was
  // deleted, otherwise (a root deleted, a file system unmounted) the tree can
  // no longer be vouched for.
  void forget_lost_watch(int wd) {
    fs::path folder;
    bool lost = false;
    {
      std::lock_guard lock(mutex_);
      auto found = folders_.find(wd);
      if (found == folders_.end()) return;
      folder = std::move(found->second);
      folders_.erase(found);
      lost = roots_.erase(wd) > 0 || !deleted_.contains(wd);
      deleted_.erase(wd);
    }
    if (lost) deliver_error(fmt::format("watch of {} was lost", folder.string()));
  }

  FileNotificationHandler handler_;
  const int inotify_fd_;
  const int wake_read_;
  const int wake_write_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::unordered_map<int, fs::path> folders_;
  std::unordered_set<int> roots_;
  std::unordered_set<int> deleted_;
  common::NamedThread thread_;
};

tl::expected<std::unique_ptr<FileWatcher>, std::string> FileWatcher::create(FileNotificationHandler handler) {
  int inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return tl::unexpected(common::os_error_text(errno));
  int wake[2];
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    int error = errno;
    close(inotify_fd);
    return tl::unexpected(common::os_error_text(error));
  }
  auto state = std::make_unique<State>(std::move(handler), inotify_fd, wake[0], wake[1]);
  if (auto started = state->start(); !started) return tl::unexpected(started.error());
  return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(state)));
}

FileWatcher::FileWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

FileWatcher::~FileWatcher() = default;

tl::expected<void, std::string> FileWatcher::watch_recursive(const std::filesystem::path& folder) {
  return state_->watch_tree(folder, true, false);
}

void FileWatcher::inject_overflow() { state_->send_command(kOverflowCommand); }

}  // namespace tarvo::platform
