#pragma once

// The preparation of a command that runs as a sandbox user: its child
// environment (pager defaults, PATH, Git's safe directories, and for an
// offline run the no-network variables and deny stubs), the sandbox folder and the start line of its log, the
// setup brought up to date for this run's roots (which yields the sandbox
// account's credentials), and the capability identifiers of the run. The
// roots the refresh granted come back with it: the command's mount view is
// built from exactly these lists, so what the plan leaves out (the
// profile's secret folders, what the SSH configuration names) is never
// visible to the command.

#include "shell-runtime/root_plan/sandbox_run_checks.hpp"
#include "shell-runtime/setup/run/setup_failure.hpp"
#include "shell-runtime/setup_orchestration/setup_refresh.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kNoWritableRootSids = "workspace-write sandbox has no writable root capability SIDs";

struct RestrictedLaunchRequest {
  const WindowsSandboxPolicy& policy;
  std::filesystem::path parvi_home;
  std::filesystem::path command_cwd;
  std::map<std::string, std::string>& env;  // made the child's environment in place
  std::span<const std::string> command;
  RootOverrides roots;
  bool proxy_enforced = false;
  bool preserve_proxy_settings = false;
  SetupPlaces places;
};

struct RestrictedLaunch {
  std::filesystem::path sandbox_dir;
  SandboxCredentials credentials;
  std::vector<std::string> capability_sids;
  std::filesystem::path log_dir;
  // The root plan of the run.
  std::vector<std::filesystem::path> read_roots;
  std::vector<std::filesystem::path> write_roots;
  std::vector<std::filesystem::path> deny_read_paths;
  std::vector<std::filesystem::path> deny_write_paths;
  // The policy's writable folders as this launch resolved them.
  ResolvedWritableFolders writable_folders;
};

tl::expected<RestrictedLaunch, SetupError> prepare_restricted_launch(const RestrictedLaunchRequest& request);

}  // namespace tarvo::shell_runtime
