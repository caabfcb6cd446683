/*
 * Climbs from the working folder to the nearest folder with a .git entry and adds two numbered Git
 * settings for it to the child's environment map. The numbering continues from the count the map
 * already announces, so announced entries keep their places, and the raised count is written last.
 * When no such folder is found, the map stays untouched.
 */
#include "shell-runtime/launch/git_safe_directory.hpp"

#include "common/text/unicode.hpp"
#include "platform/files/paths.hpp"

#include <cstdint>
#include <limits>
#include <system_error>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

std::uint64_t announced_count(const std::map<std::string, std::string>& env) {
  const auto found = env.find("GIT_CONFIG_COUNT");
  if (found == env.end()) return 0;
  std::string_view text = found->second;
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value cannot wrap: after 1844674407370955161 a digit of 5
    // still fits, while a 6 makes the whole count 0.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// A ".git" folder or file (a worktree or submodule), not followed if a link.
bool holds_git(const fs::path& folder) {
  std::error_code error;
  // The call stands left of &&, so error is filled before it is read. An entry that cannot be
  // examined counts as absent, and the climb goes on.
  return fs::symlink_status(folder / ".git", error).type() != fs::file_type::not_found && !error;
}

}  // namespace

void add_git_safe_directory_env(std::map<std::string, std::string>& env, const fs::path& command_cwd) {
  const auto start = platform::canonicalize_path(command_cwd);
  if (!start) return;
  fs::path folder = *start;
  while (!holds_git(folder)) {
    const fs::path parent = folder.parent_path();
    // The parent of the root is the root itself, which ends the climb.
    if (parent.empty() || parent == folder) return;
    folder = parent;
  }
  const std::string repository = common::lossy_utf8(folder.string());
  std::uint64_t count = announced_count(env);
  // Numbers start at 0, so the count is also the next free number: with a count of 2, the new
  // pairs get 2 and 3 and the count becomes 4.
  for (const std::string& value : {repository, repository + "/*"}) {
    env["GIT_CONFIG_KEY_" + std::to_string(count)] = "safe.directory";
    env["GIT_CONFIG_VALUE_" + std::to_string(count)] = value;
    ++count;
  }
  env["GIT_CONFIG_COUNT"] = std::to_string(count);
}

}  // namespace tarvo::shell_runtime
