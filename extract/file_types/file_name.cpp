/*
 * Finds the last component of a path and splits it at its last dot, working on views into the
 * caller's text; only the lower-cased extension is a new string.
 */
#include "extract/file_types/file_name.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"

namespace tarvo::extract {

std::optional<std::string_view> file_name(std::string_view path) {
  // Each round drops one trailing component: "a/b/./" becomes "a/b/.", then "a/b", which gives
  // "b".
  while (!path.empty()) {
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!last.empty() && last != ".") {
      if (last == "..") return std::nullopt;
      return last;
    }
    if (slash == std::string_view::npos) return std::nullopt;
    path = path.substr(0, slash);
  }
  return std::nullopt;
}

NameParts split_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A name ending in a dot, such as "a.", has an extension that is present but empty.
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string lower_extension(const std::filesystem::path& path) {
  const std::optional<std::string_view> name = file_name(path.native());
  if (!name) return {};
  const NameParts parts = split_name(*name);
  if (!parts.extension || !common::is_valid_utf8(*parts.extension)) return {};
  return common::ascii_lower(*parts.extension);
}

}  // namespace tarvo::extract
