#pragma once

// The credentials of one sandbox account for a run: loaded from the users
// file when the marker and the file both describe a current setup, the
// password opened with this machine's secret box. The clear password lives
// only in the returned record and never reaches a log.

#include "shell-runtime/setup/run/setup_failure.hpp"
#include "shell-runtime/setup_records/sandbox_users_file.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::shell_runtime {

struct SandboxCredentials {
  std::string username;
  std::string password;
};

// Reverses the sealing of a stored password. The key is the one of the
// user the shell programs run as, so what another user sealed does not
// open: "CryptUnprotectData failed: " and the secret box's reason.
tl::expected<std::string, SetupError> unprotect_machine_secret(std::string_view sealed);

// The clear password of a stored account: "base64 decode password",
// unprotect_machine_secret's failure, or "sandbox password not utf-8".
tl::expected<std::string, SetupError> open_sandbox_user_password(const SandboxUserRecord& record);

// None when the marker or the users file is missing, unreadable or of
// another version than the current setup's.
tl::expected<std::optional<SandboxCredentials>, SetupError> load_sandbox_credentials(
    bool online, const std::filesystem::path& parvi_home);

// A missing file is success; "delete <path>" over the system's error.
tl::expected<void, SetupError> delete_sandbox_users_file(const std::filesystem::path& parvi_home,
                                                         std::string_view reason);

// True when the marker and the users file are both present and current.
bool is_sandbox_setup_complete(const std::filesystem::path& parvi_home);

}  // namespace tarvo::shell_runtime
