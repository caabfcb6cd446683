#pragma once

// The two ways the bridge reads files: its own small files (host records
// and secrets), bounded and refused when they are links or folders, and the
// browsers' JSON files (profiles' preferences and Local State), of which
// anything unreadable simply counts as absent.

#include "browser/bridge/browser_error.hpp"
#include "browser/bridge/call_limits.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::browser {

inline constexpr std::size_t kBrowserJsonFileLimit = 32u << 20;

// One JSON value (at most 128 levels deep, only white space after it) from
// a regular file of at most 32 MiB; nothing on any failure.
std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path);

// At most `limit` bytes of a regular file (a link is refused): "bridge file
// too large" beyond, "not a regular bridge file" for a folder or a link.
tl::expected<std::string, BrowserError> read_bridge_file(const std::filesystem::path& path, std::size_t limit,
                                                         const CallLimits& limits);

}  // namespace tarvo::browser
