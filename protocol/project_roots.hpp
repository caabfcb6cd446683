#pragma once

// Entries that name the project (the special kind project roots, or a glob
// starting with "parvi-project-roots://") replaced, in place, by one entry
// per workspace root of the command. A rule that narrows access is never
// lost: what cannot be placed inside a root denies the root instead.

#include "platform/files/path_uri.hpp"
#include "protocol/permission_profile.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvo::protocol {

inline constexpr std::string_view kProjectRootsPrefix = "parvi-project-roots://";

// The expansion against native workspace roots; a refused expansion gives a
// restricted policy without entries (nothing readable or writable).
FileSystemPolicy expand_project_roots_in_policy(const FileSystemPolicy& policy,
                                                const std::vector<std::filesystem::path>& workspace_roots);

// The expansion against workspace-root URIs; nothing when a deny entry has
// a home-relative text, which refuses the whole policy.
std::optional<FileSystemPolicy> expand_project_root_entries(const FileSystemPolicy& policy,
                                                            const std::vector<platform::PathUri>& roots);

}  // namespace tarvo::protocol
