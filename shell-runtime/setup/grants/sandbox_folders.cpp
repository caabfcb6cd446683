#include "shell-runtime/setup/grants/sandbox_folders.hpp"

#include "shell-runtime/setup/run/safe_files.hpp"

#include <system_error>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

tl::expected<std::string, SetupError> resolved(platform::AccountStore& accounts, std::string_view name) {
  auto sid = accounts.resolve_account_sid(name);
  if (!sid) return tl::unexpected(SetupError(sid.error()));
  auto text = platform::sid_to_string(*sid);
  if (!text) return tl::unexpected(SetupError(text.error()));
  return std::move(*text);
}

}  // namespace

tl::expected<void, SetupError> lock_sandbox_dir(const fs::path& folder, const std::string& account,
                                                const std::string& group_sid, const SandboxFolderLock& lock,
                                                const std::string& mode, SetupMachine& machine) {
  // In "provision-only" the folder is held, reached without following a
  // link, and its list is set through the held descriptor.
  std::optional<platform::OwnedFd> held;
  if (mode == "provision-only") {
    auto opened = open_directory_no_reparse(folder, true);
    if (!opened) return tl::unexpected(opened.error());
    held = std::move(*opened);
  } else {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return tl::unexpected(SetupError(error.message()));
  }
  auto system = resolved(*machine.accounts, "SYSTEM");
  if (!system) return tl::unexpected(system.error());
  auto administrators = resolved(*machine.accounts, "Administrators");
  if (!administrators) return tl::unexpected(administrators.error());
  auto owner = resolved(*machine.accounts, account);
  if (!owner) return tl::unexpected(owner.error());
  auto group = platform::sid_to_string(group_sid);
  if (!group) return tl::unexpected(SetupError(group.error()));

  platform::FolderDacl dacl;
  dacl.protect = lock.protect;
  // Deny entries come first, as a canonical list orders them.
  dacl.entries.push_back({*group, lock.group_denied, lock.group_mask});
  dacl.entries.push_back({*system, false, lock.protect ? kModifyWriteDacMask : kModifyMask});
  dacl.entries.push_back({*administrators, false, kModifyMask});
  dacl.entries.push_back({*owner, false, lock.account_mask});
  if (auto set = machine.folders->set_folder_dacl(folder, dacl, held ? held->fd() : -1); !set) {
    return tl::unexpected(SetupError(std::string(held ? "set the access list of the held" : "set the access list of the") +
                                     " sandbox dir failed: " + set.error()));
  }
  return {};
}

tl::expected<void, SetupError> lock_sandbox_bin_dir(const SetupPayload& payload, const std::string& group_sid,
                                                    SetupMachine& machine) {
  if (payload.runtime == "registered") return {};
  const fs::path folder = fs::path(payload.parvi_home) / ".sandbox-bin";
  auto locked = lock_sandbox_dir(folder, payload.real_user, group_sid,
                                 {false, kReadExecuteMask, kModifyWriteDacMask, true}, payload.mode, machine);
  if (!locked) {
    return tl::unexpected(setup_failure(SetupErrorCode::HelperSandboxLockFailed,
                                        "lock sandbox bin dir " + folder.string() + " failed: " + locked.error().full()));
  }
  return {};
}

tl::expected<void, SetupError> lock_sandbox_dirs(const SetupPayload& payload, const std::string& group_sid,
                                                 SetupMachine& machine) {
  const fs::path home(payload.parvi_home);
  const fs::path state = home / ".sandbox";
  // Read and traverse only: a sandbox account that could write here could
  // plant state the elevated setup reads back.
  if (auto locked = lock_sandbox_dir(state, payload.real_user, group_sid,
                                     {false, kReadExecuteMask, kReadWriteExecuteMask, false}, payload.mode, machine);
      !locked) {
    return tl::unexpected(setup_failure(SetupErrorCode::HelperSandboxLockFailed,
                                        "lock sandbox dir " + state.string() + " failed: " + locked.error().text()));
  }
  const fs::path secrets = home / ".sandbox-secrets";
  if (auto locked = lock_sandbox_dir(secrets, payload.real_user, group_sid,
                                     {true, kModifyMask, kReadWriteExecuteMask, false}, payload.mode, machine);
      !locked) {
    return tl::unexpected(setup_failure(SetupErrorCode::HelperSandboxLockFailed,
                                        "lock sandbox secrets dir " + secrets.string() + " failed: " +
                                            locked.error().text()));
  }
  std::error_code ignored;
  const fs::path misplaced = state / "sandbox_users.json";
  if (fs::symlink_status(misplaced, ignored).type() != fs::file_type::not_found) fs::remove(misplaced, ignored);
  return {};
}

}  // namespace tarvo::shell_runtime
