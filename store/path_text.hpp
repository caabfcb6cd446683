#pragma once

// Paths are kept in the store as UTF-8 text. On this system a path is a byte
// string, so "not valid Unicode" means "not valid UTF-8".

#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::store {

// The path as text, or nothing when its bytes are not valid UTF-8.
std::optional<std::string> path_to_utf8(const std::filesystem::path& path);

// The path for display: invalid byte sequences become U+FFFD.
std::string path_display(const std::filesystem::path& path);

}  // namespace tarvo::store
