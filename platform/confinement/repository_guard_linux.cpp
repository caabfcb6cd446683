// The repository guard on Linux: git's test for a repository directory in
// one place, the record of the roots before a command, inotify watches of
// their folders while it runs, and the walk after it that compares with the
// record, by descriptors that never follow a link.

#include "platform/confinement/repository_guard.hpp"

#include "common/crypto/system_random.hpp"
#include "common/text/hex.hpp"
#include "platform/confinement/git_head.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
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

// What git's test for a repository directory reads: HEAD, and objects and
// refs of its own or of the folder a commondir file names.
constexpr std::array<std::string_view, 4> kRequired = {"HEAD", "objects", "refs", "commondir"};
// The rest of a repository directory's layout: what changed of it goes with
// the required part (a config may name programs git runs).
constexpr std::array<std::string_view, 13> kLayoutRest = {
    "config", "config.worktree", "packed-refs", "hooks",   "info",    "logs",  "index",
    "description", "branches", "worktrees",   "modules", "shallow", "gitdir"};

// Names the guard gives what it takes: no name git reads as metadata.
constexpr std::string_view kHiddenPrefix = ".tarvo-removed-";

// A removal deeper than this is said to have failed: the entry stays under
// its hidden name.
constexpr std::size_t kRemovalDepth = 512;

// The most watches the guard holds for one command, and its share of the
// account's limit: the rest stays for the command and the account's other
// programs.
constexpr std::size_t kWatchBudget = 65536;
constexpr std::size_t kWatchShareOfLimit = 4;

constexpr std::string_view kNotCommandsAlone =
    "it holds what the command did not make alone during its run; nothing of it was removed";

bool at_or_after(const statx_timestamp& time, const timespec& mark) {
  return time.tv_sec > mark.tv_sec || (time.tv_sec == mark.tv_sec && time.tv_nsec >= mark.tv_nsec);
}
bool at_or_after(const timespec& time, const timespec& mark) {
  return time.tv_sec > mark.tv_sec || (time.tv_sec == mark.tv_sec && time.tv_nsec >= mark.tv_nsec);
}

bool is_required(std::string_view name) { return std::find(kRequired.begin(), kRequired.end(), name) != kRequired.end(); }

const std::unordered_set<std::string_view>& layout_names() {
  static const std::unordered_set<std::string_view> names = [] {
    std::unordered_set<std::string_view> all(kRequired.begin(), kRequired.end());
    all.insert(kLayoutRest.begin(), kLayoutRest.end());
    return all;
  }();
  return names;
}

// The same entry as recorded: a folder by its inode (its change time moves
// with every entry made in it, as a repository is used), anything else by
// its inode and change time too (written, chmod'ed, replaced).
bool same_entry(const EntryIdentity& a, const EntryIdentity& b) {
  if (a.device != b.device || a.inode != b.inode || (a.mode & S_IFMT) != (b.mode & S_IFMT)) return false;
  if (S_ISDIR(a.mode)) return true;
  return a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
}

bool same_at(const FolderState* before, const FolderState& now, const std::string& name) {
  if (before == nullptr) return !now.entries.contains(name);
  const auto was = before->entries.find(name);
  const auto is = now.entries.find(name);
  if (was == before->entries.end() || is == now.entries.end()) return was == before->entries.end() && is == now.entries.end();
  return same_entry(was->second, is->second);
}

bool required_changed(const FolderState* before, const FolderState& now) {
  return std::any_of(kRequired.begin(), kRequired.end(),
                     [&](std::string_view name) { return !same_at(before, now, std::string(name)); });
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

// The entries of `names` that are in `folder`, with their identities.
FolderState state_of(int folder, const std::set<std::string>& names) {
  FolderState state;
  for (const auto& name : names) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    state.entries.emplace(name, EntryIdentity{status.st_dev, status.st_ino, status.st_ctim, status.st_mode});
  }
  state.repository = passes_git_test(folder, state);
  return state;
}

// The names git or the guard reads among a folder's entries.
template <typename Known>
std::set<std::string> known_entries(int folder, Known&& known) {
  std::set<std::string> present;
  (void)for_each_entry(folder, [&](std::string_view name, unsigned char) {
    if (known(name)) present.emplace(name);
  });
  return present;
}

// HEAD as git's check of it reads it: a link into refs/, "ref:" and a name
// in refs/, or an object id. A link elsewhere, or a file the guard's account
// may not read, cannot be judged here and passes.
bool head_reads_as_a_reference(int folder, mode_t mode) {
  if (S_ISLNK(mode)) return true;
  if (S_ISDIR(mode)) return false;
  if (!S_ISREG(mode)) return true;
  OwnedFd head(::openat(folder, "HEAD", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!head.is_open()) return true;
  char buffer[kHeadPrefixBytes];
  ssize_t got = 0;
  do {
    got = ::read(head.fd(), buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return true;
  return head_text_reads_as_a_reference(std::string_view(buffer, static_cast<std::size_t>(got)));
}

// What access(X_OK) answers the user's git (root's too) for objects and
// refs: a folder, or anything else with an execute bit; a link passes
// wherever it leads.
bool enterable(const FolderState& state, std::string_view name) {
  const auto found = state.entries.find(name);
  if (found == state.entries.end()) return false;
  const mode_t mode = found->second.mode;
  return S_ISLNK(mode) || S_ISDIR(mode) || (mode & 0111) != 0;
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

// A folder's lexically normal text without a separator at its end, as
// the roots are looked up by.
std::string normal_text(const fs::path& folder) {
  std::string text = folder.lexically_normal().native();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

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

// Whether `name` in `parent` and everything below it is the command's
// alone: made by its account during its run (a second name of a file
// loses nothing when it goes, whoever made the file). Without a birth time
// nothing says so.
bool commands_alone(int parent, const std::string& name, const CommandMark& mark, std::size_t depth) {
  struct statx status {};
  if (::statx(parent, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_UID | STATX_BTIME | STATX_TYPE | STATX_NLINK,
              &status) != 0) {
    return errno == ENOENT;
  }
  const bool folder = S_ISDIR(status.stx_mode);
  if (!folder && status.stx_nlink > 1) return true;
  if (status.stx_uid != mark.account || (status.stx_mask & STATX_BTIME) == 0 ||
      !at_or_after(status.stx_btime, mark.began)) {
    return false;
  }
  if (!folder) return true;
  if (depth > kRemovalDepth) return false;
  (void)make_folder_ours(parent, name, mark.account);
  OwnedFd open(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!open.is_open()) return false;
  std::vector<std::string> names;
  if (!for_each_entry(open.fd(), [&](std::string_view entry, unsigned char) { names.emplace_back(entry); })) return false;
  return std::all_of(names.begin(), names.end(),
                     [&](const std::string& entry) { return commands_alone(open.fd(), entry, mark, depth + 1); });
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

std::size_t watch_budget() {
  std::size_t limit = 0;
  if (std::ifstream file("/proc/sys/fs/inotify/max_user_watches"); file) file >> limit;
  if (limit == 0) return kWatchBudget;
  return std::min(kWatchBudget, limit / kWatchShareOfLimit);
}

}  // namespace

bool passes_git_test(int folder, const FolderState& state) {
  const auto head = state.entries.find(std::string_view("HEAD"));
  if (head == state.entries.end() || !head_reads_as_a_reference(folder, head->second.mode)) return false;
  // A commondir file's content names where objects and refs are; whatever
  // it names may be reachable to the user's git.
  if (state.entries.contains(std::string_view("commondir"))) return true;
  return enterable(state, "objects") && enterable(state, "refs");
}

bool is_repository_directory(int folder) {
  std::set<std::string> names;
  for (const auto name : layout_names()) names.emplace(name);
  return state_of(folder, names).repository;
}

bool is_repository_layout_name(std::string_view name) { return layout_names().contains(name); }

CommandMark mark_command_start() {
  // The coarse clock is what file times are stamped from: an entry made
  // after this never carries an earlier time.
  CommandMark mark;
  ::clock_gettime(CLOCK_REALTIME_COARSE, &mark.began);
  mark.account = ::geteuid();
  return mark;
}

RepositoryGuard::RepositoryGuard(std::vector<fs::path> roots, std::vector<fs::path> exempt,
                                 std::vector<std::string> protected_names, CommandMark mark)
    : roots_(std::move(roots)), exempt_(std::move(exempt)), protected_names_(std::move(protected_names)), mark_(mark) {
  for (const auto& root : roots_) root_texts_.insert(normal_text(root));
  inotify_ = OwnedFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  watch_budget_ = watch_budget();
  if (!inotify_.is_open()) {
    const std::string reason = "inotify_init1: " + error_text(errno);
    for (const auto& root : roots_) {
      unwatched_.push_back({root, reason});
      roots_not_covered_.insert(root);
    }
  }
  for (const auto& root : roots_) {
    if (!roots_not_covered_.contains(root)) (void)watch(root, true);
  }
  for (const auto& root : outermost_roots()) walk(root, Pass::kRecord, false);
}

std::vector<fs::path> RepositoryGuard::outermost_roots() const {
  // A root inside another is walked with it: each root looks for its own
  // ancestors among the roots, so that many roots cost each their share.
  std::vector<fs::path> outermost;
  for (const auto& root : roots_) {
    bool inside_another = false;
    for (fs::path above = normal_text(root); !inside_another && above.has_relative_path();) {
      above = above.parent_path();
      inside_another = root_texts_.contains(above.native());
    }
    if (!inside_another) outermost.push_back(root);
  }
  return outermost;
}

std::set<std::string> RepositoryGuard::all_known_names() const {
  std::set<std::string> names(protected_names_.begin(), protected_names_.end());
  for (const auto name : layout_names()) names.emplace(name);
  return names;
}

bool RepositoryGuard::is_known(std::string_view name) const {
  return layout_names().contains(name) ||
         std::find(protected_names_.begin(), protected_names_.end(), name) != protected_names_.end();
}

std::vector<fs::path> RepositoryGuard::existing_metadata() const {
  std::vector<fs::path> paths;
  for (const auto& [folder, state] : record_) {
    for (const auto& name : protected_names_) {
      if (state.entries.contains(name)) paths.push_back(folder / name);
    }
    if (!state.repository || folder.filename() == ".git") continue;
    for (const auto& [name, identity] : state.entries) {
      if (layout_names().contains(name)) paths.push_back(folder / name);
    }
  }
  return paths;
}

// A watch of `folder` within the budget; the root it lies in is named as
// not covered when the budget or the kernel's limit is reached (a folder
// gone meanwhile only when it is a root).
bool RepositoryGuard::watch(const fs::path& folder, bool root) {
  if (!inotify_.is_open()) return false;
  const auto not_covered = [&](const std::string& reason) {
    if (root && roots_not_covered_.insert(folder).second) unwatched_.push_back({folder, reason});
    for (const auto& each : roots_) {
      if (below(folder, each) && roots_not_covered_.insert(each).second) unwatched_.push_back({folder, reason});
    }
    return false;
  };
  if (watched_.size() >= watch_budget_) {
    return not_covered("more than " + std::to_string(watch_budget_) + " folders, the most the guard watches");
  }
  const int descriptor = ::inotify_add_watch(inotify_.fd(), folder.c_str(), kArrivals);
  if (descriptor < 0) return !root && (errno == ENOENT || errno == ENOTDIR) ? false : not_covered(error_text(errno));
  watched_[descriptor] = folder;
  return true;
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

// Whether the ".git" folder `git` (unchanged itself) is a repository now by
// git's test and was not. One that was is the user's, read-only to the
// command: what changes in it (a HEAD a checkout rewrites) is the user's.
bool RepositoryGuard::changed_as_repository(int parent, const fs::path& git) const {
  OwnedFd open(::openat(parent, ".git", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!open.is_open()) return false;
  const FolderState now = state_of(open.fd(), known_entries(open.fd(), [&](std::string_view name) { return is_known(name); }));
  const auto found = record_.find(git);
  const FolderState* before = found == record_.end() ? nullptr : &found->second;
  return now.repository && (before == nullptr || !before->repository);
}

// The one rule, for one folder: what git would read there that is not as
// the record from before the command has it goes, whoever made it. The
// record stays as it was: what came to be during the command is judged
// against what was there before it, however many looks it took to come.
void RepositoryGuard::judge(int folder, const fs::path& path, const std::set<std::string>& present, bool at_once) {
  const FolderState now = state_of(folder, present);
  const auto found = record_.find(path);
  const FolderState* before = found == record_.end() ? nullptr : &found->second;
  for (const auto& name : protected_names_) {
    if (!now.entries.contains(name)) continue;
    const bool changed = !same_at(before, now, name);
    if (changed || (name == ".git" && S_ISDIR(now.entries.at(name).mode) && changed_as_repository(folder, path / name))) {
      take(folder, path, name, at_once);
    }
  }
  // A folder whose layout was taken before loses what the command goes on
  // making of it (a config written after HEAD went) without being whole; a
  // repository directory that was one before loses what is new in it or
  // replaced (a hooks folder added, a config swapped).
  const bool taken_before = layouts_.contains(path);
  const bool repository = now.repository && path.filename() != ".git";
  const bool newly = repository && (before == nullptr || !before->repository || required_changed(before, now));
  std::vector<std::string> changed;
  bool required = false;
  for (const auto& [name, identity] : now.entries) {
    if (!layout_names().contains(name) || same_at(before, now, name)) continue;
    changed.push_back(name);
    required = required || is_required(name);
  }
  if (taken_before || newly || (repository && !changed.empty())) {
    // A test that passes now with every required entry as recorded is one
    // the record could not judge the same way: the required entries go.
    if (newly && !required) {
      for (const auto name : kRequired) {
        if (now.entries.contains(name) && std::find(changed.begin(), changed.end(), name) == changed.end()) {
          changed.emplace_back(name);
        }
      }
    }
    if (newly) layouts_.insert(path);
    for (const auto& name : changed) take(folder, path, name, at_once);
  }
}

void RepositoryGuard::record_folder(int folder, const fs::path& path, const std::set<std::string>& present) {
  if (present.empty()) return;
  FolderState state = state_of(folder, present);
  if (state.entries.empty()) return;
  if (state.entries.contains(std::string_view(".git")) && S_ISDIR(state.entries.at(".git").mode)) {
    OwnedFd git(::openat(folder, ".git", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (git.is_open()) {
      FolderState inner = state_of(git.fd(), known_entries(git.fd(), [&](std::string_view name) { return is_known(name); }));
      if (!inner.entries.empty()) record_[path / ".git"] = std::move(inner);
    }
  }
  record_[path] = std::move(state);
}

bool RepositoryGuard::covers(const fs::path& folder) const {
  // Asked of every writable mount of a launch: the folder and its ancestors
  // are looked for among the roots, not each root tried in turn.
  const fs::path normal = normal_text(folder);
  if (is_exempt(normal)) return true;
  for (fs::path at = normal;; at = at.parent_path()) {
    if (root_texts_.contains(at.native())) return true;
    if (!at.has_relative_path()) return false;
  }
}

bool RepositoryGuard::is_exempt(const fs::path& folder) const {
  return std::any_of(exempt_.begin(), exempt_.end(), [&](const fs::path& own) { return folder == own || below(folder, own); });
}

void RepositoryGuard::watch_tree(const fs::path& folder, std::size_t depth) {
  if (depth > kGuardedDepth || hidden_.contains(folder) || is_exempt(folder)) return;
  // The watch comes first, then the look: what is made in between is seen
  // by one or the other.
  (void)watch(folder, false);
  OwnedFd open = open_folder(folder, O_RDONLY);
  if (!open.is_open()) return;
  std::set<std::string> present;
  std::vector<std::string> folders;
  (void)for_each_entry(open.fd(), [&](std::string_view name, unsigned char type) {
    if (is_known(name)) present.emplace(name);
    if (type == DT_DIR || type == DT_UNKNOWN) folders.emplace_back(name);
  });
  const std::size_t before = taken_.size();
  judge(open.fd(), folder, present, true);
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
  for (const auto& [folder, names] : arrived) {
    // Only a name git reads can make a folder what git discovers; the
    // folders among the rest are watched below.
    if (std::none_of(names.begin(), names.end(), [&](const std::string& name) { return is_known(name); })) continue;
    OwnedFd open = open_folder(folder, O_PATH);
    if (!open.is_open()) continue;
    judge(open.fd(), folder, all_known_names(), true);
  }
  std::set<fs::path> gone;
  for (std::size_t i = before; i < taken_.size(); ++i) gone.insert(taken_[i].path);
  for (const auto& folder : new_folders) {
    if (folder.filename() == ".git" || gone.contains(folder)) continue;
    watch_tree(folder, depth_of(folder));
  }
  if (overflowed) {
    // The events are lost: the roots are walked as at the end, while the
    // command runs.
    for (const auto& root : outermost_roots()) walk(root, Pass::kCompare, true);
  }
  return taken_.size() - before;
}

void RepositoryGuard::walk(const fs::path& root, Pass pass, bool at_once) {
  struct Level {
    OwnedFd fd;
    fs::path path;
    std::vector<std::string> folders;
    std::size_t next = 0;
  };
  std::vector<Level> stack;
  const auto known = [&](std::string_view name) { return is_known(name); };
  // Records a folder, or compares it with its record when its status
  // changed during the command or it held metadata before (a HEAD written
  // in place changes no folder's status), and keeps it for its sub-folders.
  const auto enter = [&](OwnedFd fd, fs::path path) {
    struct stat status {};
    if (::fstat(fd.fd(), &status) != 0) return;
    std::set<std::string> present;
    std::vector<std::string> folders;
    const bool listed = for_each_entry(fd.fd(), [&](std::string_view name, unsigned char type) {
      if (known(name)) present.emplace(name);
      if (type == DT_DIR) {
        folders.emplace_back(name);
      } else if (type == DT_UNKNOWN && is_folder_at(fd.fd(), std::string(name))) {
        folders.emplace_back(name);
      }
    });
    if (!listed) not_looked_over_.push_back(path.string() + " could not be read: " + error_text(errno));
    // The roots are watched already; a walk while the command runs watches
    // what it made that the watch missed.
    if (path != root && (pass == Pass::kRecord || at_once)) (void)watch(path, false);
    if (pass == Pass::kRecord) {
      record_folder(fd.fd(), path, present);
    } else if (at_or_after(status.st_ctim, mark_.began) || record_.contains(path) || !present.empty()) {
      const std::size_t before = taken_.size();
      judge(fd.fd(), path, present, at_once);
      std::set<std::string> gone;
      for (std::size_t i = before; i < taken_.size(); ++i) gone.insert(taken_[i].path.filename());
      std::erase_if(folders, [&](const std::string& name) { return gone.contains(name); });
    }
    // A ".git" folder is judged with the folder that holds it, and not
    // walked: what is below it is the repository's.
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
      if (pass == Pass::kCompare) not_looked_over_.push_back(root.string() + " could not be opened: " + error_text(error));
      return;
    }
    if (pass == Pass::kRecord) {
      record_folder(passable.fd(), root, all_known_names());
    } else {
      judge(passable.fd(), root, all_known_names(), at_once);
    }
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
      if (pass == Pass::kCompare && errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
        not_looked_over_.push_back((level.path / name).string() + " could not be opened: " + error_text(errno));
      }
      continue;
    }
    fs::path path = level.path / name;
    enter(std::move(child), std::move(path));
  }
  if (too_deep && pass == Pass::kCompare) {
    not_looked_over_.push_back("the folders of " + root.string() + " more than " + std::to_string(kGuardedDepth) +
                               " levels deep");
  }
}

void RepositoryGuard::sweep(bool while_running) {
  (void)take_arrivals();
  for (const auto& root : outermost_roots()) walk(root, Pass::kCompare, while_running);
}

void RepositoryGuard::remove_taken() {
  for (auto& entry : taken_) {
    if (!entry.kept_because.empty()) continue;
    const fs::path& at = entry.hidden.empty() ? entry.path : entry.hidden;
    OwnedFd parent = open_folder(at.parent_path(), O_PATH);
    if (!parent.is_open()) {
      entry.failure = at.parent_path().string() + ": " + error_text(errno);
      continue;
    }
    if (!mark_.account_only_commands || !commands_alone(parent.fd(), at.filename(), mark_, 0)) {
      // Where the rename failed, the failure stays and says git may read it.
      entry.kept_because = std::string(kNotCommandsAlone);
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
