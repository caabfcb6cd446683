/*
 * Answers questions about a policy as a whole by comparing its entries with each other. Full write
 * access is decided from the entries and the path convention alone, with no working folder, and
 * relies on the same-location test to see whether a write entry cancels a read entry. The readable
 * roots do need a working folder: entries are resolved to native paths, and each path is then
 * checked against an `AccessModel` of the whole policy, so that a root closed by another entry is
 * not listed.
 */
#include "protocol/profile_reach.hpp"

#include "protocol/path_operations.hpp"

namespace tarvo::protocol {

using platform::PathConvention;
using platform::PathUri;

namespace {

const FileSystemSpecialPath* special_of(const EntryPath& path) { return std::get_if<FileSystemSpecialPath>(&path); }

bool is_special(const EntryPath& path, SpecialPathKind kind) {
  const auto* special = special_of(path);
  return special != nullptr && special->kind == kind;
}

// Only root and slash_tmp can be matched with a concrete URI here, since the other kinds depend on
// a working folder or environment that is not passed in. On POSIX, /tmp has one segment named
// "tmp" and matches slash_tmp, while /var/tmp has two and does not. Root is a path that has
// segments to count but no parent.
bool special_matches_path(const FileSystemSpecialPath& special, const PathUri& path,
                          std::optional<PathConvention> convention) {
  if (!convention || path.convention() != convention) return false;
  switch (special.kind) {
    case SpecialPathKind::kRoot:
      return platform::path_uri_segment_count(path).has_value() && !platform::path_uri_parent(path);
    case SpecialPathKind::kSlashTmp:
      return convention == PathConvention::kPosix && platform::path_uri_segment_count(path) == 1u &&
             platform::path_uri_file_name(path) == "tmp";
    default:
      return false;
  }
}

// A read entry at a location that some write entry also grants.
bool read_covered_by_write(const FileSystemPolicy& policy, const FileSystemSandboxEntry& entry,
                           std::optional<PathConvention> convention) {
  // A deny entry is never covered, so callers can pass any entry that is not a write and treat
  // false as a real narrowing.
  if (entry.access != FileSystemAccess::kRead) return false;
  for (const auto& other : policy.entries) {
    if (other.access == FileSystemAccess::kWrite && entry_paths_denote_same_location(entry.path, other.path, convention)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool entry_paths_denote_same_location(const EntryPath& first, const EntryPath& second,
                                      std::optional<PathConvention> convention) {
  const auto* first_glob = std::get_if<GlobPattern>(&first);
  const auto* second_glob = std::get_if<GlobPattern>(&second);
  // Globs are compared by their exact text and never with a path or special entry, even if the
  // pattern has no wildcard.
  if (first_glob != nullptr || second_glob != nullptr) {
    return first_glob != nullptr && second_glob != nullptr && first_glob->pattern == second_glob->pattern;
  }
  const auto* first_special = special_of(first);
  const auto* second_special = special_of(second);
  if (first_special != nullptr && second_special != nullptr) {
    // For kinds other than project roots and unknown, equal kinds are enough. Sub-paths are
    // compared as optionals, so an unset one differs from an empty one.
    if (first_special->kind != second_special->kind) return false;
    if (first_special->kind == SpecialPathKind::kProjectRoots) return first_special->subpath == second_special->subpath;
    if (first_special->kind == SpecialPathKind::kUnknown) {
      return first_special->path == second_special->path && first_special->subpath == second_special->subpath;
    }
    return true;
  }
  if (first_special != nullptr) return special_matches_path(*first_special, std::get<PathUri>(second), convention);
  if (second_special != nullptr) return special_matches_path(*second_special, std::get<PathUri>(first), convention);
  return platform::path_uri_eq(std::get<PathUri>(first), std::get<PathUri>(second));
}

// Works in two passes: the first needs a write entry on root, the second looks for an entry that
// takes something back. Root write with read on /a gives false; adding write on /a gives true,
// because the read is then covered.
bool has_full_write_access(const FileSystemPolicy& policy, std::optional<PathConvention> convention) {
  if (policy.unrestricted) return true;
  if (!convention) return false;
  bool root_write = false;
  for (const auto& entry : policy.entries) {
    root_write = root_write || (is_special(entry.path, SpecialPathKind::kRoot) && entry.access == FileSystemAccess::kWrite);
  }
  if (!root_write) return false;
  for (const auto& entry : policy.entries) {
    // Write entries cannot narrow a root that is already writable.
    if (entry.access == FileSystemAccess::kWrite) continue;
    if (std::holds_alternative<GlobPattern>(entry.path)) return false;
    if (std::holds_alternative<PathUri>(entry.path)) {
      if (!read_covered_by_write(policy, entry, convention)) return false;
      continue;
    }
    switch (special_of(entry.path)->kind) {
      case SpecialPathKind::kRoot:
        if (entry.access == FileSystemAccess::kDeny) return false;
        break;
      case SpecialPathKind::kSlashTmp:
        // slash_tmp has no location under the Windows convention, so there it narrows nothing;
        // elsewhere it is judged like the two kinds below.
        if (convention == PathConvention::kWindows) break;
        [[fallthrough]];
      case SpecialPathKind::kProjectRoots:
      case SpecialPathKind::kTmpdir:
        if (!read_covered_by_write(policy, entry, convention)) return false;
        break;
      case SpecialPathKind::kMinimal:
      case SpecialPathKind::kUnknown:
        break;
    }
  }
  return true;
}

std::vector<std::filesystem::path> readable_roots_for_cwd(const FileSystemPolicy& policy, std::string_view cwd) {
  if (policy.unrestricted) return {};
  bool root_readable = false;
  bool denies = false;
  for (const auto& entry : policy.entries) {
    root_readable = root_readable || (is_special(entry.path, SpecialPathKind::kRoot) && entry.access != FileSystemAccess::kDeny);
    // Deny globs count here although they resolve to no path later, so with one present even a
    // readable root gives an explicit list.
    denies = denies || (entry.access == FileSystemAccess::kDeny && !is_special(entry.path, SpecialPathKind::kSlashTmp));
  }
  if (root_readable && !denies) return {};
  const auto context = build_resolution_context(cwd);
  if (!context) return {};
  const AccessModel model(policy, *context);
  std::vector<std::filesystem::path> roots;
  for (auto& resolved : resolve_entry_paths_for_cwd(policy.entries, cwd)) {
    if (resolved.access == FileSystemAccess::kDeny) continue;
    // An entry can grant read and still lose to another one: with read and deny both on /a, the
    // model answers deny and /a is dropped.
    if (model.access_for(platform::path_uri_from_path(resolved.path)) == FileSystemAccess::kDeny) continue;
    roots.push_back(std::move(resolved.path));
  }
  return dedupe_paths(std::move(roots), true);
}

}  // namespace tarvo::protocol
