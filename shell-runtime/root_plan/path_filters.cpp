/*
 * Decides by comparing canonical path keys as text whether one path lies inside another and
 * whether a root may be granted. The disk is touched only where a path is turned into its key or
 * canonical form; functions that are handed keys work on strings alone. Containment is tested with
 * a prefix that ends in one slash, so whole components are compared.
 */
#include "shell-runtime/root_plan/path_filters.hpp"

#include "common/text/ascii.hpp"
#include "platform/files/paths.hpp"
#include "shell-runtime/capabilities/cap_sids.hpp"

#include <algorithm>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

// Strips the slashes before adding one, so "/a", "/a/" and "/a//" all give "/a/". The key "/"
// becomes empty and then "/" again, a prefix of every absolute key. Without the slash "/ab" would
// pass as lying inside "/a".
std::string with_one_trailing_slash(std::string key) {
  while (!key.empty() && key.back() == '/') key.pop_back();
  key.push_back('/');
  return key;
}

}  // namespace

bool is_profile_secret_folder(std::string_view name) {
  return std::any_of(kProfileSecretFolders.begin(), kProfileSecretFolders.end(),
                     [&](std::string_view secret) { return common::ascii_iequals(name, secret); });
}

fs::path canonical_form(const fs::path& path) {
  auto canonical = platform::canonicalize_path(path);
  return canonical ? std::move(*canonical) : path;
}

bool key_within(std::string_view key, std::string_view outer) {
  if (key == outer) return true;
  const std::string prefix = with_one_trailing_slash(std::string(outer));
  return key.starts_with(prefix);
}

std::optional<std::string> first_component_under(const fs::path& path, const fs::path& root) {
  return first_component_under_key(path, canonical_path_key(root));
}

std::optional<std::string> first_component_under_key(const fs::path& path, const std::string& root_key) {
  return first_component_of_key(canonical_path_key(path), root_key);
}

// With root key "/home/u", the key "/home/u/.ssh/id" leaves ".ssh/id" and gives ".ssh". If no
// slash follows, find returns npos and substr takes all that is left.
std::optional<std::string> first_component_of_key(std::string_view key, const std::string& root_key) {
  const std::string prefix = with_one_trailing_slash(root_key);
  if (!key.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = key.substr(prefix.size());
  const std::string_view component = rest.substr(0, rest.find('/'));
  if (component.empty()) return std::nullopt;
  return std::string(component);
}

bool root_not_excluded(const fs::path& path, const std::set<fs::path>& excluded,
                       const std::vector<std::string>& excluded_keys) {
  if (excluded.contains(path)) return false;
  // Leaves before the key is worked out, as that means a walk on disk with nothing to compare
  // against.
  if (excluded_keys.empty()) return true;
  const std::string key = canonical_path_key(path);
  return std::none_of(excluded_keys.begin(), excluded_keys.end(),
                      [&](const std::string& outer) { return key_within(key, outer); });
}

SandboxHomeKeys SandboxHomeKeys::of(const fs::path& parvi_home) {
  SandboxHomeKeys keys;
  keys.home = canonical_path_key(parvi_home);
  const std::array<const char*, 3> names = {".sandbox", ".sandbox-bin", ".sandbox-secrets"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    keys.folders[i] = canonical_path_key(parvi_home / names[i]);
    keys.folder_prefixes[i] = with_one_trailing_slash(keys.folders[i]);
  }
  return keys;
}

bool key_outside_sandbox_home_folders(std::string_view key, const SandboxHomeKeys& keys) {
  if (key == keys.home) return false;
  for (std::size_t i = 0; i < keys.folders.size(); ++i) {
    if (key == keys.folders[i] || key.starts_with(keys.folder_prefixes[i])) return false;
  }
  return true;
}

bool key_outside_profile_secret_dirs(const std::string& profile_key, std::string_view key) {
  const auto component = first_component_of_key(key, profile_key);
  // A key outside the profile, or the profile's own, has no component and stays allowed.
  return !component || !is_profile_secret_folder(*component);
}

}  // namespace tarvo::shell_runtime
