/*
 * Keeps a principal's deny-read entries matching the paths it asks for, and records on disk where
 * they are. sync_deny_read_state runs the cycle: read the record, add entries for the paths wanted
 * now, take back those that only the record still names, then write the new record. Without the
 * record a later run could not tell which entries to take back. One file holds the lists of all
 * principals, so an update has to carry the others through.
 */
#include "shell-runtime/setup/grants/deny_read_state.hpp"

#include "common/files/atomic_file.hpp"
#include "common/files/regular_file.hpp"
#include "common/os_error.hpp"
#include "platform/files/paths.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kStateLimit = 16 << 20;

// Comparison key of a recorded path: trailing separators do not matter.
std::string path_key(const std::string& path) {
  std::string key = path;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// The first spelling of a path wins and the order is kept; "/a" and "/a/" count as one.
void append_once(std::vector<std::string>& list, std::set<std::string>& keys, const std::string& path) {
  if (keys.insert(path_key(path)).second) list.push_back(path);
}

// A missing file passes. lstat looks at the name itself, so a link is turned down rather than
// followed; a second hard link is turned down because the same file could be changed under another
// name.
tl::expected<void, std::string> check_state_file(const fs::path& file) {
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0) {
    if (errno == ENOENT) return {};
    return tl::unexpected(common::os_error_text(errno));
  }
  if (S_ISLNK(status.st_mode)) return tl::unexpected(std::string("state file is a reparse point"));
  if (status.st_nlink != 1) return tl::unexpected(std::string("state file has multiple links"));
  return {};
}

bool within_sandbox_folders(const fs::path& home, const std::string& path) {
  const fs::path normal = platform::normalize_path_lexically(path);
  for (const char* folder : {".sandbox", ".sandbox-secrets", ".sandbox-bin"}) {
    if (platform::path_is_within(normal, platform::normalize_path_lexically(home / folder))) return true;
  }
  return false;
}

// The lock sits on a file beside the state file, because the state file is replaced on writing and
// a lock on it would stay with the old one. The .lock file is left in place.
class StateLock {
 public:
  explicit StateLock(const fs::path& file) {
    fd_ = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~StateLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

// Lists each path as given and, where it resolves, in canonical form: a link /home/u/d to /data/d
// yields both. A missing path is kept as given; other failures to resolve end the plan. Nothing on
// disk is changed here.
tl::expected<std::vector<std::string>, std::string> plan_deny_read_targets(const std::vector<std::string>& paths) {
  std::vector<std::string> targets;
  std::set<std::string> keys;
  for (const auto& path : paths) {
    append_once(targets, keys, path);
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    if (!error) {
      append_once(targets, keys, canonical.string());
    } else if (error != std::errc::no_such_file_or_directory) {
      return tl::unexpected("canonicalize deny-read path " + path + ": " + common::os_error_text(error.value()));
    }
  }
  // Checked over the finished list, so a link that resolves to / is refused too.
  for (const auto& target : targets) {
    const fs::path normal = platform::normalize_path_lexically(target);
    if (platform::is_absolute_path(normal) && normal == normal.root_path()) {
      return tl::unexpected("refusing to apply a deny-read ACE to filesystem root " + target);
    }
  }
  return targets;
}

tl::expected<std::vector<std::string>, std::string> apply_deny_read_entries(const std::vector<std::string>& paths,
                                                                            const std::string& sid,
                                                                            platform::PathAccess& access) {
  auto targets = plan_deny_read_targets(paths);
  if (!targets) return tl::unexpected(targets.error());
  std::vector<std::string> applied;
  std::set<std::string> keys;
  std::vector<std::string> added;
  // Takes back only what this call added; entries found already in place are not in added.
  const auto roll_back = [&] {
    for (const auto& path : added) (void)access.revoke_sid_aces(path, sid);
  };
  for (const auto& target : *targets) {
    // Nothing is made on the user's disk for a path that is not there: the
    // sandbox's own view masks it should it appear while a command runs.
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0 && errno == ENOENT) continue;
    auto denied = access.add_deny_ace(target, sid, platform::kDenyReadMask);
    if (!denied) {
      roll_back();
      return tl::unexpected("apply deny-read ACE to " + target + ": " + denied.error());
    }
    if (*denied) added.push_back(target);
    // Listed even if the entry was there already, while paths that do not exist stay out of the
    // result.
    append_once(applied, keys, target);
  }
  return applied;
}

tl::expected<DenyReadState, std::string> read_deny_read_state(const fs::path& file) {
  const std::string failure = "read deny-read ACL state " + file.string() + ": ";
  if (auto checked = check_state_file(file); !checked) return tl::unexpected(failure + checked.error());
  auto text = common::read_regular_file(file, kStateLimit);
  if (!text) {
    if (text.error().missing()) return DenyReadState{};
    return tl::unexpected(failure + text.error().message);
  }
  json document = json::parse(*text, nullptr, false);
  // A one-element list is accepted too: [{"p": ["/a"]}] is read as {"principals": {"p": ["/a"]}}.
  if (document.is_array() && document.size() == 1) document = json{{"principals", document[0]}};
  if (document.is_discarded() || !document.is_object()) return tl::unexpected(failure + "not a JSON object");
  const auto found = document.find("principals");
  if (found == document.end()) return tl::unexpected(failure + "missing field `principals`");
  if (!found->is_object()) return tl::unexpected(failure + "principals is not an object");
  DenyReadState state;
  for (const auto& [key, list] : found->items()) {
    if (!list.is_array()) return tl::unexpected(failure + "principals." + key + " is not a list");
    for (const auto& path : list) {
      if (!path.is_string()) return tl::unexpected(failure + "principals." + key + " holds a non-string");
      // The key comes into being with its first path, so an empty list leaves no entry in the
      // state.
      state.principals[key].push_back(path.get<std::string>());
    }
  }
  return state;
}

// Empty lists are left out and the JSON object sorts its keys, so equal states give equal text;
// the byte comparison in sync_deny_read_state counts on that.
std::string serialize_deny_read_state(const DenyReadState& state) {
  json principals = json::object();
  for (const auto& [key, list] : state.principals) {
    if (!list.empty()) principals[key] = list;
  }
  return json{{"principals", principals}}.dump(2);
}

tl::expected<std::vector<std::string>, std::string> sync_deny_read_state(const fs::path& home,
                                                                         const std::string& principal,
                                                                         const std::vector<std::string>& paths,
                                                                         const std::string& sid,
                                                                         platform::PathAccess& access) {
  const fs::path file = home / ".sandbox" / kDenyReadStateFile;
  std::error_code ignored;
  fs::create_directories(file.parent_path(), ignored);
  // Taken before the read and kept until return: two runs that read the same old file could
  // otherwise each write back a record without the other's change.
  const StateLock lock(file);
  if (!lock.held()) return tl::unexpected("read deny-read ACL state " + file.string() + ": " + common::os_error_text(errno));
  auto state = read_deny_read_state(file);
  if (!state) return tl::unexpected(state.error());
  const std::vector<std::string> previous = state->principals[principal];
  // New entries go on before old ones come off, so a path in both lists stays denied throughout.
  // On failure the record is left as it was.
  auto applied = apply_deny_read_entries(paths, sid, access);
  if (!applied) return tl::unexpected(applied.error());
  std::set<std::string> kept;
  for (const auto& path : *applied) kept.insert(path_key(path));
  for (const auto& path : previous) {
    // With /a and /b recorded and /b and /c applied now, only /a is revoked. Recorded paths in the
    // sandbox's own folders under home keep their entry.
    if (kept.contains(path_key(path)) || within_sandbox_folders(home, path)) continue;
    (void)access.revoke_sid_aces(path, sid);
  }
  // This also removes the empty list that the lookup by [] above made for a new principal.
  if (applied->empty()) {
    state->principals.erase(principal);
  } else {
    state->principals[principal] = *applied;
  }
  const std::string failure = "write deny-read ACL state " + file.string() + ": ";
  if (auto checked = check_state_file(file); !checked) return tl::unexpected(failure + checked.error());
  common::AtomicWriteOptions options;
  options.what = "deny-read ACL state";
  options.mode = 0600;
  // A refresh runs before every command and mostly finds the state as it was.
  const std::string text = serialize_deny_read_state(*state);
  if (common::file_holds_bytes(file, text, options.mode)) return applied;
  if (auto written = common::replace_file_atomically(file, text, options); !written) {
    return tl::unexpected(failure + written.error());
  }
  return applied;
}

}  // namespace tarvo::shell_runtime
