#pragma once

// The orders and filters the sandbox's root lists are built with: sorting
// by canonical form or by canonical path key, and the predicates that keep
// a granted root away from the sandbox's own folders, the profile's secret
// folders and the folders the SSH configuration depends on. Paths that
// cannot be canonicalised are used as given. Keys keep letter case and
// compare byte for byte: two names differing only in case are two files
// here. Folder names that must never be granted are matched ignoring ASCII
// case all the same, so a differently cased copy is withheld too.

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::shell_runtime {

// The folders right under the user's profile whose contents the sandbox
// never sees.
inline constexpr std::array<std::string_view, 12> kProfileSecretFolders = {
    ".aws", ".azure", ".brev", ".config", ".docker", ".gnupg", ".kube", ".npm", ".pki", ".ssh", ".terraform.d", ".tsh",
};

bool is_profile_secret_folder(std::string_view name);

// The path resolved on disk, or the path as given.
std::filesystem::path canonical_form(const std::filesystem::path& path);

// Whether `key` is `outer` or lies below it, whole components only.
bool key_within(std::string_view key, std::string_view outer);

// The name of the first component of `path` below `root` (by canonical
// keys); nothing when the path is not below the root or is the root.
std::optional<std::string> first_component_under(const std::filesystem::path& path, const std::filesystem::path& root);
// The same below the folder whose canonical key is `root_key`, for a caller
// that asks of many paths below one folder.
std::optional<std::string> first_component_under_key(const std::filesystem::path& path, const std::string& root_key);
// The same for a path whose own key is `key` already.
std::optional<std::string> first_component_of_key(std::string_view key, const std::string& root_key);

// False when `path` equals a member of `excluded` (component by component)
// or its key lies inside one of `excluded_keys`.
bool root_not_excluded(const std::filesystem::path& path, const std::set<std::filesystem::path>& excluded,
                       const std::vector<std::string>& excluded_keys);

// The keys of the Parvi home and of its .sandbox, .sandbox-bin and
// .sandbox-secrets folders, prepared once per list.
struct SandboxHomeKeys {
  std::string home;
  std::array<std::string, 3> folders;          // .sandbox, .sandbox-bin, .sandbox-secrets
  std::array<std::string, 3> folder_prefixes;  // the same ending in one "/"
  static SandboxHomeKeys of(const std::filesystem::path& parvi_home);
};

// False for the Parvi home's key, its three sandbox folders and anything
// inside those three; another folder inside the home stays allowed.
bool key_outside_sandbox_home_folders(std::string_view key, const SandboxHomeKeys& keys);

// False when the path whose canonical key is `key` lies inside one of the
// secret folders of the profile whose key is `profile_key` (only the first
// component below the profile counts).
bool key_outside_profile_secret_dirs(const std::string& profile_key, std::string_view key);

}  // namespace tarvo::shell_runtime
