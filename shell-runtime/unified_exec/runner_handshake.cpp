/*
 * Carries one elevated start from access plan to pipes: plan, first attempt, at most one recovery,
 * one recorded outcome. The same plan object is handed to each attempt, and only the refresh path
 * brings other credentials. The kind of failure record picks the recovery, and a failed recovery
 * step replaces the first error. The whole sequence runs on a thread of its own while the caller
 * waits.
 */
#include "shell-runtime/unified_exec/runner_handshake.hpp"

#include "common/text/ascii.hpp"
#include "platform/files/paths.hpp"
#include "platform/logon/logon.hpp"
#include "shell-runtime/runner/process_identity.hpp"
#include "shell-runtime/runner_io/runner_result.hpp"
#include "shell-runtime/setup_orchestration/setup_errors.hpp"

#include <exception>
#include <future>
#include <thread>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

bool is_logon_code(std::uint32_t code) {
  return code == 1312 || code == platform::kLogonFailure || code == platform::kAccountDisabled;
}

// A program installed through the system's application store; its start
// fails with 1312 for reasons a new password does not mend.
bool under_windowsapps(const fs::path& path) {
  // Whole components are compared, ignoring ASCII case: /apps/WindowsApps/tool matches,
  // /apps/windowsapps-old does not.
  for (const auto& part : path) {
    if (common::ascii_iequals(part.native(), "windowsapps")) return true;
  }
  return false;
}

void record_startup(bool success) {
  record_runner_result(count_through_global_metrics, registered_core_mode(), "startup", success ? "success" : "error");
}

PathList path_list(const std::vector<fs::path>& paths) { return PathList(paths.begin(), paths.end()); }

}  // namespace

// A logon error is judged by its code alone. A startup error must come from the spawn stage and
// carry a logon code, and only there does 1312 depend on the first workspace root: under a
// windowsapps folder it gives false, with no roots at all it gives true. The other two codes give
// true wherever the root lies.
bool should_refresh_sandbox_credentials(const RunnerError& error, const std::vector<fs::path>& workspace_roots) {
  if (const auto* logon = std::get_if<RunnerLogonError>(&error.record())) return is_logon_code(logon->code);
  const auto* startup = std::get_if<RunnerStartupError>(&error.record());
  if (startup == nullptr || startup->payload.stage != ErrorStage::kSpawnChild) return false;
  const auto code = startup->payload.windows_error_code;
  if (!code || !is_logon_code(*code)) return false;
  if (*code != 1312) return true;
  return workspace_roots.empty() || !under_windowsapps(workspace_roots.front());
}

tl::expected<RunnerPipes, RunnerError> runner_handshake_task(const ElevatedLaunchRequest& launch) {
  // The plan and the spawn request take the forms of the same roots again
  // on this thread: each is resolved once.
  const platform::CanonicalFormsHeld forms;
  const UnifiedExecRequest& request = launch.request;
  const fs::path parvi_home = request.launch.parvi_home;
  std::optional<ElevatedAccessPlan> plan;
  // A request that already names a private desktop skips the preparation, and the run receives an
  // empty plan.
  if (!request.private_desktop_name) {
    RootOverrides roots{.read_roots = path_list(launch.launch.read_roots),
                        .write_roots = path_list(launch.launch.write_roots),
                        .deny_read_paths = path_list(launch.launch.deny_read_paths),
                        .deny_write_paths = path_list(launch.launch.deny_write_paths),
                        .include_platform_defaults = false};
    // The refresh planned these roots for this launch: the run's plan is
    // that plan, not a second walk of every root.
    const RootAccessPlan planned{launch.launch.read_roots, launch.launch.write_roots};
    auto prepared = prepare_elevated_run(
        ElevatedRunRequest{launch.policy, request.launch.command_cwd.path(), launch.env, parvi_home,
                           &launch.launch.writable_folders, &planned},
        roots,
        launch.launch.capability_sids, request.launch.network_proxy_restricting_sid);
    // Returning here bypasses record_startup, so a failed preparation adds nothing to the start-up
    // count.
    if (!prepared) return tl::unexpected(std::move(prepared).error());
    plan = std::move(*prepared);
  }

  auto result = run_elevated_command(launch, plan, launch.launch.credentials);
  if (!result) {
    // This pointer reaches into the error held by result, so it must not be read once result has
    // been assigned again.
    const auto* logon = std::get_if<RunnerLogonError>(&result.error().record());
    std::vector<fs::path> workspace_roots;
    for (const auto& root : request.launch.workspace_roots) workspace_roots.push_back(root.path());
    // Only one branch runs. If this second attempt fails too, even with a logon code, its error is
    // returned without a refresh.
    if (logon != nullptr && logon->code == platform::kServiceAlreadyRunning) {
      result = run_elevated_command(launch, plan, launch.launch.credentials);
    } else if (should_refresh_sandbox_credentials(result.error(), workspace_roots)) {
      // The refresh starts only after the users file is deleted. If the deletion fails, the
      // accounts are left alone and that error is what the caller sees.
      if (auto deleted = delete_sandbox_users_file(parvi_home, kSandboxLoginFailed); !deleted) {
        result = tl::unexpected(runner_error_of(deleted.error()));
      } else if (auto refreshed = refresh_sandbox_setup(RefreshRequest{
                     .policy = launch.policy,
                     .command_cwd = request.launch.command_cwd.path(),
                     .env = request.launch.env,
                     .parvi_home = parvi_home,
                     .roots = launch.roots,
                     .read_only_subpaths = std::nullopt,
                     .proxy_enforced = request.launch.proxy_enforced,
                     .preserve_proxy_settings = request.launch.preserve_proxy_settings,
                     .places = {.runner = launch.runner_executable, .provisioning = {}}});
                 !refreshed) {
        result = tl::unexpected(runner_error_of(refreshed.error()));
      } else {
        // The credentials in launch are the ones that were just refused, so the last attempt must
        // take those the refresh returned.
        result = run_elevated_command(launch, plan, std::move(refreshed->credentials));
      }
    }
  }
  // Counts the final result, not the attempts: a refused logon followed by a good second start is
  // one success, while a failed deletion or refresh is one error.
  record_startup(result.has_value());
  return result;
}

tl::expected<RunnerPipes, RunnerError> run_runner_handshake(const ElevatedLaunchRequest& launch) {
  std::packaged_task<tl::expected<RunnerPipes, RunnerError>()> task([&launch] { return runner_handshake_task(launch); });
  auto done = task.get_future();
  // Joining before this function returns keeps the captured reference to launch valid. The
  // packaged task stores an exception in the future; thrown straight out of a thread's function,
  // it would end the process.
  std::thread(std::move(task)).join();
  try {
    return done.get();
  } catch (const std::exception& failure) {
    return tl::unexpected(RunnerError(std::string(kHandshakeTaskFailed) + failure.what()));
  }
}

}  // namespace tarvo::shell_runtime
