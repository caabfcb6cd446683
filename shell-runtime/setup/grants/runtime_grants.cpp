#include "shell-runtime/setup/grants/runtime_grants.hpp"

#include "common/os_error.hpp"
#include "common/try.hpp"
#include "platform/session/known_folders.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;
using platform::AccessMode;

// The item's own kind, links not followed; errno on failure.
struct Kind {
  int error = 0;
  bool folder = false;
  bool link = false;
};

Kind kind_of(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return {errno, false, false};
  return {0, S_ISDIR(status.st_mode), S_ISLNK(status.st_mode)};
}

std::optional<fs::path> profile_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return fs::path(home);
}

tl::expected<void, SetupError> grant_candidate(const fs::path& folder, const std::string& group_sid,
                                               platform::PathAccess& access, RunErrors& errors, SetupLog& log) {
  const Kind kind = kind_of(folder);
  if (kind.error != 0 || !kind.folder) return {};
  auto dacl = access.read_path_dacl(folder);
  if (!dacl) {
    const std::string text = "runtime read/execute mask check failed on " + folder.string() +
                             " for sandbox_group: " + dacl.error().substr(0, dacl.error().find(": "));
    errors.push_back(text);
    TRY(append_log_record(log, text + "; continuing"));
  } else if (platform::dacl_has_allow_ace(*dacl, {group_sid}, platform::kReadExecuteMask, true, false)) {
    return {};
  }
  TRY(append_log_record(log, "granting read/execute ACE to " + folder.string() + " for sandbox users"));
  auto granted = access.ensure_allow_aces(folder, {group_sid}, platform::kReadExecuteMask, 0, AccessMode::Grant,
                                          platform::kInheritable);
  if (!granted) {
    const std::string text = "grant read/execute ACE failed on " + folder.string() +
                             " for sandbox_group: " + granted.error().substr(0, granted.error().find(": "));
    errors.push_back(text);
    TRY(append_log_record(log, text));
  }
  return {};
}

// The first failure of the walk as its whole chain; none when the tree is
// readable (or absent, or reached through a link).
std::optional<std::string> walk_runtimes(const fs::path& runtimes, const std::string& group_sid,
                                         platform::PathAccess& access) {
  for (fs::path item = runtimes;; item = item.parent_path()) {
    const Kind kind = kind_of(item);
    if (kind.error == ENOENT) return std::nullopt;
    if (kind.error != 0) return "inspect runtime ancestor " + item.string() + ": " + common::os_error_text(kind.error);
    if (!kind.folder) return std::nullopt;
    if (item == item.root_path() || item.parent_path() == item) break;
  }
  std::vector<fs::path> stack = {runtimes};
  while (!stack.empty()) {
    const fs::path path = std::move(stack.back());
    stack.pop_back();
    const Kind kind = kind_of(path);
    if (kind.error == ENOENT) continue;
    if (kind.error != 0) return "inspect runtime path " + path.string() + ": " + common::os_error_text(kind.error);
    if (kind.link) continue;
    std::optional<std::string> invalid;
    auto granted = access.ensure_allow_aces(path, {group_sid}, platform::kReadExecuteMask, 0, AccessMode::Grant,
                                            kind.folder ? platform::kInheritable : std::uint8_t{0});
    if (!granted) {
      invalid = granted.error();
    } else if (*granted) {
      auto dacl = access.read_path_dacl(path);
      if (!dacl) {
        invalid = dacl.error();
      } else if (!platform::dacl_has_allow_ace(*dacl, {group_sid}, platform::kReadExecuteMask, true, false)) {
        invalid = "runtime read/execute access still missing";
      }
    }
    if (invalid) {
      if (kind_of(path).error == ENOENT) continue;
      return "validate runtime read/execute access on " + path.string() + ": " + *invalid;
    }
    if (!kind.folder) continue;
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) {
      if (errno == ENOENT) continue;
      return "enumerate runtime directory " + path.string() + ": " + common::os_error_text(errno);
    }
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") stack.push_back(path / name);
      errno = 0;
    }
    const int failed = errno;
    ::closedir(folder);
    if (failed != 0 && failed != ENOENT) return common::os_error_text(failed);
  }
  return std::nullopt;
}

}  // namespace

tl::expected<void, SetupError> grant_runtime_read_execute(const std::string& group_sid, platform::PathAccess& access,
                                                          RunErrors& errors, SetupLog& log) {
  const auto base = platform::known_folder(platform::KnownFolder::LocalAppData);
  const auto profile = profile_folder();
  std::vector<fs::path> candidates;
  if (base) candidates.push_back(*base / "RuvoZO" / "Parvi");
  if (profile) candidates.push_back(*profile / ".cache" / "parvi-runtimes");
  for (const auto& candidate : candidates) TRY(grant_candidate(candidate, group_sid, access, errors, log));
  if (!base) return {};
  if (auto failure = walk_runtimes(*base / "RuvoZO" / "Parvi" / "runtimes", group_sid, access)) {
    const std::string text = "runtime read/execute validation failed: " + *failure;
    TRY(append_log_record(log, text));
    errors.push_back(text);
  }
  return {};
}

}  // namespace tarvo::shell_runtime
