#include "platform/confinement/repository_guard.hpp"

#include "common/crypto/system_random.hpp"
#include "common/text/hex.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarvo::platform {

namespace fs = std::filesystem;

namespace {

// Every way an entry comes to be in a folder: made there (a folder, a file,
// a link, a device, a hard link) or renamed there. A watched folder that is
// a link is not followed.
constexpr std::uint32_t kArrivals = IN_CREATE | IN_MOVED_TO | IN_DONT_FOLLOW | IN_ONLYDIR | IN_EXCL_UNLINK;

// What git's test for a repository directory needs: HEAD, and objects/ and
// refs/ of its own or of the folder a commondir file names.
constexpr std::array<std::string_view, 4> kRequired = {"HEAD", "objects", "refs", "commondir"};
// The rest of a repository directory's layout: what the command made of it
// goes with the required part (a config may name programs git runs).
constexpr std::array<std::string_view, 13> kLayoutRest = {
    "config", "config.worktree", "packed-refs", "hooks",   "info",    "logs",  "index",
    "description", "branches", "worktrees",   "modules", "shallow", "gitdir"};

// Names the guard gives what it takes: no name git reads as metadata.
constexpr std::string_view kHiddenPrefix = ".tarvo-removed-";

// A removal deeper than this is said to have failed: the entry stays under
// its hidden name.
constexpr std::size_t kRemovalDepth = 512;

bool at_or_after(const statx_timestamp& time, const timespec& mark) {
  return time.tv_sec > mark.tv_sec || (time.tv_sec == mark.tv_sec && time.tv_nsec >= mark.tv_nsec);
}
bool at_or_after(const timespec& time, const timespec& mark) {
  return time.tv_sec > mark.tv_sec || (time.tv_sec == mark.tv_sec && time.tv_nsec >= mark.tv_nsec);
}

// A folder opened by a path in which no component may be a link: a command
// that swapped a folder on the way for a link cannot lead the guard out of
// its roots.
OwnedFd open_folder(const fs::path& path, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_DIRECTORY | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return OwnedFd(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
}

// Each entry of an open folder but "." and "..", with its type as the
// folder gives it (DT_UNKNOWN where it gives none).
template <typename Visit>
bool for_each_entry(int folder, Visit&& visit) {
  alignas(8) char buffer[32 * 1024];
  while (true) {
    const long got = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (long at = 0; at < got;) {
      struct Entry {
        ino64_t inode;
        off64_t offset;
        unsigned short length;
        unsigned char type;
        char name[];
      };
      const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
      at += entry->length;
      const char* name = entry->name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      visit(std::string_view(name), entry->type);
    }
  }
}

bool is_folder_at(int folder, const std::string& name) {
  struct stat status {};
  return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}
bool is_present_at(int folder, const std::string& name) {
  struct stat status {};
  return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string hidden_name() {
  std::array<std::uint8_t, 8> bytes{};
  if (!common::fill_system_random(bytes)) {
    // A name of this process and the moment still names nothing git reads.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::string(kHiddenPrefix) + std::to_string(::getpid()) + "-" + std::to_string(now.tv_nsec);
  }
  return std::string(kHiddenPrefix) + common::hex_encode(bytes);
}

std::string error_text(int error) { return std::strerror(error); }

bool below(const fs::path& path, const fs::path& folder) {
  const auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// Runs `change` in a folder of the command's that it left unwritable (chmod
// 555 .), writable for that long and as it was again after it; a folder of
// anyone else's is not changed.
template <typename Change>
int in_writable_folder(int folder, uid_t account, Change&& change) {
  int done = change();
  if (done == 0 || (errno != EACCES && errno != EPERM)) return done;
  const int error = errno;
  struct stat status {};
  const std::string self = "/proc/self/fd/" + std::to_string(folder);
  if (::fstat(folder, &status) != 0 || status.st_uid != account ||
      ::chmod(self.c_str(), (status.st_mode & 07777) | S_IRWXU) != 0) {
    errno = error;
    return done;
  }
  done = change();
  const int again = errno;
  (void)::chmod(self.c_str(), status.st_mode & 07777);
  errno = again;
  return done;
}

// A folder of ours that the command left without the owner's rights (a
// 0555 ".git") gets them back before anything in it is touched; a folder
// of anyone else's is not changed.
bool make_folder_ours(int parent, const std::string& name, uid_t account) {
  struct stat status {};
  if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode)) return false;
  if ((status.st_mode & S_IRWXU) == S_IRWXU) return true;
  if (status.st_uid != account) return false;
  return ::fchmodat(parent, name.c_str(), (status.st_mode & 07777) | S_IRWXU, 0) == 0;
}

// Removes `name` in `parent` and all below it; the reason when something
// stays.
std::string remove_tree(int parent, const std::string& name, uid_t account, std::size_t depth) {
  struct stat status {};
  if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? std::string() : error_text(errno);
  }
  if (!S_ISDIR(status.st_mode)) {
    return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT ? std::string() : error_text(errno);
  }
  if (depth > kRemovalDepth) return "more than " + std::to_string(kRemovalDepth) + " folders deep";
  (void)make_folder_ours(parent, name, account);
  OwnedFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.is_open()) return error_text(errno);
  std::vector<std::string> names;
  if (!for_each_entry(folder.fd(), [&](std::string_view entry, unsigned char) { names.emplace_back(entry); })) {
    return error_text(errno);
  }
  std::string failure;
  for (const auto& entry : names) {
    auto failed = remove_tree(folder.fd(), entry, account, depth + 1);
    if (failure.empty() && !failed.empty()) failure = entry + ": " + failed;
  }
  if (!failure.empty()) return failure;
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ? std::string() : error_text(errno);
}

}  // namespace

CommandMark mark_command_start() {
  // The coarse clock is what file times are stamped from: an entry made
  // after this never carries an earlier time.
  CommandMark mark;
  ::clock_gettime(CLOCK_REALTIME_COARSE, &mark.began);
  mark.account = ::geteuid();
  return mark;
}

struct RepositoryGuard::Names {
  static const std::unordered_set<std::string_view>& layout() {
    static const std::unordered_set<std::string_view> names = [] {
      std::unordered_set<std::string_view> all(kRequired.begin(), kRequired.end());
      all.insert(kLayoutRest.begin(), kLayoutRest.end());
      return all;
    }();
    return names;
  }
};

RepositoryGuard::RepositoryGuard(std::vector<fs::path> roots, std::vector<fs::path> exempt,
                                 std::vector<std::string> protected_names, CommandMark mark)
    : roots_(std::move(roots)), exempt_(std::move(exempt)), protected_names_(std::move(protected_names)), mark_(mark) {
  inotify_ = OwnedFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify_.is_open()) {
    const std::string reason = "inotify_init1: " + error_text(errno);
    for (const auto& root : roots_) unwatched_.push_back({root, reason});
    return;
  }
  for (const auto& root : roots_) {
    const int descriptor = ::inotify_add_watch(inotify_.fd(), root.c_str(), kArrivals);
    if (descriptor < 0) {
      unwatched_.push_back({root, error_text(errno)});
      continue;
    }
    watched_[descriptor] = root;
  }
}

std::size_t RepositoryGuard::depth_of(const fs::path& folder) const {
  std::size_t best = 0;
  bool found = false;
  for (const auto& root : roots_) {
    const auto relative = folder.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") continue;
    std::size_t depth = 0;
    for (const auto& part : relative) {
      if (part != ".") ++depth;
    }
    if (!found || depth < best) best = depth;
    found = true;
  }
  return best;
}

bool RepositoryGuard::commands(int folder, const std::string& name, bool appeared) const {
  struct statx status {};
  if (::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_UID | STATX_BTIME, &status) != 0) return false;
  if (status.stx_uid != mark_.account) return false;
  if (appeared) return true;
  // Without a birth time nothing tells a folder the command made from one
  // it only wrote in (a user's own ".git" it committed to): it is left.
  return (status.stx_mask & STATX_BTIME) != 0 && at_or_after(status.stx_btime, mark_.began);
}

void RepositoryGuard::take(int folder, const fs::path& path, const std::string& name, bool at_once) {
  TakenEntry entry;
  entry.path = path / name;
  entry.seen_at_once = at_once;
  const std::string hidden = hidden_name();
  const int moved = in_writable_folder(folder, mark_.account, [&] {
    return ::renameat2(folder, name.c_str(), folder, hidden.c_str(), RENAME_NOREPLACE);
  });
  if (moved == 0) {
    entry.hidden = path / hidden;
    hidden_.insert(entry.hidden);
  } else {
    entry.failure = error_text(errno);
  }
  taken_.push_back(std::move(entry));
}

void RepositoryGuard::look_over(int folder, const fs::path& path, const std::set<std::string>& present,
                                const std::set<std::string>& appeared, bool at_once) {
  for (const auto& name : protected_names_) {
    if (present.contains(name) && commands(folder, name, appeared.contains(name))) take(folder, path, name, at_once);
  }
  // A folder whose layout was taken before loses what the command goes on
  // making of it (a config written after HEAD went) without being whole.
  const bool taken_before = layouts_.contains(path);
  if (!taken_before) {
    if (!present.contains("HEAD") || is_folder_at(folder, "HEAD")) return;
    const bool common = present.contains("commondir") && !is_folder_at(folder, "commondir");
    const bool objects = common || (present.contains("objects") && is_folder_at(folder, "objects"));
    const bool refs = common || (present.contains("refs") && is_folder_at(folder, "refs"));
    if (!objects || !refs) return;
  }
  // A repository directory: it is the command's when a part git's test
  // needs is; then all it made of the layout goes, the rest stays.
  std::vector<std::string> made;
  bool needed = taken_before;
  for (const auto& name : present) {
    if (!Names::layout().contains(name) || !commands(folder, name, appeared.contains(name))) continue;
    made.push_back(name);
    needed = needed || std::find(kRequired.begin(), kRequired.end(), name) != kRequired.end();
  }
  if (!needed) return;
  layouts_.insert(path);
  for (const auto& name : made) take(folder, path, name, at_once);
}

bool RepositoryGuard::is_exempt(const fs::path& folder) const {
  return std::any_of(exempt_.begin(), exempt_.end(), [&](const fs::path& own) { return folder == own || below(folder, own); });
}

void RepositoryGuard::watch_tree(const fs::path& folder, std::size_t depth) {
  if (depth > kGuardedDepth || hidden_.contains(folder) || is_exempt(folder)) return;
  // The watch comes first, then the look: what is made in between is seen
  // by one or the other.
  const int descriptor = ::inotify_add_watch(inotify_.fd(), folder.c_str(), kArrivals);
  if (descriptor >= 0) watched_[descriptor] = folder;
  OwnedFd open = open_folder(folder, O_RDONLY);
  if (!open.is_open()) return;
  std::set<std::string> present;
  std::vector<std::string> folders;
  const auto& layout = Names::layout();
  (void)for_each_entry(open.fd(), [&](std::string_view name, unsigned char type) {
    const bool known = layout.contains(name) ||
                       std::find(protected_names_.begin(), protected_names_.end(), name) != protected_names_.end();
    if (known) present.emplace(name);
    if (type == DT_DIR || type == DT_UNKNOWN) folders.emplace_back(name);
  });
  const std::size_t before = taken_.size();
  look_over(open.fd(), folder, present, {}, true);
  std::set<fs::path> gone;
  for (std::size_t i = before; i < taken_.size(); ++i) gone.insert(taken_[i].path);
  for (const auto& name : folders) {
    if (name == ".git" || gone.contains(folder / name) || !is_folder_at(open.fd(), name)) continue;
    watch_tree(folder / name, depth + 1);
  }
}

std::size_t RepositoryGuard::take_arrivals() {
  if (!inotify_.is_open()) return 0;
  const std::size_t before = taken_.size();
  bool overflowed = false;
  std::map<fs::path, std::set<std::string>> arrived;
  std::vector<fs::path> new_folders;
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
      const auto folder = watched_.find(event->wd);
      if (folder == watched_.end()) continue;
      if (event->mask & IN_IGNORED) {
        watched_.erase(folder);
        continue;
      }
      if (event->len == 0) continue;
      const std::string name = event->name;
      if (hidden_.contains(folder->second / name)) continue;
      arrived[folder->second].insert(name);
      if (event->mask & IN_ISDIR) new_folders.push_back(folder->second / name);
    }
  }
  const auto& layout = Names::layout();
  for (const auto& [folder, names] : arrived) {
    // Only a name git reads can make a folder what git discovers; the
    // folders among the rest are watched below.
    const bool known = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      return layout.contains(name) ||
             std::find(protected_names_.begin(), protected_names_.end(), name) != protected_names_.end();
    });
    if (!known) continue;
    OwnedFd open = open_folder(folder, O_PATH);
    if (!open.is_open()) continue;
    std::set<std::string> present;
    for (const auto& name : protected_names_) {
      if (is_present_at(open.fd(), name)) present.insert(name);
    }
    for (const auto name : layout) {
      if (is_present_at(open.fd(), std::string(name))) present.emplace(name);
    }
    look_over(open.fd(), folder, present, names, true);
  }
  std::set<fs::path> gone;
  for (std::size_t i = before; i < taken_.size(); ++i) gone.insert(taken_[i].path);
  for (const auto& folder : new_folders) {
    if (folder.filename() == ".git" || gone.contains(folder)) continue;
    watch_tree(folder, depth_of(folder));
  }
  if (overflowed) {
    // The events are lost: every watched folder is looked over again, and
    // the folders made in them are watched.
    std::vector<fs::path> folders;
    for (const auto& [descriptor, folder] : watched_) folders.push_back(folder);
    for (const auto& folder : folders) watch_tree(folder, depth_of(folder));
  }
  return taken_.size() - before;
}

void RepositoryGuard::walk(const fs::path& root, bool at_once) {
  struct Level {
    OwnedFd fd;
    fs::path path;
    std::vector<std::string> folders;
    std::size_t next = 0;
  };
  const auto& layout = Names::layout();
  std::vector<Level> stack;
  const auto is_protected = [&](std::string_view name) {
    return std::find(protected_names_.begin(), protected_names_.end(), name) != protected_names_.end();
  };
  // Looks over a folder whose status changed during the command, and keeps
  // it for its sub-folders whether or not it changed.
  const auto enter = [&](OwnedFd fd, fs::path path) {
    struct stat status {};
    if (::fstat(fd.fd(), &status) != 0) return;
    const bool changed = at_or_after(status.st_ctim, mark_.began);
    std::set<std::string> present;
    std::vector<std::string> folders;
    const bool listed = for_each_entry(fd.fd(), [&](std::string_view name, unsigned char type) {
      if (is_protected(name) || layout.contains(name)) present.emplace(name);
      if (type == DT_DIR) {
        folders.emplace_back(name);
      } else if (type == DT_UNKNOWN && is_folder_at(fd.fd(), std::string(name))) {
        folders.emplace_back(name);
      }
    });
    if (!listed) not_looked_over_.push_back(path.string() + " could not be read: " + error_text(errno));
    if (changed && !present.empty()) {
      const std::size_t before = taken_.size();
      look_over(fd.fd(), path, present, {}, at_once);
      std::set<std::string> gone;
      for (std::size_t i = before; i < taken_.size(); ++i) gone.insert(taken_[i].path.filename());
      std::erase_if(folders, [&](const std::string& name) { return gone.contains(name); });
    }
    // A ".git" still here is not the command's: the user's repository is
    // the user's to write in.
    std::erase_if(folders, [&](const std::string& name) {
      return name == ".git" || hidden_.contains(path / name) || is_exempt(path / name);
    });
    stack.push_back({std::move(fd), std::move(path), std::move(folders)});
  };
  OwnedFd top = open_folder(root, O_RDONLY);
  if (!top.is_open()) {
    // A root the runner may pass but not read: its known names are looked
    // at one by one.
    const int error = errno;
    OwnedFd passable = open_folder(root, O_PATH);
    if (!passable.is_open()) {
      not_looked_over_.push_back(root.string() + " could not be opened: " + error_text(error));
      return;
    }
    std::set<std::string> present;
    for (const auto& name : protected_names_) {
      if (is_present_at(passable.fd(), name)) present.insert(name);
    }
    for (const auto name : layout) {
      if (is_present_at(passable.fd(), std::string(name))) present.emplace(name);
    }
    look_over(passable.fd(), root, present, {}, at_once);
    return;
  }
  enter(std::move(top), root);
  bool too_deep = false;
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.folders.size()) {
      stack.pop_back();
      continue;
    }
    const std::string& name = level.folders[level.next++];
    if (stack.size() > kGuardedDepth) {
      too_deep = true;
      continue;
    }
    OwnedFd child(::openat(level.fd.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child.is_open()) {
      if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
        not_looked_over_.push_back((level.path / name).string() + " could not be opened: " + error_text(errno));
      }
      continue;
    }
    fs::path path = level.path / name;
    enter(std::move(child), std::move(path));
  }
  if (too_deep) {
    not_looked_over_.push_back("the folders of " + root.string() + " more than " + std::to_string(kGuardedDepth) +
                               " levels deep");
  }
}

void RepositoryGuard::sweep(bool while_running) {
  (void)take_arrivals();
  // A root inside another is walked with it: each root looks for its own
  // ancestors among the roots, so that many roots cost each their share.
  std::unordered_set<std::string> all;
  for (const auto& root : roots_) all.insert(root.lexically_normal().native());
  for (const auto& root : roots_) {
    bool inside_another = false;
    for (fs::path above = root.lexically_normal(); !inside_another && above.has_relative_path();) {
      above = above.parent_path();
      inside_another = all.contains(above.native());
    }
    if (!inside_another) walk(root, while_running);
  }
}

void RepositoryGuard::remove_taken() {
  for (auto& entry : taken_) {
    const fs::path& at = entry.hidden.empty() ? entry.path : entry.hidden;
    OwnedFd parent = open_folder(at.parent_path(), O_PATH);
    if (!parent.is_open()) {
      entry.failure = at.parent_path().string() + ": " + error_text(errno);
      continue;
    }
    std::string failure;
    (void)in_writable_folder(parent.fd(), mark_.account, [&] {
      failure = remove_tree(parent.fd(), at.filename(), mark_.account, 0);
      // Tried once more with the folder that holds it writable.
      errno = EACCES;
      return failure.empty() ? 0 : -1;
    });
    entry.failure = failure;
  }
}

}  // namespace tarvo::platform
