#pragma once

// Before every command that runs as a sandbox user: the sandbox made
// current (the orchestrator), the folders this run may read and write
// worked out (the root access plan), and tarvo-shell-setup run once more in
// refresh-only mode so the access lists match exactly those folders. Only
// when the refresh succeeded do the orchestrator's credentials come back.
// Identical concurrent refreshes in one process share one helper run.

#include "shell-runtime/root_plan/root_access_plan.hpp"
#include "shell-runtime/setup/run/setup_failure.hpp"
#include "shell-runtime/setup_orchestration/setup_orchestrator.hpp"
#include "shell-runtime/setup_records/sandbox_credentials.hpp"
#include "shell-runtime/setup_records/setup_payloads.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvo::shell_runtime {

struct RefreshRequest {
  const WindowsSandboxPolicy& policy;
  std::filesystem::path command_cwd;
  const std::map<std::string, std::string>& env;
  std::filesystem::path parvi_home;
  // The lists given to the runner; what is not given is worked out.
  RootOverrides roots;
  // The policy's read-only sub-paths (root_sets_for_cwd) when the caller
  // has just worked them out; otherwise the refresh does.
  std::optional<std::set<std::filesystem::path>> read_only_subpaths;
  bool proxy_enforced = false;
  bool preserve_proxy_settings = false;
  SetupPlaces places;
};

// The orchestrator's credentials, and the roots the refresh granted (what
// the sandbox's mount view is to show).
struct RefreshedSetup {
  SandboxCredentials credentials;
  RefreshRoots roots;
};

tl::expected<RefreshedSetup, SetupError> refresh_sandbox_setup(const RefreshRequest& request);

// While one lives, the setup helper beside the running program is checked
// against the manifest on a thread of its own, for a program that will
// refresh soon: the next refresh that names no other runner takes this
// check instead of starting its own. A check no refresh took ends with it,
// so that no digest is still running when the program exits.
class EarlySetupHelperCheck {
 public:
  // Takes over the check begin() started, or starts one.
  EarlySetupHelperCheck();
  ~EarlySetupHelperCheck();
  EarlySetupHelperCheck(const EarlySetupHelperCheck&) = delete;
  EarlySetupHelperCheck& operator=(const EarlySetupHelperCheck&) = delete;

  // Starts the check before any object takes it over, for a program that
  // starts it before its static objects are made; the object made later
  // ends it.
  static void begin();
};

// The helper run of a refresh for an already worked-out payload (shared by
// identical concurrent callers): "setup refresh: spawning …" in the log,
// orchestrator_helper_launch_failed when it cannot be started, the exit
// failure of a non-zero exit.
tl::expected<void, SetupError> run_refresh_helper(const std::filesystem::path& parvi_home, const SetupPayload& payload,
                                                  const std::optional<std::filesystem::path>& runner);

}  // namespace tarvo::shell_runtime
