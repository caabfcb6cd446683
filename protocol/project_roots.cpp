/*
 * Rewrites a policy so that no entry refers to the project abstractly. Entries are taken in order:
 * unrelated ones are copied, and project ones are split into their relative text and form, then
 * placed inside each workspace root in turn. Text that cannot be placed safely inside a root
 * becomes a deny on that root or is dropped, depending on the access, and a home-relative deny
 * gives up on the whole policy.
 */
#include "protocol/project_roots.hpp"

#include "platform/files/path_strings.hpp"

namespace tarvo::protocol {

using platform::PathConvention;
using platform::PathUri;

namespace {

// The relative text of a project-root entry (none for the special kind
// without sub-path), and whether it is the glob form.
struct ProjectRootEntry {
  std::optional<std::string> relative;
  bool glob = false;
};

std::optional<ProjectRootEntry> project_root_entry(const FileSystemSandboxEntry& entry) {
  if (const auto* special = std::get_if<FileSystemSpecialPath>(&entry.path)) {
    if (special->kind == SpecialPathKind::kProjectRoots) return ProjectRootEntry{special->subpath, false};
  } else if (const auto* glob = std::get_if<GlobPattern>(&entry.path)) {
    if (glob->pattern.starts_with(kProjectRootsPrefix)) {
      return ProjectRootEntry{glob->pattern.substr(kProjectRootsPrefix.size()), true};
    }
  }
  return std::nullopt;
}

bool is_home_relative(std::string_view text, PathConvention convention) {
  return text == "~" || text.starts_with("~/") || (convention == PathConvention::kWindows && text.starts_with("~\\"));
}

bool is_separator(char c, PathConvention convention) {
  return c == '/' || (convention == PathConvention::kWindows && c == '\\');
}

// `text` placed inside `root`, or nothing when one of the checks refuses it.
std::optional<PathUri> place_inside(const PathUri& root, std::string_view text, bool glob) {
  const auto convention = root.convention();
  if (!convention) return std::nullopt;
  if (glob && platform::check_config_path_uri(root, *convention)) return std::nullopt;
  // A leading separator makes the text absolute, and joining it would start from the top instead
  // of from `root`.
  if (!text.empty() && is_separator(text[0], *convention)) return std::nullopt;
  size_t start = 0;
  // The bound includes `text.size()` so that the piece after a trailing separator is checked too.
  // For "a/../b" the pieces are "a" and then "..", which refuses the text before any join could
  // climb out of the root.
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !is_separator(text[end], *convention)) ++end;
    const std::string_view piece = text.substr(start, end - start);
    if (piece == "." || piece == "..") return std::nullopt;
    start = end + 1;
  }
  // On Windows a colon can introduce a drive, as in "C:x", or a named stream of a file, neither of
  // which is a plain name below the root.
  if (*convention == PathConvention::kWindows && text.find(':') != std::string_view::npos) return std::nullopt;
  auto joined = platform::path_uri_join(root, text);
  if (!joined || !platform::path_uri_starts_with(*joined, root)) return std::nullopt;
  return *joined;
}

FileSystemSandboxEntry with_path(const FileSystemSandboxEntry& entry, EntryPath path,
                                 FileSystemAccess access) {
  return {std::move(path), access, entry.missing_path_behavior};
}

}  // namespace

std::optional<FileSystemPolicy> expand_project_root_entries(const FileSystemPolicy& policy, const std::vector<PathUri>& roots) {
  FileSystemPolicy out{.unrestricted = false, .entries = {}, .glob_scan_max_depth = policy.glob_scan_max_depth};
  for (const auto& entry : policy.entries) {
    const auto project = project_root_entry(entry);
    if (!project) {
      out.entries.push_back(entry);
      continue;
    }
    // This runs before any root is expanded because a deny on "~/x" means a place in the home
    // folder, which no entry below a workspace root can express. Read and write entries are not
    // stopped here.
    if (entry.access == FileSystemAccess::kDeny && project->relative) {
      for (const auto& root : roots) {
        if (root.convention() && is_home_relative(*project->relative, *root.convention())) return std::nullopt;
      }
    }
    for (const auto& root : roots) {
      if (!project->relative) {
        out.entries.push_back(with_path(entry, root, entry.access));
        continue;
      }
      if (auto placed = place_inside(root, *project->relative, project->glob)) {
        if (project->glob) {
          out.entries.push_back(with_path(entry, GlobPattern{platform::path_uri_display_string(*placed)}, entry.access));
        } else {
          out.entries.push_back(with_path(entry, std::move(*placed), entry.access));
        }
      } else if (entry.access != FileSystemAccess::kWrite) {
        // For root /w, a read or deny entry with "../x" turns into a deny on /w, while a write
        // entry with the same text adds nothing. Either way the failed entry grants no access.
        out.entries.push_back(with_path(entry, root, FileSystemAccess::kDeny));
      }
    }
  }
  return out;
}

FileSystemPolicy expand_project_roots_in_policy(const FileSystemPolicy& policy,
                                                const std::vector<std::filesystem::path>& workspace_roots) {
  std::vector<PathUri> roots;
  for (const auto& root : workspace_roots) roots.push_back(platform::path_uri_from_path(root));
  // A refusal is turned into an empty restricted policy so that callers get a policy in every
  // case, one that grants nothing.
  if (auto expanded = expand_project_root_entries(policy, roots)) return std::move(*expanded);
  return FileSystemPolicy{.unrestricted = false, .entries = {}, .glob_scan_max_depth = std::nullopt};
}

}  // namespace tarvo::protocol
