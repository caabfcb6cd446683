#pragma once

// Writing a permission profile in its tagged JSON form, compact, members in
// declaration order (the runner's spawn requests) or in ascending byte order
// of their names (the desktop launcher's command line). Reading the text
// back gives an equal profile.

#include "protocol/permission_profile.hpp"

#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::protocol {

inline constexpr std::string_view kLossyPermissionPath = "permission path cannot be represented losslessly";

enum class MemberOrder { kDeclared, kByName };

// Fails with kLossyPermissionPath when a path entry's display text does not
// read back as the same URI.
tl::expected<std::string, std::string> write_permission_profile(const TaggedPermissionProfile& profile,
                                                                MemberOrder order = MemberOrder::kDeclared);

}  // namespace tarvo::protocol
