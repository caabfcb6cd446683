#pragma once

// How the extractors name a file: its last path component, the stem before
// the last "." and the extension after it, by which a reader is chosen.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::extract {

struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;
};

// The last component of the path: trailing slashes and "." components are
// passed over; ".." or nothing at all is no name.
std::optional<std::string_view> file_name(std::string_view path);

// Split at the last "."; a name without one, or with nothing before it
// (".env"), has no extension.
NameParts split_name(std::string_view name);

// The path's extension with A-Z lower-cased; empty when it has none or the
// extension is not UTF-8.
std::string lower_extension(const std::filesystem::path& path);

}  // namespace tarvo::extract
