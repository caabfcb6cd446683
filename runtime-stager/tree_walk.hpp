#pragma once

// Whether a folder is exactly the tree of a manifest: every folder and file
// listed, nothing else, every file of the listed size and digest, no link,
// mount point or special file anywhere (and, for a removal, no extended
// attribute of the user namespace). The walk changes nothing on disk.

#include "runtime-stager/error.hpp"
#include "runtime-stager/manifest.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::runtime_stager {

inline constexpr std::string_view kContainsReparsePoint = "component contains a reparse point";
inline constexpr size_t kHashBufferBytes = 262'144;

enum class WalkResult { match, mismatch };
enum class WalkMode { normal, removal };

// The folder `name` in the held folder `parent`; an absent folder is a
// mismatch.
Result<WalkResult> walk_component_tree(const ManifestIndex& index, int parent, const std::string& name, WalkMode mode);

// Reads the open file to its end through `buffer`: true when exactly
// `expected.size` bytes came and their digest is `expected.sha256`. More
// bytes than listed stop the reading at once.
Result<bool> file_matches(int fd, const ManifestFile& expected, std::vector<uint8_t>& buffer);

}  // namespace tarvo::runtime_stager
