/*
 * Tells who this process is, from an installed package identity, the effective user id and one
 * environment variable. The identity is a single global that set_package_identity replaces and the
 * package getters copy from under the same lock. sandbox_package_family asks for the process's own
 * family first and reads the environment only when there is none.
 */
#include "shell-runtime/registered_core/package_identity.hpp"

#include "common/os_error.hpp"
#include "common/text/unicode.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace tarvo::shell_runtime {
namespace {

// Guards installed_identity. The mutex is not recursive, so nothing that holds it may call another
// of these getters; sandbox_package_family calls process_package_family without holding it.
std::mutex identity_lock;
std::optional<PackageIdentity> installed_identity;

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool valid_family(std::string_view family) {
  // Splits at the last underscore. As the name may not contain one, a family with two underscores
  // is refused.
  const auto split = family.rfind('_');
  if (split == std::string_view::npos) return false;
  const std::string_view name = family.substr(0, split);
  const std::string_view publisher = family.substr(split + 1);
  if (name.empty() || name.size() > 50 || publisher.size() != 13) return false;
  for (char c : name) {
    if (!ascii_alnum(c) && c != '-' && c != '.') return false;
  }
  for (char c : publisher) {
    if (!ascii_alnum(c)) return false;
  }
  return true;
}

}  // namespace

void set_package_identity(std::optional<PackageIdentity> identity) {
  std::lock_guard guard(identity_lock);
  installed_identity = std::move(identity);
}

tl::expected<std::string, RunnerError> token_user_sid() { return "S-1-22-1-" + std::to_string(::geteuid()); }

tl::expected<std::optional<std::string>, RunnerError> current_package_full_name() {
  std::lock_guard guard(identity_lock);
  if (!installed_identity) return std::optional<std::string>();
  return std::optional<std::string>(installed_identity->full_name);
}

tl::expected<std::optional<std::string>, RunnerError> process_package_family() {
  std::lock_guard guard(identity_lock);
  if (!installed_identity) return std::optional<std::string>();
  return std::optional<std::string>(installed_identity->family);
}

std::optional<std::filesystem::path> staged_package_root() {
  std::lock_guard guard(identity_lock);
  if (!installed_identity) return std::nullopt;
  return installed_identity->staged_root;
}

tl::expected<std::optional<std::string>, RunnerError> sandbox_package_family() {
  auto own = process_package_family();
  if (!own || *own) return own;
  const char* value = std::getenv("PARVI_WINDOWS_SANDBOX_PACKAGE_FAMILY");
  // An unset variable means no family, but one that is set and empty is refused, having no
  // underscore. The UTF-8 test comes before the form check to give such bytes their own message.
  if (value == nullptr) return std::optional<std::string>();
  if (!common::is_valid_utf8(value)) return tl::unexpected(RunnerError("service package family is not UTF-8"));
  if (!valid_family(value)) return tl::unexpected(RunnerError("invalid service package family"));
  return std::optional<std::string>(value);
}

tl::expected<std::string, RunnerError> requesting_setup_identity() {
  // The strings of `entry` point into this buffer, so it has to live until pw_name is used in the
  // return value.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns its error number; 0 with `found` still null means that the user id has no
  // account.
  const int error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
  if (found == nullptr) {
    return tl::unexpected(RunnerError::with_context(
        "resolve requesting setup identity",
        RunnerError::with_context("resolve account name",
                                  error != 0 ? common::os_error_text(error) : "no account for the user id")));
  }
  char host[256] = {};
  // One byte less than the array is offered, so a host name cut short still ends in a NUL from the
  // zeroed array.
  if (::gethostname(host, sizeof host - 1) != 0) {
    return tl::unexpected(RunnerError::with_context("query requesting setup identity", common::os_error_text(errno)));
  }
  return std::string(host) + "\\" + found->pw_name;
}

}  // namespace tarvo::shell_runtime
