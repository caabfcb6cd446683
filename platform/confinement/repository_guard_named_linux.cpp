// The files a repository's config names, as the repository guard keeps
// them: git reads another config an include names and runs the hooks and
// programs the config points to, so each of them in a root is the
// repository's metadata as its config is: read-only to a command when it
// is there before, taken when a command makes it.

#include "platform/confinement/git_config.hpp"
#include "platform/confinement/guard_folders.hpp"
#include "platform/confinement/repository_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::platform {

namespace fs = std::filesystem;
using namespace guard_folders;

namespace {

// The most of a config that is read, and how deep includes are followed
// (git's own limit).
constexpr std::size_t kConfigBytes = 1 << 20;
constexpr std::size_t kIncludeDepth = 10;

// The regular file `name` in `folder`, read whole up to the bound; nothing
// for anything else (a link, a FIFO, a folder).
std::optional<std::string> read_config(int folder, const std::string& name) {
  OwnedFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!file.is_open() || ::fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::string text;
  char buffer[8192];
  while (text.size() < kConfigBytes) {
    const ssize_t got = ::read(file.fd(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  if (text.size() > kConfigBytes) text.resize(kConfigBytes);
  return text;
}

// What stands at `path` now, without following a link: a file or a folder
// counts, anything else (a link among them) is not bound.
std::optional<mode_t> kind_at(const fs::path& path) {
  OwnedFd parent = open_folder(path.parent_path(), O_PATH);
  struct stat status {};
  if (!parent.is_open() || ::fstatat(parent.fd(), path.filename().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return status.st_mode & S_IFMT;
}

}  // namespace

bool RepositoryGuard::inside_a_root(const fs::path& path) const {
  // Strictly below a root: a config that names a root itself (hooks in the
  // work tree's top) cannot have the whole root bound read-only.
  for (fs::path at = path.parent_path(); at.has_relative_path(); at = at.parent_path()) {
    if (root_texts_.contains(at.native())) return true;
  }
  return root_texts_.contains("/") && path != "/";
}

// Reads the config `name` in `folder` (in `config_folder`) of a repository
// whose work tree is `work_tree`, and notes what it names in the roots.
void RepositoryGuard::note_config(int folder, const std::string& name, const fs::path& config_folder,
                                  fs::path work_tree, std::size_t depth) {
  const auto text = read_config(folder, name);
  if (!text) return;
  const auto entries = parse_git_config(*text);
  for (const auto& entry : entries) {
    if (entry.key == "core.worktree" && !entry.value.empty()) work_tree = config_folder / entry.value;
  }
  const fs::path config = config_folder / name;
  for (const auto& named : paths_named_by(entries)) {
    // A path of the user's home ("~/") is no root's.
    if (named.path.starts_with("~")) continue;
    const fs::path base = named.kind == GitConfigPath::Kind::kInclude ? config_folder : work_tree;
    const fs::path path = (base / named.path).lexically_normal();
    if (!inside_a_root(path) || named_.contains(path.native())) continue;
    const auto kind = kind_at(path);
    const bool existed = kind && (*kind == S_IFREG || *kind == S_IFDIR);
    named_[path.native()] = {config.string() + " names it as " + named.key, existed};
    if (named.kind == GitConfigPath::Kind::kInclude && existed && *kind == S_IFREG && depth < kIncludeDepth) {
      OwnedFd parent = open_folder(path.parent_path(), O_PATH);
      if (parent.is_open()) note_config(parent.fd(), path.filename(), path.parent_path(), work_tree, depth + 1);
    }
  }
}

std::vector<ConfigNamed> RepositoryGuard::config_named() const {
  std::vector<ConfigNamed> named;
  for (const auto& [path, state] : named_) {
    if (state.existed) named.push_back({path, state.named_by});
  }
  return named;
}

// What a config names and was not there before, come to be at one of
// `names` in `folder`: taken as metadata is.
void RepositoryGuard::take_named(const fs::path& folder, const std::set<std::string>& names, bool at_once) {
  OwnedFd open;
  for (const auto& name : names) {
    const auto found = named_.find((folder / name).native());
    if (found == named_.end() || found->second.existed) continue;
    if (!open.is_open()) open = open_folder(folder, O_PATH);
    struct stat status {};
    if (!open.is_open() || ::fstatat(open.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (take(open.fd(), folder, name, at_once)) taken_.back().named_by = found->second.named_by;
  }
}

void RepositoryGuard::take_named_anywhere(bool at_once) {
  for (const auto& [text, state] : named_) {
    if (state.existed) continue;
    const fs::path path = text;
    take_named(path.parent_path(), {path.filename()}, at_once);
  }
}

}  // namespace tarvo::platform
