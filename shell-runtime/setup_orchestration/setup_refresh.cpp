/*
 * Brings the sandbox setup up to date for one command and hands back the credentials together with
 * the roots that were granted. A refresh first takes a check of the helper's bytes, so that the
 * digest runs while the orchestrator and the root plan do their work. The outcome of the
 * orchestrator then feeds a payload, which is encoded and passed through the table of runs in
 * progress to the helper launch, where the check is waited for. The state shared between calls in
 * this code is one slot holding a check started early, which a refresh without a named runner
 * empties.
 */
#include "shell-runtime/setup_orchestration/setup_refresh.hpp"

#include "common/concurrency/hand_over.hpp"
#include "common/concurrency/thread.hpp"
#include "common/text/base64.hpp"
#include "platform/accounts/accounts.hpp"
#include "platform/session/program_path.hpp"
#include "shell-runtime/launch/helper_child.hpp"
#include "shell-runtime/root_plan/root_access_plan.hpp"
#include "shell-runtime/root_plan/sandbox_run_checks.hpp"
#include "shell-runtime/runner/process_identity.hpp"
#include "shell-runtime/sandbox_log/sandbox_log.hpp"
#include "shell-runtime/setup/request/setup_payload.hpp"
#include "shell-runtime/setup_orchestration/helper_launch.hpp"
#include "shell-runtime/setup_orchestration/in_flight_setups.hpp"
#include "shell-runtime/setup_orchestration/setup_errors.hpp"
#include "shell-runtime/setup_orchestration/setup_exit.hpp"
#include "shell-runtime/setup_records/setup_error_report.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <system_error>
#include <thread>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

// The setup helper beside the runner, its bytes checked against the
// manifest on a thread of their own: a refresh starts the check before the
// orchestration and takes its outcome when it launches the helper.
struct HelperCheck {
  // The path asked for, or else the running program; its parent folder is the one the helper is
  // verified against.
  std::optional<fs::path> runner;
  std::optional<fs::path> helper;
  // Without both paths this future has no shared state and get() on it would throw, so the launch
  // tests the paths first. It can be read once, which is why one check serves one launch.
  std::future<tl::expected<platform::OwnedFd, std::string>> checked;  // when both were found
  // Declared last, so it is destroyed before the future and the paths.
  common::NamedThread checking;
};

// The task is shared between the thread's function and this scope. When no thread can be started,
// the task is still here to be run in place: the caller then waits for the digest now, but finds
// the outcome in the same future.
HelperCheck start_helper_check(const std::optional<fs::path>& runner_path) {
  HelperCheck check;
  check.runner = runner_path ? runner_path : platform::running_executable();
  check.helper = setup_helper_path(check.runner);
  if (check.runner && check.helper) {
    // The helper's whole file is digested while the refresh is worked out:
    // the check begins beside this thread rather than queued behind it.
    auto task = std::make_shared<std::packaged_task<tl::expected<platform::OwnedFd, std::string>()>>(
        [helper = *check.helper, folder = check.runner->parent_path()] { return verify_helper(helper, folder); });
    check.checked = task->get_future();
    auto thread = common::spawn_thread_beside("helper check", [task](std::stop_token) { (*task)(); });
    if (thread) {
      check.checking = std::move(*thread);
    } else {
      (*task)();
    }
  }
  return check;
}

// The check started before the refresh was asked for, for the helper beside
// the running program.
// Constant-initialised, so that a program may begin the check before its
// static objects are made.
constinit common::HandOver<HelperCheck> early_check;

// The early check was started for the running program, so a caller that names a runner gets a
// check of its own even if both paths are the same. With the slot empty, a new check is started as
// well.
HelperCheck take_helper_check(const std::optional<fs::path>& runner_path) {
  if (!runner_path) {
    if (auto check = early_check.take()) return std::move(*check);
  }
  return start_helper_check(runner_path);
}

// Runs the helper once and turns each way it can end into a result: not found, not matching or not
// startable gives a launch failure, a non-zero status gives the exit failure, and zero gives
// success.
tl::expected<void, SetupError> run_refresh_launch(const fs::path& parvi_home, const std::string& encoded,
                                                  HelperCheck& check) {
  const fs::path log_folder = sandbox_log_folder(parvi_home);
  const fs::path log_file = sandbox_log_file_path(log_folder, std::chrono::system_clock::now());
  const auto& runner = check.runner;
  const auto& helper = check.helper;
  const std::string helper_text = helper ? helper->string() : std::string(kSetupHelperName);
  // Remembers whether an old report may still be lying there. If it could not be removed, a report
  // found after a failed run might belong to an earlier one, so the exit status is reported
  // instead.
  bool cleared = true;
  if (auto removed = remove_setup_error_report(parvi_home); !removed) {
    write_sandbox_log_line("setup refresh: failed to clear setup_error.json before launch: " + removed.error().full(),
                           log_folder);
    cleared = false;
  }
  // The folder serves the log and failure texts alone, so a working folder that cannot be read is
  // replaced by the home instead of ending the refresh.
  std::error_code cwd_error;
  fs::path cwd = fs::current_path(cwd_error);
  if (cwd_error) cwd = parvi_home;
  const auto launch_failed = [&](const std::string& error) {
    const std::string text = "setup refresh failed to launch helper: helper=" + helper_text + ", cwd=" + cwd.string() +
                             ", log=" + log_file.string() + ", error=" + error;
    write_sandbox_log_line("setup refresh: " + text, log_folder);
    return tl::unexpected(setup_failure(SetupErrorCode::OrchestratorHelperLaunchFailed, text));
  };
  // Has to come before the future is read, since no check was started when either path is absent.
  if (!helper || !runner) return launch_failed(std::string(kSetupHelperName) + " not found beside the runner");
  HelperLaunch launch{.program = *helper, .arguments = {}, .removed_variables = {}, .added_variables = {}};
  if (auto attached = attach_launch_payload_env(launch, encoded); !attached) {
    return tl::unexpected(SetupError(attached.error()));
  }
  // payload_len counts the base64 text, not the JSON: 300 bytes of JSON are logged as 400.
  write_sandbox_log_line("setup refresh: spawning " + helper_text + " (cwd=" + cwd.string() +
                             ", payload_len=" + std::to_string(encoded.size()) + ")",
                         log_folder);
  // Blocks until the digest is done. The descriptor that was checked goes to the launch along with
  // the path, and `checked` keeps it open until the helper has ended.
  const auto checked = check.checked.get();
  if (!checked) return launch_failed(checked.error());
  const auto exit_code = run_checked_helper(launch, *checked);
  if (!exit_code) return launch_failed(exit_code.error());
  if (*exit_code != 0) {
    write_sandbox_log_line("setup refresh: exited with status Some(" + std::to_string(*exit_code) + ")", log_folder);
    return tl::unexpected(setup_exit_failure(parvi_home, cleared, *exit_code));
  }
  // The helper has already succeeded here, so a report that cannot be removed is logged and the
  // refresh still counts as done.
  if (auto removed = remove_setup_error_report(parvi_home); !removed) {
    write_sandbox_log_line("setup refresh: failed to clear setup_error.json after success: " + removed.error().full(),
                           log_folder);
  }
  return {};
}

// Runs on a thread of its own and returns nothing: if the account store cannot be had, the
// preparation is skipped without an error. The credentials are read by reference and must stay in
// place until the thread has ended.
void prepare_logon_check(const SandboxCredentials& credentials) {
  if (auto accounts = platform::account_store()) {
    (*accounts)->prepare_password_check(credentials.username, credentials.password);
  }
}

tl::expected<void, SetupError> run_checked_refresh(const fs::path& parvi_home, const SetupPayload& payload,
                                                   HelperCheck& check) {
  auto json = write_setup_payload_json(payload);
  if (!json) return tl::unexpected(SetupError(json.error()));
  const std::string encoded = common::base64_encode(*json);
  // The encoded payload is the key, so callers share a run when their payloads are identical to
  // the byte. A caller that joins a run in progress does not call its own lambda, and its check
  // goes unused.
  return run_merged_setup(encoded, [&] { return run_refresh_launch(parvi_home, encoded, check); });
}

}  // namespace

// A check that begin() left in the slot is taken out and put back, so the digest already under way
// is kept rather than started again.
EarlySetupHelperCheck::EarlySetupHelperCheck() {
  auto begun = early_check.take();
  early_check.put(begun ? std::move(*begun) : start_helper_check(std::nullopt));
}

void EarlySetupHelperCheck::begin() { early_check.put(start_helper_check(std::nullopt)); }

// Empties the slot; when a refresh has already taken the check there is nothing left to end.
EarlySetupHelperCheck::~EarlySetupHelperCheck() { (void)early_check.take(); }

tl::expected<void, SetupError> run_refresh_helper(const fs::path& parvi_home, const SetupPayload& payload,
                                                  const std::optional<fs::path>& runner) {
  HelperCheck check = take_helper_check(runner);
  return run_checked_refresh(parvi_home, payload, check);
}

// The steps depend on each other: the ports and the local-binding setting in the payload come from
// the orchestrator's outcome, and the credentials leave this function only after the helper has
// succeeded.
tl::expected<RefreshedSetup, SetupError> refresh_sandbox_setup(const RefreshRequest& request) {
  HelperCheck helper_check = take_helper_check(request.places.runner);
  // Read once, so that the read roots, the plan and the payload all follow the same mode.
  const bool registered_core = registered_core_mode();
  const RootPlanContext context{request.policy.file_system, request.command_cwd, request.env, request.parvi_home};
  const RootOverrides& given = request.roots;
  // A list that was given is used as it stands, even an empty one; only an absent list is worked
  // out from the policy.
  const PathList read_roots = given.read_roots ? *given.read_roots
                                               : compute_read_roots(request.command_cwd, request.policy.file_system,
                                                                      request.env, request.parvi_home, registered_core);
  const PathList write_roots = given.write_roots
                                   ? *given.write_roots
                                   : policy_write_roots(request.policy.file_system, request.command_cwd, request.env);

  const OrchestratorRequest orchestration{.policy = request.policy,
                                          .command_cwd = request.command_cwd,
                                          .env = request.env,
                                          .parvi_home = request.parvi_home,
                                          .proxy_enforced = request.proxy_enforced,
                                          .places = request.places};
  auto outcome = run_setup_orchestrator(orchestration, request.preserve_proxy_settings);
  if (!outcome) return tl::unexpected(std::move(outcome).error());
  // The logon after the refresh checks the account's password with a digest
  // slow by design; it is worked out while the refresh is prepared and run.
  std::jthread logon_check(prepare_logon_check, std::cref(outcome->credentials));
  // From here on an early return destroys the thread object first, which joins it, and `outcome`
  // after it, so the thread never reads credentials that are gone.
  if (auto readable = require_root_read_for_elevated(request.policy.file_system, request.command_cwd); !readable) {
    return tl::unexpected(setup_error_of(readable.error()));
  }
  const RootOverrides overrides{read_roots, write_roots, given.deny_read_paths, given.deny_write_paths,
                                given.include_platform_defaults};
  const RootAccessPlan plan = compute_root_access_plan(context, overrides, registered_core);
  // The caller's read-only sub-paths spare working them out again; without them the denied write
  // paths are computed from the same context as the plan.
  RefreshRoots roots{plan.read_roots, plan.write_roots, given.deny_read_paths.value_or(PathList{}),
                     request.read_only_subpaths
                         ? deny_write_paths_with(given.deny_write_paths, *request.read_only_subpaths)
                         : compute_deny_write_paths(context, given.deny_write_paths)};

  auto user = requesting_setup_user();
  if (!user) return tl::unexpected(std::move(user).error());
  const SetupPayload payload =
      access_refresh_payload(request.parvi_home, request.command_cwd, roots,
                             {outcome->proxy_ports, outcome->allow_local_binding}, *user, registered_core);
  // The forms held stay good across the refresh: only what resolved is
  // kept, and the refresh makes folders and grants, it never moves or links
  // one, so what it makes resolves when asked for and nothing kept changes.
  if (auto refreshed = run_checked_refresh(request.parvi_home, payload, helper_check); !refreshed) {
    return tl::unexpected(std::move(refreshed).error());
  }
  // The thread reads the credentials by reference, so it must have ended before they are moved out
  // below.
  logon_check.join();
  return RefreshedSetup{std::move(outcome->credentials), std::move(roots)};
}

}  // namespace tarvo::shell_runtime
