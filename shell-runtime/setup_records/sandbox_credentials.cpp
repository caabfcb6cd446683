#include "shell-runtime/setup_records/sandbox_credentials.hpp"

#include "common/os_error.hpp"
#include "common/text/base64.hpp"
#include "common/text/unicode.hpp"
#include "platform/secret_box/secret_box.hpp"
#include "shell-runtime/sandbox_log/sandbox_log.hpp"
#include "shell-runtime/setup/request/setup_payload.hpp"
#include "shell-runtime/setup_records/setup_marker_record.hpp"

#include <cerrno>
#include <unistd.h>

namespace tarvo::shell_runtime {

namespace fs = std::filesystem;

tl::expected<std::string, SetupError> unprotect_machine_secret(std::string_view sealed) {
  auto plain = platform::open_secret(sealed);
  if (!plain) return tl::unexpected(SetupError("CryptUnprotectData failed: " + plain.error()));
  return std::move(*plain);
}

tl::expected<std::string, SetupError> open_sandbox_user_password(const SandboxUserRecord& record) {
  auto decoded = common::base64_decode(record.password);
  if (!decoded) return tl::unexpected(SetupError::with_context("base64 decode password", SetupError(decoded.error())));
  auto plain = unprotect_machine_secret(std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size()));
  if (!plain) return tl::unexpected(std::move(plain).error());
  if (!common::is_valid_utf8(*plain)) {
    return tl::unexpected(SetupError::with_context("sandbox password not utf-8",
                                                   SetupError("invalid utf-8 sequence in the decrypted password")));
  }
  return std::move(*plain);
}

tl::expected<std::optional<SandboxCredentials>, SetupError> load_sandbox_credentials(bool online,
                                                                                     const fs::path& parvi_home) {
  const auto marker = read_setup_marker(parvi_home);
  if (!marker || marker->version != kSetupVersion) return std::optional<SandboxCredentials>();
  const auto users = read_sandbox_users_file(parvi_home);
  if (!users || users->version != kSetupVersion) return std::optional<SandboxCredentials>();
  const SandboxUserRecord& record = online ? users->online : users->offline;
  auto password = open_sandbox_user_password(record);
  if (!password) return tl::unexpected(std::move(password).error());
  return std::optional<SandboxCredentials>(SandboxCredentials{record.username, std::move(*password)});
}

tl::expected<void, SetupError> delete_sandbox_users_file(const fs::path& parvi_home, std::string_view reason) {
  const fs::path path = sandbox_users_file_path(parvi_home);
  sandbox_debug_log(std::string(reason) + "; deleting " + path.string(), sandbox_log_folder(parvi_home));
  if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
  return tl::unexpected(SetupError::with_context("delete " + path.string(), SetupError(common::os_error_text(errno))));
}

bool is_sandbox_setup_complete(const fs::path& parvi_home) {
  const auto marker = read_setup_marker(parvi_home);
  if (!marker || marker->version != kSetupVersion) return false;
  const auto users = read_sandbox_users_file(parvi_home);
  return users && users->version == kSetupVersion;
}

}  // namespace tarvo::shell_runtime
