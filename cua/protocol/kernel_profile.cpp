/*
 * Turns a profile name into its folder under the runtime directory and deletes that folder; both
 * steps go through the same name check, so a name that fails it never becomes a path.
 */
#include "cua/protocol/kernel_profile.hpp"

#include <cstdlib>
#include <system_error>

namespace tarvo::cua {
namespace {

// The prefix alone is 16 bytes long, so the bare prefix passes.
constexpr std::size_t kShortestName = 16;
constexpr std::size_t kLongestName = 99;

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

}  // namespace

bool is_kernel_profile_name(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName || !name.starts_with(kKernelProfilePrefix)) {
    return false;
  }
  for (const char c : name) {
    if (!is_name_character(c)) return false;
  }
  return true;
}

std::optional<std::filesystem::path> kernel_profile_folder(std::string_view name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An empty or relative directory is refused too, since its first character is not a slash.
  if (!is_kernel_profile_name(name) || runtime == nullptr || runtime[0] != '/') return std::nullopt;
  return std::filesystem::path(runtime) / "tarvo" / "cua-kernel" / std::string(name);
}

void delete_cua_kernel_profile(std::string_view name) {
  const auto folder = kernel_profile_folder(name);
  if (!folder) return;
  std::error_code ignored;
  std::filesystem::remove_all(*folder, ignored);
}

}  // namespace tarvo::cua
