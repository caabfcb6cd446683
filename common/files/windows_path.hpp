#pragma once

// The Windows path grammar as lexical functions on path text: prefixes
// (verbatim, device, UNC, drive), roots, components, normalisation, joining,
// "~" expansion and verbatim-prefix removal. Permission profiles and policy
// files written on a Windows machine carry such paths; nothing here touches
// a disk or folds letter case. The native (POSIX) forms are in
// absolute_path.hpp.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::common::windows_path {

enum class PrefixKind { kNone, kVerbatimUnc, kVerbatimDisk, kVerbatim, kDevice, kUnc, kDisk };

// A path taken apart. `prefix` is the prefix text exactly as written.
struct ParsedPath {
  PrefixKind kind = PrefixKind::kNone;
  std::string prefix;
  bool root = false;  // a separator after the prefix, or a prefix rooted by itself
  std::vector<std::string> components;  // "." left out, ".." kept
};

bool is_separator(char c);
ParsedPath parse_path(std::string_view path);

// A prefix and a root: C:\x, \\srv\share\x, \\?\C:\x, \\.\pipe\x.
bool is_absolute(std::string_view path);

// "C:\a\.\b\..\c" -> "C:\a\c"; "C:/a//b/" -> "C:\a\b"; "" -> ".".
std::string normalize_path_components(std::string_view path);

// `added` put onto `base` as the platform's join does: an absolute or
// prefixed `added` replaces the base, a rooted one keeps only the base's
// prefix, anything else follows a "\".
std::string join(std::string_view base, std::string_view added);

// "b\c" onto "C:\a" -> "C:\a\b\c"; "D:y" onto "C:\a\b" -> "D:\a\b\y";
// an absolute path stands for itself. Always normalised.
std::string join_path_lexically(std::string_view path, std::string_view base);

// "\\?\C:\x" -> "C:\x", "\\?\UNC\srv\s\x" -> "\\srv\s\x"; nothing for any
// other text.
std::optional<std::string> strip_verbatim_path_prefix(std::string_view text);

// "~", "~\rest" and "~/rest" onto `home`; other text, or no home, unchanged.
std::string expand_home_in_path(std::string_view path, const std::optional<std::string>& home);

}  // namespace tarvo::common::windows_path
