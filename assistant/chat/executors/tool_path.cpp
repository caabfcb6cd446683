#include "assistant/chat/executors/tool_path.hpp"

#include "common/files/path_error.hpp"
#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "documents/files/authorized_roots.hpp"
#include "platform/files/paths.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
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
  if (expanded->empty() || platform::is_absolute_path(*expanded)) return documents::require_absolute_tool_path(argument, roots);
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
  return documents::require_absolute_tool_path(candidates.front().native(), roots);
}

std::string unusable_path_text(std::string_view what, const fs::path& path, int error_number) {
  const std::string shown = common::lossy_utf8(path.native());
  if (error_number == 0 || error_number == ENOENT) return fmt::format("{} does not exist: {}", what, shown);
  return fmt::format("cannot use {}: {}", shown, common::path_error_text(path, error_number));
}

tl::expected<fs::path, std::string> resolve_path_argument(const nlohmann::json& arguments, std::string_view key,
                                                          std::string_view missing,
                                                          std::span<const std::string> roots, bool must_exist) {
  if (!arguments.is_object()) return tl::unexpected(std::string(missing));
  const auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_string()) return tl::unexpected(std::string(missing));
  return resolve_tool_path(found->get_ref<const std::string&>(), roots, must_exist);
}

std::uint64_t unsigned_argument(const nlohmann::json& arguments, std::string_view key, std::uint64_t fallback) {
  if (!arguments.is_object()) return fallback;
  const auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_number_integer()) return fallback;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  return found->get<std::int64_t>() < 0 ? fallback : static_cast<std::uint64_t>(found->get<std::int64_t>());
}

bool true_argument(const nlohmann::json& arguments, std::string_view key) {
  if (!arguments.is_object()) return false;
  const auto found = arguments.find(key);
  return found != arguments.end() && found->is_boolean() && found->get<bool>();
}

bool destination_has_extension(const fs::path& destination, std::string_view extension) {
  const std::string name = destination.filename().string();
  const std::size_t dot = name.rfind('.');
  return name != ".." && dot != std::string::npos && dot != 0 &&
         common::ascii_iequals(std::string_view(name).substr(dot + 1), extension);
}

}  // namespace tarvo::assistant
