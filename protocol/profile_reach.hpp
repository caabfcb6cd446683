#pragma once

// What a whole profile amounts to: whether it grants write access
// everywhere, whether two entries name the same location, and the folders
// a command may read (an empty list when it may read everything).

#include "protocol/resolution.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

namespace tarvo::protocol {

bool has_full_write_access(const FileSystemPolicy& policy, std::optional<platform::PathConvention> convention);

bool entry_paths_denote_same_location(const EntryPath& first, const EntryPath& second,
                                      std::optional<platform::PathConvention> convention);

// Empty for an unrestricted profile, for full read access (a readable root
// and no deny other than slash_tmp), or when nothing can be resolved.
std::vector<std::filesystem::path> readable_roots_for_cwd(const FileSystemPolicy& policy, std::string_view cwd);

}  // namespace tarvo::protocol
