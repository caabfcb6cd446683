#include "shell-runtime/runner/unified_exec.hpp"

#include "shell-runtime/launch/restricted_launch.hpp"
#include "shell-runtime/root_plan/root_access_plan.hpp"
#include "shell-runtime/root_plan/sandbox_run_checks.hpp"
#include "shell-runtime/setup_orchestration/setup_errors.hpp"

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> paths_of(const std::vector<utils::AbsolutePathBuf>& paths) {
  std::vector<fs::path> out;
  out.reserve(paths.size());
  for (const auto& path : paths) out.push_back(path.path());
  return out;
}

// The profile check and the launch preparation (which brings the sandbox
// setup up to date) run for real; starting the command as the sandbox user
// is not built yet, and its stand-in answers once the preparation is done.
class ElevatedBackend final : public UnifiedExec {
 public:
  tl::expected<int, RunnerError> run(const UnifiedExecRequest& request) override {
    const WindowsSandboxWrapperRequest& launch = request.launch;
    auto policy = require_managed_restricted_profile(launch.permission_profile, paths_of(launch.workspace_roots));
    if (!policy) return tl::unexpected(std::move(policy).error());
    std::map<std::string, std::string> env = launch.env;
    auto prepared = prepare_restricted_launch(RestrictedLaunchRequest{
        .policy = *policy,
        .parvi_home = launch.parvi_home,
        .command_cwd = launch.command_cwd.path(),
        .env = env,
        .command = launch.command,
        .roots = root_overrides_of(launch),
        .proxy_enforced = launch.proxy_enforced,
        .preserve_proxy_settings = launch.preserve_proxy_settings,
        .places = {}});
    if (!prepared) return tl::unexpected(runner_error_of(prepared.error()));
    return tl::unexpected(RunnerError(std::string(kElevatedBackendUnavailable)));
  }
};

}  // namespace

std::unique_ptr<UnifiedExec> elevated_unified_exec() { return std::make_unique<ElevatedBackend>(); }

}  // namespace tarvo::shell_runtime
