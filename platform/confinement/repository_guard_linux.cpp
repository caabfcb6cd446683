// The repository guard on Linux: git's test for a repository directory in
// one place, the record of the roots before a command, inotify watches of
// their folders while it runs, and the walk after it that compares with the
// record, by descriptors that never follow a link.

#include "platform/confinement/repository_guard.hpp"

#include "common/config_env.hpp"
#include "common/crypto/system_random.hpp"
#include "common/text/hex.hpp"
#include "platform/confinement/git_head.hpp"
#include "platform/confinement/guard_folders.hpp"

#include <algorithm>
#include <array>
#include <charconv>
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
using namespace guard_folders;

namespace {

// What git's test for a repository directory reads: HEAD, and objects and
// refs of its own or of the folder a commondir file names.
constexpr std::array<std::string_view, 4> kRequired = {"HEAD", "objects", "refs", "commondir"};
// The rest of a repository directory's layout: what changed of it goes with
// the required part (a config may name programs git runs).
constexpr std::array<std::string_view, 16> kLayoutRest = {
    "config",   "config.worktree", "packed-refs", "hooks",        "info",         "logs",
    "index",    "description",     "branches",    "worktrees",    "modules",      "shallow",
    "gitdir",   "rebase-merge",    "rebase-apply", "sequencer"};
// What a commit writes in a repository directory: the user's repository
// stays one as these change, and a command may write them there (a git dir
// not named ".git", which is not bound read-only whole). The rest of the
// layout (its config, hooks, the state a rebase or a sequence of picks
// runs from) is what git reads as instructions.
constexpr std::array<std::string_view, 7> kRepositoryData = {"HEAD",  "objects", "refs",   "index",
                                                             "logs",  "packed-refs", "shallow"};

// How many levels of a walk keep their folder open: a level above them is
// opened again through ".." of the one below it, and known for the same
// folder by its identity. A walk holds that many descriptors at any depth.
constexpr std::size_t kOpenLevels = 64;

// Names the guard gives what it takes: no name git reads as metadata.
constexpr std::string_view kHiddenPrefix = ".tarvo-removed-";

// The most watches the guard holds for one command's roots (and between
// commands, in a kept look), and its share of the account's limit: the
// rest stays for the command, the looks kept for other roots and the
// account's other programs.
constexpr std::size_t kWatchBudget = 65536;
constexpr std::size_t kWatchShareOfLimit = 4;

constexpr std::string_view kAccountRunsMore =
    "it was made during the command on an account that runs more than commands; nothing of it was removed";
constexpr std::string_view kNotCommandsAlone =
    "it holds what the command did not make alone during its run; nothing of it was removed";

bool is_required(std::string_view name) { return std::find(kRequired.begin(), kRequired.end(), name) != kRequired.end(); }
bool is_data(std::string_view name) {
  return std::find(kRepositoryData.begin(), kRepositoryData.end(), name) != kRepositoryData.end();
}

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

bool below(const fs::path& path, const fs::path& folder) {
  const auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

std::size_t watch_budget() {
#ifdef TARVO_BUILT_FOR_TESTS
  // Tests give the guard a small share, to reach the folders past it.
  if (const auto share = common::ConfigEnv::instance().get(kTestWatchShareVariable)) {
    std::size_t watches = 0;
    const auto [end, error] = std::from_chars(share->data(), share->data() + share->size(), watches);
    if (error == std::errc() && end == share->data() + share->size() && !share->empty()) return watches;
  }
#endif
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
  set_up();
  look_fresh();
}

RepositoryGuard::RepositoryGuard(std::vector<fs::path> roots, std::vector<fs::path> exempt,
                                 std::vector<std::string> protected_names, CommandMark mark, KeptLook kept)
    : roots_(std::move(roots)), exempt_(std::move(exempt)), protected_names_(std::move(protected_names)), mark_(mark) {
  set_up();
  resumed_ = resume(std::move(kept));
  if (!resumed_) look_fresh();
}

void RepositoryGuard::set_up() {
  for (const auto& root : roots_) root_texts_.insert(normal_text(root));
  for (const auto& own : exempt_) {
    exempt_texts_.insert(normal_text(own));
    longest_exempt_ = std::max(longest_exempt_, normal_text(own).size());
  }
  watch_budget_ = watch_budget();
  mounts_ = mounts_in_roots();
}

void RepositoryGuard::look_fresh() {
  inotify_ = OwnedFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (inotify_.is_open()) ready_on(inotify_.fd());
  if (!inotify_.is_open()) {
    const std::string reason = "inotify_init1: " + error_text(errno);
    for (const auto& root : roots_) {
      unwatched_.push_back({root, reason});
      roots_not_covered_.insert(root);
    }
  }
  for (const auto& root : roots_) {
    if (!roots_not_covered_.contains(root)) watch_root(root);
  }
  for (const auto& root : outermost_roots()) walk(root, -1, Pass::kRecord, false);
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
  for (const auto& [text, state] : record_) {
    const fs::path folder = text;
    for (const auto& name : protected_names_) {
      if (state.entries.contains(name)) paths.push_back(folder / name);
    }
    if (!state.repository || folder.filename() == ".git") continue;
    for (const auto& [name, identity] : state.entries) {
      if (layout_names().contains(name) && !is_data(name)) paths.push_back(folder / name);
    }
  }
  for (const auto& named : config_named()) paths.push_back(named.path);
  return paths;
}

// A watch of the root `root` within the budget; it is named as not
// covered when the budget or the kernel's limit is reached.
void RepositoryGuard::watch_root(const fs::path& root) {
  if (!inotify_.is_open()) return;
  OwnedFd open = open_folder(root, O_PATH);
  struct stat status {};
  if (!open.is_open() || ::fstat(open.fd(), &status) != 0) {
    not_covered(root, error_text(errno));
    return;
  }
  (void)watch_at(open.fd(), status, -1, normal_text(root));
}

void RepositoryGuard::not_covered(const fs::path& folder, const std::string& reason) {
  if (root_texts_.contains(normal_text(folder)) && roots_not_covered_.insert(folder).second) {
    unwatched_.push_back({folder, reason});
  }
  if (roots_not_covered_.size() == roots_.size()) return;
  for (const auto& each : roots_) {
    if (below(folder, each) && roots_not_covered_.insert(each).second) unwatched_.push_back({folder, reason});
  }
}

// A watch of the folder open at `folder` (of identity `status`), named
// `name` in the folder the watch `parent` is of (-1: a root, by its whole
// path), within the budget. A folder watched before, at another name, keeps
// its watch under its new one.
bool RepositoryGuard::watch_at(int folder, const struct stat& status, int parent, const std::string& name) {
  if (!inotify_.is_open()) return false;
  if (const int known = watched_.watch_of(status.st_dev, status.st_ino); known != -1) {
    // A root stays known by its own path.
    if (watched_.find(known)->parent != -1) watched_.rename(known, parent, name);
    return true;
  }
  const auto path = [&] { return parent == -1 ? fs::path(name) : watched_path(parent) / name; };
  // Past the watch's share (or the user's limit, reached by other
  // programs) the folder is marked instead.
  if (watched_.size() - mark_keys_.size() >= watch_budget_) {
    std::string reason =
        "more than " + std::to_string(watch_budget_ + marks_budget()) + " folders, the most the guard watches";
    if (mark_at(folder, status, parent, name, reason)) return true;
    not_covered(path(), reason);
    return false;
  }
  // The folder as it was opened, never a link a name now leads to.
  const std::string self = "/proc/self/fd/" + std::to_string(folder);
  const int descriptor = ::inotify_add_watch(inotify_.fd(), self.c_str(), kWatchedEvents);
  if (descriptor < 0) {
    std::string reason = error_text(errno);
    if (errno == ENOSPC && mark_at(folder, status, parent, name, reason)) return true;
    not_covered(path(), reason);
    return false;
  }
  // A number the kernel gives again is no longer the folder it was.
  watched_.erase(descriptor);
  (void)watched_.add(descriptor, {parent, name, status.st_dev, status.st_ino});
  if (parent == -1) root_watches_[name] = descriptor;
  return true;
}

int RepositoryGuard::root_watch(const fs::path& root, const struct stat& status) const {
  const auto found = root_watches_.find(normal_text(root));
  if (found == root_watches_.end()) return -1;
  const WatchedFolder* watched = watched_.find(found->second);
  const bool same = watched != nullptr && watched->parent == -1 && watched->name == found->first &&
                    watched->device == status.st_dev && watched->inode == status.st_ino;
  return same ? found->second : -1;
}

fs::path RepositoryGuard::watched_path(int watch) const {
  std::vector<const std::string*> names;
  for (const WatchedFolder* at = watched_.find(watch); at != nullptr; at = watched_.find(at->parent)) {
    names.push_back(&at->name);
    if (at->parent == -1) break;
  }
  std::string text;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!text.empty() && text.back() != '/') text += '/';
    text += **name;
  }
  return text;
}

// Whether `name` in `folder` is the user's own work during the command: an
// entry no sandbox account owns, born after the command began, which no
// command could have made (a command's account owns what it makes, and a
// rename keeps an entry's birth). Only a sandbox account's command can
// tell: on the user's own account every entry is the same account's.
bool RepositoryGuard::users_own(int folder, const std::string& name) const {
  if (!mark_.account_only_commands) return false;
  struct statx status {};
  if (::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_UID | STATX_BTIME, &status) != 0 ||
      (status.stx_mask & STATX_BTIME) == 0) {
    return false;
  }
  const uid_t owner = status.stx_uid;
  if (owner == mark_.account || std::find(mark_.sandbox_accounts.begin(), mark_.sandbox_accounts.end(), owner) !=
                                    mark_.sandbox_accounts.end()) {
    return false;
  }
  return status.stx_btime.tv_sec > mark_.began.tv_sec ||
         (status.stx_btime.tv_sec == mark_.began.tv_sec && status.stx_btime.tv_nsec >= mark_.began.tv_nsec);
}

bool RepositoryGuard::take(int folder, const fs::path& path, const std::string& name, bool at_once) {
  if (users_own(folder, name)) {
    // Not the command's: it is neither ended for it nor is anything taken.
    users_made_.insert(path / name);
    return false;
  }
  TakenEntry entry;
  entry.path = path / name;
  entry.seen_at_once = at_once;
  const std::string hidden = hidden_name();
  const int moved = in_writable_folder(folder, mark_.account, [&] {
    return ::renameat2(folder, name.c_str(), folder, hidden.c_str(), RENAME_NOREPLACE);
  });
  if (moved == 0) {
    entry.hidden = path / hidden;
    hidden_.insert(entry.hidden.native());
  } else {
    entry.failure = error_text(errno);
  }
  taken_.push_back(std::move(entry));
  return true;
}

// The record of the folder open at `folder`, at `path` now: found by its
// path, or else by its identity where a command renamed a folder of the
// user's (what it holds is the user's as it was).
const FolderState* RepositoryGuard::recorded(int folder, const fs::path& path) const {
  if (const auto found = record_.find(path.native()); found != record_.end()) return &found->second;
  struct stat status {};
  if (::fstat(folder, &status) != 0) return nullptr;
  const auto was = recorded_folders_.find({status.st_dev, status.st_ino});
  if (was == recorded_folders_.end()) return nullptr;
  const auto found = record_.find(was->second);
  return found == record_.end() ? nullptr : &found->second;
}

// Whether the ".git" folder `git` (unchanged itself) is a repository now by
// git's test and was not. One that was is the user's, read-only to the
// command: what changes in it (a HEAD a checkout rewrites) is the user's.
bool RepositoryGuard::changed_as_repository(int parent, const fs::path& git) const {
  OwnedFd open(::openat(parent, ".git", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!open.is_open()) return false;
  const FolderState now = state_of(open.fd(), known_entries(open.fd(), [&](std::string_view name) { return is_known(name); }));
  const FolderState* before = recorded(open.fd(), git);
  return now.repository && (before == nullptr || !before->repository);
}

// The one rule, for one folder: what git would read there that is not as
// the record from before the command has it goes, whoever made it. The
// record stays as it was: what came to be during the command is judged
// against what was there before it, however many looks it took to come.
void RepositoryGuard::judge(int folder, const fs::path& path, const std::set<std::string>& present, bool at_once) {
  judged_.insert(path.native());
  const FolderState now = state_of(folder, present);
  const FolderState* before = recorded(folder, path);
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
  const bool taken_before = layouts_.contains(path.native());
  const bool repository = now.repository && path.filename() != ".git";
  const bool newly = repository && (before == nullptr || !before->repository);
  std::vector<std::string> changed;
  bool required = false;
  // A repository of the user's that stays one keeps what a commit writes.
  const bool was_repository = before != nullptr && before->repository && !taken_before;
  for (const auto& [name, identity] : now.entries) {
    if (!layout_names().contains(name) || same_at(before, now, name)) continue;
    if (was_repository && repository && is_data(name)) continue;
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
    if (newly) layouts_.insert(path.native());
    // What names programs goes first: a git that found the folder a
    // repository a moment before finds no configuration to run.
    std::stable_partition(changed.begin(), changed.end(), [](const std::string& name) { return !is_required(name); });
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
      const bool configured = inner.entries.contains(std::string_view("config"));
      if (!inner.entries.empty()) {
        note_identity(git.fd(), path / ".git");
        record_[(path / ".git").native()] = std::move(inner);
      }
      if (configured) note_config(git.fd(), "config", path / ".git", path, 0);
    }
  }
  if (state.repository && path.filename() != ".git" && state.entries.contains(std::string_view("config"))) {
    note_config(folder, "config", path, path, 0);
  }
  note_identity(folder, path);
  record_[path.native()] = std::move(state);
}

void RepositoryGuard::note_identity(int folder, const fs::path& path) {
  struct stat status {};
  if (::fstat(folder, &status) == 0) recorded_folders_[{status.st_dev, status.st_ino}] = path.native();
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

bool RepositoryGuard::is_hidden(const std::string& folder, std::string_view name) const {
  if (!name.starts_with(kHiddenPrefix)) return false;
  std::string path = folder;
  if (path.back() != '/') path += '/';
  path += name;
  return hidden_.contains(path);
}

// Reads what the watch has queued, without waiting: each folder where a
// name git reads (or one a config names) was made, moved in, written or
// given another mode is judged at once; the folders that came to be are
// kept for take_arrivals to walk. Events lost to a full queue are noted.
void RepositoryGuard::judge_queued() {
  std::map<int, std::set<std::string>> changed;
  const auto take_event = [&](int watch, std::uint32_t mask, const std::string& name) {
    if (!watched_.contains(watch)) return;
    if (mask & IN_IGNORED) {
      watched_.erase(watch);
      return;
    }
    if (name.empty()) return;
    changed[watch].insert(name);
    // A folder that arrived is watched with all below it; one whose mode
    // changed, when it could not be watched before (made unreadable, then
    // opened again).
    if ((mask & IN_ISDIR) && ((mask & kArrivals) || (mask & IN_ATTRIB))) {
      pending_folders_.push_back({watch, name, (mask & IN_MOVED_TO) != 0});
    }
  };
  alignas(inotify_event) char buffer[16 * 1024];
  while (true) {
    const ssize_t got = ::read(inotify_.fd(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        events_lost_ = true;
        continue;
      }
      if (event->len == 0 && (event->mask & IN_IGNORED) == 0) continue;
      take_event(event->wd, event->mask, event->len == 0 ? std::string() : std::string(event->name));
    }
  }
  if (!read_marked(take_event)) events_lost_ = true;
  for (const auto& [watch, names] : changed) {
    if (!named_.empty()) take_named(watched_path(watch), names, true);
    // Only a name git reads can make a folder what git discovers; the
    // folders among the rest are watched by their walk.
    if (std::none_of(names.begin(), names.end(), [&](const std::string& name) { return is_known(name); })) continue;
    const fs::path folder = watched_path(watch);
    OwnedFd open = open_folder(folder, O_PATH);
    if (!open.is_open()) continue;
    judge(open.fd(), folder, all_known_names(), true);
  }
}

std::size_t RepositoryGuard::take_arrivals() {
  if (!inotify_.is_open()) return 0;
  const std::size_t before = taken_.size();
  judge_queued();
  while (!pending_folders_.empty()) {
    const PendingFolder next = std::move(pending_folders_.front());
    pending_folders_.pop_front();
    if (!watched_.contains(next.watch)) continue;
    const fs::path parent = watched_path(next.watch);
    const fs::path folder = parent / next.name;
    const bool gone = std::any_of(taken_.begin() + static_cast<std::ptrdiff_t>(before), taken_.end(),
                                  [&](const TakenEntry& entry) { return entry.path == folder; });
    if (next.name == ".git" || gone || is_hidden(parent.native(), next.name)) continue;
    // One made here that a walk watched already (watched before it was
    // listed) was looked over then.
    if (!next.moved && is_watched(parent, next.name)) continue;
    walk(folder, next.watch, Pass::kArrived, true);
  }
  if (events_lost_) {
    // The events are lost: the roots are walked as at the end, while the
    // command runs.
    events_lost_ = false;
    for (const auto& root : outermost_roots()) walk(root, -1, Pass::kCompare, true);
    take_named_anywhere(true);
  }
  return taken_.size() - before;
}

bool RepositoryGuard::is_watched(const fs::path& parent, const std::string& name) const {
  OwnedFd open = open_folder(parent, O_PATH);
  struct stat status {};
  return open.is_open() && ::fstatat(open.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         watched_.watch_of(status.st_dev, status.st_ino) != -1;
}

// Every folder below `top` at any depth, by descriptors that never follow a
// link, without recursion: a level keeps its folder open while it is one of
// the last kOpenLevels, and is opened again by ".." of the one below it
// (the same folder by its identity, else by its path) once the walk is back.
void RepositoryGuard::walk(const fs::path& top, int top_parent, Pass pass, bool at_once) {
  struct Level {
    OwnedFd fd;
    dev_t device = 0;
    ino_t inode = 0;
    int watch = -1;
    // Of the path text, at this level's folder.
    std::size_t length = 0;
    std::vector<std::string> folders;
    std::size_t next = 0;
  };
  std::vector<Level> stack;
  std::string path = normal_text(top);
  const bool arrived = pass == Pass::kArrived;
  const bool watches = pass == Pass::kRecord || at_once;
  const auto known = [&](std::string_view name) { return is_known(name); };
  // Watches the folder open at `fd` (first: what is made after the look is
  // seen by the watch), records it or compares it with its record where it
  // holds a name git reads, and keeps it for its sub-folders.
  const auto enter = [&](OwnedFd fd, int parent, const std::string& name) {
    struct stat status {};
    if (::fstat(fd.fd(), &status) != 0) return;
    if (path.size() <= longest_exempt_ && exempt_texts_.contains(path)) return;
    int watch = -1;
    if (watches && watch_at(fd.fd(), status, parent, name)) watch = watched_.watch_of(status.st_dev, status.st_ino);
    std::set<std::string> present;
    std::vector<std::string> folders;
    const bool listed = for_each_entry(fd.fd(), [&](std::string_view entry, unsigned char type) {
      if (known(entry)) present.emplace(entry);
      if (type == DT_DIR || (type == DT_UNKNOWN && is_folder_at(fd.fd(), std::string(entry)))) folders.emplace_back(entry);
    });
    if (!listed && pass != Pass::kRecord) not_looked_over_.push_back(path + " could not be read: " + error_text(errno));
    if (!listed && pass == Pass::kRecord) record_incomplete_ = true;
    if (!present.empty()) {
      const fs::path folder = path;
      if (pass == Pass::kRecord) {
        record_folder(fd.fd(), folder, present);
      } else {
        const std::size_t before = taken_.size();
        judge(fd.fd(), folder, present, at_once);
        std::set<std::string> gone;
        for (std::size_t i = before; i < taken_.size(); ++i) gone.insert(taken_[i].path.filename());
        std::erase_if(folders, [&](const std::string& entry) { return gone.contains(entry); });
      }
    }
    // A ".git" folder is judged with the folder that holds it, and not
    // walked: what is below it is the repository's.
    std::erase_if(folders, [&](const std::string& entry) { return entry == ".git" || is_hidden(path, entry); });
    stack.push_back({std::move(fd), status.st_dev, status.st_ino, watch, path.size(), std::move(folders)});
    if (stack.size() > kOpenLevels) stack[stack.size() - 1 - kOpenLevels].fd.reset();
  };
  // A folder the command made without its owner's right to read it gets
  // that right back, so that what it holds is looked over: git needs no
  // right to list a folder to find a repository in it. One of anyone
  // else's, or older than the command, is left as it is.
  const auto opened_as_ours = [&](int parent, const std::string& name) {
    struct statx status {};
    if (pass == Pass::kRecord || errno != EACCES ||
        ::statx(parent, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_UID | STATX_BTIME, &status) != 0 ||
        status.stx_uid != mark_.account || (status.stx_mask & STATX_BTIME) == 0 ||
        status.stx_btime.tv_sec < mark_.began.tv_sec ||
        (status.stx_btime.tv_sec == mark_.began.tv_sec && status.stx_btime.tv_nsec < mark_.began.tv_nsec) ||
        !make_folder_ours(parent, name, mark_.account)) {
      errno = EACCES;
      return OwnedFd();
    }
    return OwnedFd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  };
  OwnedFd first = open_folder(top, O_RDONLY);
  if (!first.is_open() && errno == EACCES && top.has_parent_path()) {
    if (OwnedFd parent = open_folder(top.parent_path(), O_PATH); parent.is_open()) {
      first = opened_as_ours(parent.fd(), top.filename().string());
      if (!first.is_open()) note_unmarked(top_parent, parent.fd(), top.filename().string());
      errno = EACCES;
    }
  }
  if (!first.is_open()) {
    const int error = errno;
    if (arrived) {
      // Looked over once it can be opened: its new mode is an event.
      if (error != ENOENT && error != ENOTDIR && error != ELOOP) {
        not_looked_over_.push_back(path + " could not be opened: " + error_text(error));
      }
      return;
    }
    if (pass == Pass::kRecord) record_incomplete_ = true;
    // A root the runner may pass but not read: its known names are looked
    // at one by one.
    OwnedFd passable = open_folder(top, O_PATH);
    if (!passable.is_open()) {
      if (pass == Pass::kCompare) not_looked_over_.push_back(path + " could not be opened: " + error_text(error));
      return;
    }
    if (pass == Pass::kRecord) {
      record_folder(passable.fd(), top, all_known_names());
    } else {
      judge(passable.fd(), top, all_known_names(), at_once);
    }
    return;
  }
  enter(std::move(first), top_parent, top_parent == -1 ? path : top.filename().string());
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.folders.size()) {
      const Level done = std::move(stack.back());
      stack.pop_back();
      if (stack.empty()) break;
      path.resize(stack.back().length);
      if (!stack.back().fd.is_open() && !reopen(done.fd.fd(), stack.back().device, stack.back().inode, path,
                                                 stack.back().fd)) {
        if (pass == Pass::kRecord) record_incomplete_ = true;
        not_looked_over_.push_back(path + " moved while its folders were looked over");
        stack.back().next = stack.back().folders.size();
      }
      continue;
    }
    const std::string& name = level.folders[level.next++];
    OwnedFd child(::openat(level.fd.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child.is_open() && errno == EACCES) child = opened_as_ours(level.fd.fd(), name);
    if (!child.is_open()) {
      if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
        const int error = errno;
        note_unmarked(level.watch, level.fd.fd(), name);
        errno = error;
        if (pass == Pass::kRecord) record_incomplete_ = true;
        if (pass != Pass::kRecord) not_looked_over_.push_back(path + "/" + name + " could not be opened: " + error_text(errno));
      }
      continue;
    }
    // A walk while the command runs does not hold back what the watch saw
    // meanwhile (a repository renamed in while a new tree is looked over).
    if (at_once) judge_queued();
    const int parent = level.watch;
    const std::size_t length = level.length;
    const std::string entry = name;
    if (path.back() != '/') path += '/';
    path += entry;
    const std::size_t depth = stack.size();
    enter(std::move(child), parent, entry);
    // A folder that could not be entered leaves the path as it was.
    if (stack.size() == depth) path.resize(length);
  }
}

// The folder of identity (`device`, `inode`) that holds the one open at
// `below`, or else the one at `path`, into `into`: false when neither is
// that folder any more.
bool RepositoryGuard::reopen(int below, dev_t device, ino_t inode, const std::string& path, OwnedFd& into) {
  const auto same = [&](const OwnedFd& open) {
    struct stat status {};
    return open.is_open() && ::fstat(open.fd(), &status) == 0 && status.st_dev == device && status.st_ino == inode;
  };
  OwnedFd up(::openat(below, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!same(up)) up = open_folder(path, O_RDONLY);
  if (!same(up)) return false;
  into = std::move(up);
  return true;
}

void RepositoryGuard::sweep(bool while_running) {
  (void)take_arrivals();
  // A file system mounted in a root (or one gone) reached no watch.
  const bool same_mounts = mounts_in_roots() == mounts_;
  for (const auto& root : outermost_roots()) {
    if (!same_mounts || !look_at_changed(root, while_running)) walk(root, -1, Pass::kCompare, while_running);
  }
  take_named_anywhere(while_running);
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
    const bool made_during = commands_alone(parent.fd(), at.filename(), mark_, 0);
    if (!mark_.account_only_commands || !made_during) {
      // Where the rename failed, the failure stays and says git may read it.
      entry.kept_because = std::string(made_during ? kAccountRunsMore : kNotCommandsAlone);
      entry.made_during_command = made_during;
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
