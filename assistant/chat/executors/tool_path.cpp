#include "assistant/chat/executors/tool_path.hpp"

#include "assistant/chat/executors/authorized_roots.hpp"
#include "platform/files/paths.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <vector>

namespace tarvo::assistant {

namespace fs = std::filesystem;

namespace {

bool exists_on_disk(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// An attachment's local copy is a root too, but nothing can lie below a file.
bool is_existing_non_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace

tl::expected<fs::path, std::string> resolve_tool_path(std::string_view argument, std::span<const std::string> roots,
                                                      bool must_exist) {
  const auto expanded = platform::expand_home_path(argument);
  if (!expanded) return tl::unexpected(expanded.error());
  // Joined to a root, an empty path would name the root itself.
  if (expanded->empty() || platform::is_absolute_path(*expanded)) return require_absolute_tool_path(argument, roots);
  std::vector<fs::path> candidates;
  for (const std::string& root : roots) {
    if (is_existing_non_folder(root)) continue;
    fs::path candidate = platform::normalize_path_lexically(fs::path(root) / *expanded);
    if (!must_exist || exists_on_disk(candidate)) candidates.push_back(std::move(candidate));
  }
  if (candidates.empty()) {
    if (!must_exist) return tl::unexpected(std::string(kNoRootForRelativePath));
    return tl::unexpected(fmt::format("relative path `{}` was not found under any authorized root", argument));
  }
  if (const size_t count = candidates.size(); count > 1) {
    return tl::unexpected(fmt::format(
        "relative path `{}` is ambiguous across {} authorized roots; use an absolute path", argument, count));
  }
  return require_absolute_tool_path(candidates.front().native(), roots);
}

}  // namespace tarvo::assistant
