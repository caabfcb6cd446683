#pragma once

// The access lists of the three sandbox folders under the sandbox home:
// .sandbox-bin, which the sandbox group may read and run; .sandbox, the
// setup program's own state, which the group may read but not change (the
// elevated setup trusts what is there); .sandbox-secrets, denied to the
// group outright. Root, the administrators and the real user keep access.

#include "platform/acl/folder_acl.hpp"
#include "shell-runtime/setup/request/setup_payload.hpp"
#include "shell-runtime/setup/run/setup_failure.hpp"
#include "shell-runtime/setup/run/setup_machine.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <string>

namespace tarvo::shell_runtime {

inline constexpr std::uint32_t kReadExecuteMask = 0x1200A9;
inline constexpr std::uint32_t kReadWriteExecuteMask = 0x1201BF;
inline constexpr std::uint32_t kModifyMask = 0x1301BF;
inline constexpr std::uint32_t kModifyWriteDacMask = 0x1701BF;

struct SandboxFolderLock {
  bool group_denied = false;
  std::uint32_t group_mask = 0;
  std::uint32_t account_mask = 0;
  bool protect = false;
};

tl::expected<void, SetupError> lock_sandbox_dir(const std::filesystem::path& folder, const std::string& account,
                                                const std::string& group_sid, const SandboxFolderLock& lock,
                                                const std::string& mode, SetupMachine& machine);

tl::expected<void, SetupError> lock_sandbox_bin_dir(const SetupPayload& payload, const std::string& group_sid,
                                                    SetupMachine& machine);
tl::expected<void, SetupError> lock_sandbox_dirs(const SetupPayload& payload, const std::string& group_sid,
                                                 SetupMachine& machine);

}  // namespace tarvo::shell_runtime
