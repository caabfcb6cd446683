// host_executable: the absolute paths under which a bare program name may
// be found. Paths are normalised lexically and kept once each, in order;
// each must name the program itself (git.exe and GIT.CMD name git).

#include "common/text/unicode.hpp"
#include "execpolicy/builtins.hpp"
#include "execpolicy/executable_name.hpp"
#include "platform/files/paths.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tarvo::execpolicy {

namespace {

PolicyError invalid_rule(std::string message) { return InvalidRule{std::move(message)}; }

// One path component that names a file: no separator of either system
// (policies are written for Windows too), not "." or "..".
bool is_bare_executable_name(std::string_view name) {
  return name.find_first_of("/\\") == std::string_view::npos && name != "." && name != "..";
}

tl::expected<platform::AbsolutePathBuf, PolicyError> read_path(const PolicyValue& value, std::string_view name,
                                                            const std::string& normalized_name) {
  const std::string* text = value.as_string();
  if (!text) {
    return tl::unexpected(invalid_rule(fmt::format("host_executable paths must be strings (got {})", value.type_name())));
  }
  if (!platform::is_absolute_path(*text)) {
    return tl::unexpected(invalid_rule(fmt::format("host_executable paths must be absolute (got {})", *text)));
  }
  auto path = platform::resolve_user_path(*text);
  if (!path) {
    return tl::unexpected(invalid_rule(fmt::format("invalid absolute path `{}`: {}", *text, path.error().message())));
  }
  const std::string file_name = path->path().filename().native();
  if (file_name.empty() || !common::is_valid_utf8(file_name) ||
      normalize_executable_name(file_name) != normalized_name) {
    return tl::unexpected(invalid_rule(fmt::format("host_executable path `{}` must have basename `{}`", *text, name)));
  }
  return std::move(*path);
}

}  // namespace

tl::expected<void, PolicyError> host_executable(PolicyBuilder& builder, std::string_view name,
                                                const std::vector<PolicyValue>& paths) {
  if (name.empty()) return tl::unexpected(invalid_rule("host_executable name cannot be empty"));
  if (!is_bare_executable_name(name)) {
    return tl::unexpected(invalid_rule(fmt::format("host_executable name must be a bare executable name (got {})", name)));
  }
  const std::string normalized_name = normalize_executable_name(name);
  HostExecutablePaths kept;
  for (const PolicyValue& value : paths) {
    auto path = read_path(value, name, normalized_name);
    if (!path) return tl::unexpected(std::move(path.error()));
    if (std::find(kept.begin(), kept.end(), *path) == kept.end()) kept.push_back(std::move(*path));
  }
  builder.host_executables[normalized_name] = std::make_shared<const HostExecutablePaths>(std::move(kept));
  return {};
}

}  // namespace tarvo::execpolicy
