#pragma once

// The access entries of a restricted-token run, set in the sandbox home's
// access model (and as POSIX ACLs for identifiers that are real Linux
// principals) before the command starts: each writable root grants its
// capability identifier modify rights without deleting children, the
// protected sub-paths and the extra deny-write paths deny those identifiers
// write, the null device stays usable, and the protected metadata names
// (protocol/writable_folders.hpp: ".git", ".agents", ".tarvo", ".parvi",
// ".aws") of a working folder that is itself a writable root are denied
// write.
// Grants are best effort; a deny-write entry that cannot be placed on a
// path that exists fails the run, since the command would otherwise be free
// to rewrite it.

#include "platform/acl/path_acl.hpp"
#include "shell-runtime/capabilities/cap_sids.hpp"
#include "shell-runtime/root_plan/root_access_plan.hpp"
#include "shell-runtime/runner/runner_error.hpp"

#include <tl/expected.hpp>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::shell_runtime {

inline constexpr std::uint32_t kPerRootGrantMask = 0x1301bf;
inline constexpr std::uint32_t kSingleSidGrantMask = 0x1201bf;
inline constexpr std::uint32_t kNullDeviceGrantMask = 0x1201bf;
inline constexpr std::string_view kNullDevice = "/dev/null";

struct RunCapabilities {
  std::vector<WritableRootSid> writable_roots;  // a workspace-write run
  std::optional<std::string> single_sid;        // a read-only run
};

struct WorkspaceAclRequest {
  const protocol::FileSystemPolicy& policy;
  std::filesystem::path command_cwd;
  const EnvMap& env;
  std::vector<std::filesystem::path> extra_deny_write_paths;
  const RunCapabilities& capabilities;
};

// The paths that now deny the run's identifiers write. Fails with "create
// deny-write path <path>: …" or "deny write access to <path>: …".
tl::expected<std::vector<std::filesystem::path>, RunnerError> apply_workspace_acls(const WorkspaceAclRequest& request,
                                                                                  platform::PathAccess& access);

// Lets the runner's logon identifier use the null device; failures are
// dropped.
void grant_null_device_to_logon_sid(bool enabled, platform::PathAccess& access);

}  // namespace tarvo::shell_runtime
