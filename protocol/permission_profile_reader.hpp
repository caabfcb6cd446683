#pragma once

// Reading a permission profile from JSON in every form the runner accepts:
// the tagged profile, else the older untagged one (legacy entries, or read
// and write root lists). Any failure inside reaches the caller only as
// kUntaggedProfileError, as the readers of the other side expect.

#include "common/json/json_errors.hpp"
#include "common/json/json_tree.hpp"
#include "protocol/permission_profile.hpp"

#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::protocol {

inline constexpr std::string_view kUntaggedProfileError =
    "data did not match any variant of untagged enum PermissionProfileDe";
inline constexpr std::string_view kUntaggedFileSystemError =
    "data did not match any variant of untagged enum FileSystemPermissionsDe";

tl::expected<TaggedPermissionProfile, common::JsonError> read_permission_profile(const common::JsonTree& value);

// The text of a written "path" entry as its URI: an absolute native path is
// resolved ("~" expanded, normalised); other text is read as an absolute
// path string of either convention.
tl::expected<platform::PathUri, std::string> resolve_serialized_entry_path(std::string_view text);

}  // namespace tarvo::protocol
