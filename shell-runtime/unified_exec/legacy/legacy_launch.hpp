#pragma once

// What the restricted-token level checks and prepares before its token
// exists: a managed, restricted profile whose reading a restricted token can
// enforce (the whole file system readable, at most /tmp denied), the child
// environment (pager defaults, and for an offline profile the no-network
// variables and deny stubs), the sandbox log folder, and the roots the run
// may write.

#include "shell-runtime/root_plan/root_access_plan.hpp"
#include "shell-runtime/root_plan/sandbox_run_checks.hpp"
#include "shell-runtime/runner/runner_error.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tarvo::shell_runtime {

struct LegacyLaunchRequest {
  const protocol::TaggedPermissionProfile& profile;
  std::vector<std::filesystem::path> workspace_roots;
  std::filesystem::path parvi_home;
  std::filesystem::path command_cwd;
  EnvMap& env;  // made the child's environment in place
  std::span<const std::string> command;
  bool inherit_path = false;
};

struct LegacyLaunch {
  WindowsSandboxPolicy policy;
  bool workspace_write = false;
  std::filesystem::path cwd;
  std::filesystem::path log_dir;  // the .sandbox folder
};

tl::expected<LegacyLaunch, RunnerError> prepare_legacy_launch(const LegacyLaunchRequest& request);

// "Restricted read-only access requires the elevated shell sandbox
// backend" unless the policy reads `root` and denies nothing but `slash_tmp`.
tl::expected<void, RunnerError> require_full_read_for_legacy(const protocol::FileSystemPolicy& policy);

// The roots a legacy run may write from `cwd`: the policy's, with the
// protective filters of the root plan applied.
PathList legacy_writable_roots(const WindowsSandboxPolicy& policy, const std::filesystem::path& cwd, const EnvMap& env,
                               const std::filesystem::path& parvi_home);

}  // namespace tarvo::shell_runtime
