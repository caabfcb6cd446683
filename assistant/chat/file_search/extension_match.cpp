#include "assistant/chat/file_search/extension_match.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"

namespace tarvo::assistant {

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  if (!common::is_valid_utf8(extension)) return std::nullopt;
  return extension;
}

bool extension_matches(const std::filesystem::path& path, std::span<const std::string> extensions) {
  if (extensions.empty()) return true;
  const auto extension = path_extension(path);
  if (!extension) return false;
  for (const std::string& wanted : extensions) {
    if (common::ascii_iequals(*extension, wanted)) return true;
  }
  return false;
}

}  // namespace tarvo::assistant
