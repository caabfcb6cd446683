#pragma once

// How a file tool's path argument becomes a checked path: an absolute path
// (after "~" expansion) must lie within an authorised root; a relative one is
// looked for under every root and must name exactly one place.

#include <tl/expected.hpp>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kNoRootForRelativePath = "no authorized root can resolve the relative path";

// The checked path (as require_absolute_tool_path gives it), or the message
// the tool returns to the model. `must_exist` is set for paths a tool reads
// and clear for paths it creates: then every root folder is a candidate for
// a relative path, found there or not (a root that is a file, an
// attachment's copy, never is). The argument is shown as given.
tl::expected<std::filesystem::path, std::string> resolve_tool_path(std::string_view argument,
                                                                   std::span<const std::string> roots,
                                                                   bool must_exist);

}  // namespace tarvo::assistant
