#include "shell-runtime/elevated/runner_client.hpp"

namespace tarvo::shell_runtime {

tl::expected<RunnerPipes, RunnerError> spawn_via_elevated_runner(
    const std::filesystem::path&, const std::filesystem::path&, const SandboxUserRecord&,
    const std::optional<std::filesystem::path>&, SpawnRequest&, const std::optional<ElevatedAccessPlan>&,
    ElevatedRunnerLimits, const std::filesystem::path&) {
  return tl::unexpected(RunnerError("elevated runner client under construction"));
}

tl::expected<RunnerPipes, RunnerError> spawn_via_elevated_runner(
    const std::filesystem::path& parvi_home, const std::filesystem::path& command_cwd,
    const SandboxUserRecord& account, const std::optional<std::filesystem::path>& log_dir, SpawnRequest& request,
    const std::optional<ElevatedAccessPlan>& plan, ElevatedRunnerLimits limits) {
  return spawn_via_elevated_runner(parvi_home, command_cwd, account, log_dir, request, plan, limits, "/proc/self/exe");
}

}  // namespace tarvo::shell_runtime
