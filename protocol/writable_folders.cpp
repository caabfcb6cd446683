#include "protocol/writable_folders.hpp"

#include "common/logging/logging.hpp"
#include "common/text/ascii.hpp"
#include "platform/files/paths.hpp"
#include "platform/owned_fd.hpp"
#include "protocol/gitdir_pointer.hpp"
#include "protocol/path_operations.hpp"
#include "protocol/profile_reach.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>

namespace tarvo::protocol {

namespace fs = std::filesystem;
using platform::PathUri;

namespace {

struct KeptEntry {
  fs::path given;
  fs::path canonical;
  FileSystemAccess access;
};

// The path of `path` after `prefix`, when `path` lies strictly below it
// (both are resolved, so lexically normal).
std::optional<fs::path> remainder_below(const fs::path& path, const fs::path& prefix) {
  if (!starts_with_components(path, prefix) || same_components(path, prefix)) return std::nullopt;
  return platform::normalize_path_lexically(path).lexically_relative(platform::normalize_path_lexically(prefix));
}

// Where a non-write entry lands below `root`, if anywhere.
std::optional<fs::path> non_write_subpath(const fs::path& root, const std::vector<fs::path>& aliases,
                                          const KeptEntry& entry) {
  const bool root_has_parent = root.has_relative_path();
  if (root_has_parent && !same_components(entry.given, root)) {
    if (starts_with_components(entry.given, root)) return entry.given;
    for (const auto& alias : aliases) {
      const auto rest = remainder_below(entry.given, alias);
      if (!rest) continue;
      if (auto joined = resolve_user_path_against(*rest, root)) return *joined;
    }
  }
  if (!same_components(entry.canonical, root) && starts_with_components(entry.canonical, root)) return entry.canonical;
  return std::nullopt;
}

}  // namespace

ProtectedMetadata::ProtectedMetadata(const FileSystemPolicy& policy, const ResolutionContext& context)
    : unrestricted_(policy.unrestricted) {
  if (unrestricted_) return;
  for (const auto& entry : resolve_entry_uris(policy, context)) {
    if (entry.access != FileSystemAccess::kWrite) continue;
    for (const auto name : kProtectedMetadataNames) {
      if (auto metadata = platform::path_uri_join_descendant(entry.uri, name)) {
        folders_.push_back({platform::SplitPathUri(std::move(*metadata)), name});
        folder_bases_.add(folders_.back().uri, folders_.size() - 1);
      }
    }
    write_entries_.emplace_back(entry.uri);
    write_bases_.add(write_entries_.back(), write_entries_.size() - 1);
  }
}

std::optional<std::string_view> ProtectedMetadata::name_for(const PathUri& path) const {
  if (unrestricted_) return std::nullopt;
  const platform::SplitPathUri split(path);
  std::vector<size_t> folders;
  folder_bases_.candidates(split, folders);
  // The first folder in order that holds the path decides.
  std::sort(folders.begin(), folders.end());
  std::vector<size_t> openers;
  for (const size_t id : folders) {
    const Folder& folder = folders_[id];
    if (!platform::path_uri_starts_with(split, folder.uri)) continue;
    write_bases_.candidates(split, openers);
    for (const size_t opener : openers) {
      if (platform::path_uri_starts_with(split, write_entries_[opener]) &&
          platform::path_uri_starts_with(write_entries_[opener], folder.uri)) {
        return std::nullopt;
      }
    }
    return folder.name;
  }
  return std::nullopt;
}

std::vector<fs::path> existing_protected_subpaths(const fs::path& root, bool is_working_folder) {
  std::vector<fs::path> out;
  const fs::path git = platform::join_path_lexically(".git", root);
  // The root is looked up once and each name in it from there (links
  // followed, as a status of the whole path would); a root that cannot be
  // opened is asked by whole paths.
  const platform::OwnedFd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const auto status_of = [&](std::string_view name, struct stat& status) {
    if (folder.is_open()) return ::fstatat(folder.fd(), std::string(name).c_str(), &status, 0) == 0;
    return ::stat((root / name).c_str(), &status) == 0;
  };
  struct stat git_status {};
  const bool git_present = status_of(".git", git_status);
  if (git_present && S_ISDIR(git_status.st_mode)) {
    out.push_back(git);
  } else if (git_present) {
    // Anything else there (a FIFO or a device too) is read as a pointer
    // file, which refuses it at once and names why.
    if (auto target = read_gitdir_pointer(git)) {
      out.push_back(std::move(*target));
    } else {
      common::logger("tarvo::protocol")->error("{}", target.error());
    }
    out.push_back(git);
  }
  for (const std::string_view name : {".agents", ".tarvo", ".parvi", ".aws"}) {
    struct stat status {};
    const bool present = status_of(name, status) && S_ISDIR(status.st_mode);
    if (present || (is_working_folder && name == ".parvi")) out.push_back(root / name);
  }
  return dedupe_paths(std::move(out), false);
}

std::vector<WritableFolder> resolve_permission_entry_paths(const FileSystemPolicy& policy, std::string_view cwd) {
  // This machine's own convention stands where the Windows runner used its.
  if (has_full_write_access(policy, platform::PathConvention::kPosix)) return {};
  const auto resolved = resolve_entry_paths_for_cwd(policy.entries, cwd);
  const auto writes = [](const auto& entry) { return entry.access == FileSystemAccess::kWrite; };
  if (std::none_of(resolved.begin(), resolved.end(), writes)) return {};
  const auto context = build_resolution_context(cwd);
  if (!context) return {};

  const AccessModel model(policy, *context);
  const bool full_write = has_full_write_access(policy, context->convention);
  // Only a path with a protected name among its parts can lie in a
  // protected folder: the folders are made once one such path is asked
  // about.
  std::optional<ProtectedMetadata> metadata;
  const auto in_protected_folder = [&](const fs::path& path, const PathUri& uri) {
    const bool named = std::any_of(path.begin(), path.end(), [](const fs::path& part) {
      return std::any_of(kProtectedMetadataNames.begin(), kProtectedMetadataNames.end(),
                         [&](std::string_view name) { return common::ascii_iequals(part.native(), name); });
    });
    if (!named) return false;
    if (!metadata) metadata.emplace(policy, *context);
    return metadata->name_for(uri).has_value();
  };
  std::vector<KeptEntry> kept;
  for (const auto& entry : resolved) {
    const PathUri uri = platform::path_uri_from_path(entry.path);
    const bool writable = model.access_for(uri) == FileSystemAccess::kWrite &&
                          (full_write || !in_protected_folder(entry.path, uri));
    if ((entry.access == FileSystemAccess::kWrite) != writable) continue;
    kept.push_back({entry.path, canonicalize_deepest_existing_ancestor(entry.path), entry.access});
  }
  if (std::none_of(kept.begin(), kept.end(), writes)) return {};

  std::optional<fs::path> canonical_cwd;
  if (auto folder = platform::resolve_user_path(cwd)) canonical_cwd = canonicalize_deepest_existing_ancestor(folder->path());

  std::vector<fs::path> roots;
  for (const auto& entry : kept) {
    if (entry.access == FileSystemAccess::kWrite) roots.push_back(entry.canonical);
  }
  // Looked up by key for each root: a scan of every entry per root grows
  // with the square of the roots.
  std::unordered_map<std::string, std::vector<fs::path>> aliases_of;
  for (const auto& entry : kept) {
    if (entry.access == FileSystemAccess::kWrite) aliases_of[components_key(entry.canonical)].push_back(entry.given);
  }
  std::unordered_set<std::string> explicit_paths;
  for (const auto& entry : resolved) explicit_paths.insert(components_key(entry.path));
  // The non-write entries by each folder they lie below, as given and as
  // resolved: each root looks only at the entries below it or below one of
  // its aliases, not at every entry.
  std::unordered_map<std::string, std::vector<std::size_t>> entries_below;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].access == FileSystemAccess::kWrite) continue;
    for (const fs::path* path : {&kept[i].given, &kept[i].canonical}) {
      const std::string key = components_key(*path);
      for (std::size_t end = key.find('\0'); end + 1 < key.size(); end = key.find('\0', end + 1)) {
        auto& below = entries_below[key.substr(0, end + 1)];
        if (below.empty() || below.back() != i) below.push_back(i);
      }
    }
  }
  std::vector<WritableFolder> folders;
  for (auto& root : dedupe_paths(std::move(roots), false)) {
    const std::vector<fs::path>& aliases = aliases_of[components_key(root)];
    std::vector<fs::path> subpaths;
    const bool is_cwd = canonical_cwd && same_components(*canonical_cwd, root);
    for (auto& path : existing_protected_subpaths(root, is_cwd)) {
      if (!explicit_paths.contains(components_key(path))) subpaths.push_back(std::move(path));
    }
    std::vector<std::size_t> candidates;
    const auto add_below = [&](const fs::path& folder) {
      const auto found = entries_below.find(components_key(folder));
      if (found != entries_below.end()) candidates.insert(candidates.end(), found->second.begin(), found->second.end());
    };
    add_below(root);
    for (const auto& alias : aliases) add_below(alias);
    // In the order of the entries, as a scan of all of them would find them.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (const std::size_t i : candidates) {
      if (auto subpath = non_write_subpath(root, aliases, kept[i])) subpaths.push_back(std::move(*subpath));
    }
    folders.push_back({std::move(root), dedupe_paths(std::move(subpaths), false)});
  }
  return folders;
}

}  // namespace tarvo::protocol
