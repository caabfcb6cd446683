/*
 * Turns short arguments into permission entries and gathers them into a restricted policy with no
 * scan depth limit. The entry helpers differ only in what they put in the path member, and all
 * leave the optional third member empty. Entries keep the order in which the caller lists them.
 */
#pragma once

// Profile entries as the permission-model tests write them.

#include "platform/files/path_uri.hpp"
#include "protocol/permission_profile.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::protocol::test_entries {

inline FileSystemSandboxEntry path_entry(const std::filesystem::path& path, FileSystemAccess access) {
  return {platform::path_uri_from_path(path), access, std::nullopt};
}

inline FileSystemSandboxEntry uri_entry(const platform::PathUri& uri, FileSystemAccess access) {
  return {uri, access, std::nullopt};
}

inline FileSystemSandboxEntry special_entry(SpecialPathKind kind, FileSystemAccess access,
                                            std::optional<std::string> subpath = std::nullopt) {
  return {FileSystemSpecialPath{.kind = kind, .path = {}, .subpath = std::move(subpath)}, access, std::nullopt};
}

inline FileSystemSandboxEntry glob_entry(std::string pattern, FileSystemAccess access) {
  return {GlobPattern{std::move(pattern)}, access, std::nullopt};
}

inline FileSystemPolicy policy_of(std::vector<FileSystemSandboxEntry> entries) {
  return FileSystemPolicy{.unrestricted = false, .entries = std::move(entries), .glob_scan_max_depth = std::nullopt};
}

// The result is dereferenced without a check, so `text` must parse under the Windows convention,
// as "C:\Users" does.
inline platform::PathUri windows_uri(std::string_view text) {
  return *platform::path_uri_from_native_string(text, platform::PathConvention::kWindows);
}

}  // namespace tarvo::protocol::test_entries
