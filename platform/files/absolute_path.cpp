/*
 * Turns path text into normalised absolute paths, with from_absolute as the one gate through which
 * an AbsolutePathBuf is made here. User input has its "~" expanded first, because "~/x" is itself
 * relative and would otherwise be refused or joined onto the current folder.
 */
#include "platform/files/absolute_path.hpp"

#include "platform/files/paths.hpp"

namespace tarvo::platform {

namespace fs = std::filesystem;

std::optional<AbsolutePathBuf> AbsolutePathBuf::from_absolute(const fs::path& path) {
  if (!platform::is_absolute_path(path)) return std::nullopt;
  return AbsolutePathBuf(platform::normalize_path_lexically(path));
}

std::optional<fs::path> home_dir() { return platform::user_home_dir(); }

fs::path expand_home_in_path(const fs::path& path) {
  const std::string& text = path.native();
  if (text.empty() || text[0] != '~') return path;
  if (text.size() > 1 && text[1] != '/') return path;
  const auto home = home_dir();
  if (!home) return path;
  if (text.size() == 1) return *home;
  // Skips the slashes because operator/ drops its left side when the right one is absolute:
  // "~//etc" must join "etc" (rest = 3), as joining "/etc" would lose the home folder.
  size_t rest = 1;
  while (rest < text.size() && text[rest] == '/') ++rest;
  return *home / text.substr(rest);
}

tl::expected<AbsolutePathBuf, std::error_code> absolutize_path(const fs::path& path) {
  if (auto absolute = AbsolutePathBuf::from_absolute(path)) return *absolute;
  std::error_code error;
  const fs::path current = fs::current_path(error);
  if (error) return tl::unexpected(error);
  // Dereferenced without a test: current_path gives an absolute path, so the joined path is
  // absolute too.
  return *AbsolutePathBuf::from_absolute(current / path);
}

tl::expected<AbsolutePathBuf, std::error_code> resolve_user_path(const fs::path& path) {
  return absolutize_path(expand_home_in_path(path));
}

std::optional<AbsolutePathBuf> require_absolute_path(const fs::path& path) {
  return AbsolutePathBuf::from_absolute(expand_home_in_path(path));
}

fs::path join_path_lexically(const fs::path& path, const fs::path& base) {
  if (platform::is_absolute_path(path)) return platform::normalize_path_lexically(path);
  return platform::normalize_path_lexically(base / path);
}

tl::expected<void, std::string> deserialize_absolute_path_with_base(std::string_view text) {
  if (!text.empty() && text[0] == '/') return {};
  return tl::unexpected(std::string(kDeserializedWithoutBase));
}

}  // namespace tarvo::platform
