/*
 * Starts a command under a restricted token and returns a live session while a detached waiter
 * thread sees the command to its end. One start runs straight through: the launch is prepared, the
 * token made, the access entries written, the view compiled from both, the desktop opened and the
 * process started with its reader and writer threads. The order matters, because the denied paths
 * found while writing the entries feed both the view and the desktop key. Afterwards the session
 * and the waiter share the job and, with a terminal, the console holder, each behind its own
 * mutex. A failing step returns its error and no session.
 */
#include "shell-runtime/unified_exec/legacy/legacy_backend.hpp"

#include "platform/acl/path_acl.hpp"
#include "platform/sid/sid.hpp"
#include "shell-runtime/capabilities/cap_sids.hpp"
#include "shell-runtime/command_runner/command_guard.hpp"
#include "shell-runtime/command_runner/command_runner.hpp"
#include "shell-runtime/launch/restricted_launch.hpp"
#include "shell-runtime/runner_io/stream_relay.hpp"
#include "shell-runtime/token/process_creation.hpp"
#include "shell-runtime/token/restricted_token.hpp"
#include "shell-runtime/unified_exec/legacy/legacy_launch.hpp"
#include "shell-runtime/unified_exec/legacy/legacy_process.hpp"
#include "shell-runtime/unified_exec/legacy/workspace_acls.hpp"

#include <unistd.h>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

// Session channels: room for 128 input chunks, 256 output chunks a stream.
constexpr std::size_t kStdinChunks = 128;
constexpr std::size_t kOutputChunks = 256;

std::vector<fs::path> paths_of(const std::vector<platform::AbsolutePathBuf>& paths) {
  std::vector<fs::path> out;
  for (const auto& path : paths) out.push_back(path.path());
  return out;
}

// Shares the job with the waiter, so the job lives as long as either still holds it. A call after
// the command has ended still succeeds: LegacyJob::terminate returns early once the job is
// settled, so no signal goes to a pid that may have been reaped.
class JobTerminator final : public platform::ProcessTerminator {
 public:
  explicit JobTerminator(std::shared_ptr<LegacyJob> job) : job_(std::move(job)) {}
  tl::expected<void, std::string> terminate() override {
    terminate_legacy_process_tree(*job_);
    return {};
  }

 private:
  std::shared_ptr<LegacyJob> job_;
};

// Reaches the terminal through the holder and not through a descriptor of its own. The waiter
// empties the holder under the same mutex when the command ends, so a late resize gets the
// kNotAttachedToPty error instead of acting on a closed or reused descriptor.
class ConsoleResizer final : public platform::SizeController {
 public:
  explicit ConsoleResizer(std::shared_ptr<PseudoConsoleHolder> holder) : holder_(std::move(holder)) {}
  tl::expected<void, std::string> resize(std::uint16_t rows, std::uint16_t cols) override {
    return resize_pseudo_console(*holder_, rows, cols);
  }

 private:
  std::shared_ptr<PseudoConsoleHolder> holder_;
};

// A token with the capabilities it was made from. restricted_run fills either writable_roots or
// single_sid, never both, and the access entries and the desktop key are later built from
// whichever is set.
struct RestrictedRun {
  AccessToken token;
  RunCapabilities capabilities;
};

// Makes the token in one of two shapes. A workspace-write run gets one capability SID for each
// writable root, so three roots give a token with three SIDs; any other run gets the single
// read-only SID. The stored SIDs are loaded before the choice, so a failure there stops both
// kinds.
tl::expected<RestrictedRun, RunnerError> restricted_run(const LegacyLaunch& launch, const fs::path& parvi_home,
                                                        const EnvMap& env) {
  auto cap_sids = load_or_create_cap_sids(parvi_home);
  if (!cap_sids) return tl::unexpected(RunnerError(cap_sids.error()));
  RestrictedRun run;
  if (launch.workspace_write) {
    auto roots = writable_root_capability_sids(parvi_home, launch.cwd,
                                               legacy_writable_roots(launch.policy, launch.cwd, env, parvi_home));
    if (!roots) return tl::unexpected(RunnerError(roots.error()));
    // workspace_write comes from the resolved policy entries, while this list comes from the root
    // plan with its filters, so the flag alone does not promise a root. A run left with none is
    // refused here, before a token is made.
    if (roots->empty()) return tl::unexpected(RunnerError(std::string(kNoWritableRootSids)));
    std::vector<std::string> sids;
    for (const auto& root : *roots) sids.push_back(root.sid);
    auto token = create_restricted_token(current_process_token(), sids);
    if (!token) return tl::unexpected(std::move(token).error());
    run.token = std::move(*token);
    run.capabilities.writable_roots = std::move(*roots);
    return run;
  }
  // Parsed only to check it, so that a malformed stored value is reported with its text before any
  // token is attempted.
  if (!platform::Sid::parse(cap_sids->readonly)) {
    return tl::unexpected(RunnerError("invalid SID string: " + cap_sids->readonly));
  }
  auto token = restricted_token_for_sid(cap_sids->readonly);
  if (!token) return tl::unexpected(std::move(token).error());
  run.token = std::move(*token);
  run.capabilities.single_sid = cap_sids->readonly;
  return run;
}

// A started command with the parts of its session (all but the
// terminator), its job, its terminal and the worker of its output.
struct StartedLegacy {
  platform::ProcessSessionParts parts;
  common::Sender<std::int32_t> exit;
  std::shared_ptr<LegacyJob> job = nullptr;
  std::shared_ptr<PseudoConsoleHolder> console = nullptr;
  std::thread output_worker = {};
  // Where the runner's own words go: the error stream, or the terminal.
  std::optional<common::Sender<platform::ByteChunk>> tell = std::nullopt;
};

// Creates the channels, starts the command and ties each channel to a thread. The terminator stays
// null in the returned parts, and the caller must set it before the session is built. On a failed
// start no thread has been launched yet, so returning the error leaves nothing to join.
tl::expected<StartedLegacy, RunnerError> start_legacy_process(const platform::ConfinedView& view,
                                                              const std::vector<std::string>& command, bool tty,
                                                              bool stdin_open, const platform::RepositoryGuard* guard) {
  auto [stdin_tx, stdin_rx] = common::bounded_channel<platform::ByteChunk>(kStdinChunks);
  auto [stdout_tx, stdout_rx] = common::bounded_channel<platform::ByteChunk>(kOutputChunks);
  // One slot is enough: the waiter sends a single exit code, so its send finds room even if nobody
  // is receiving yet.
  auto [exit_tx, exit_rx] = common::bounded_channel<std::int32_t>(1);
  StartedLegacy started{.parts = platform::ProcessSessionParts{.stdin_sender = std::move(stdin_tx),
                                   .stdout_subscription = std::move(stdout_rx),
                                   .stderr_subscription = std::nullopt,
                                   .exit_code_receiver = std::move(exit_rx),
                                   .terminator = nullptr,
                                   .writer_task = std::nullopt,
                                   .size_controller = nullptr,
                                   .tty = tty},
                         .exit = std::move(exit_tx)};
  if (tty) {
    auto process = create_pseudo_console_process(view, command, guard);
    if (!process) return tl::unexpected(std::move(process).error());
    started.job = std::make_shared<LegacyJob>(std::move(process->process));
    // A second sender on the output stream, copied before the first is moved into the reader
    // thread. With it the waiter can still add the guard's messages after the reader has finished.
    started.tell = stdout_tx;
    started.output_worker = spawn_pipe_reader_thread(std::move(process->output_reader), std::move(stdout_tx));
    // The final true has typed input translated for the terminal; the pipe branch passes false,
    // and its bytes reach the command unchanged.
    started.parts.writer_task = spawn_legacy_stdin_writer(std::move(process->input_writer), std::move(stdin_rx), true);
    started.console = std::make_shared<PseudoConsoleHolder>();
    started.console->control = std::move(process->control);
    started.parts.size_controller = std::make_unique<ConsoleResizer>(started.console);
  } else {
    auto process = spawn_with_pipes(view, command, stdin_open, true, guard);
    if (!process) return tl::unexpected(std::move(process).error());
    started.job = std::make_shared<LegacyJob>(std::move(process->process));
    auto [stderr_tx, stderr_rx] = common::bounded_channel<platform::ByteChunk>(kOutputChunks);
    started.tell = stderr_tx;
    started.parts.stderr_subscription = std::move(stderr_rx);
    std::thread out = spawn_pipe_reader_thread(std::move(process->stdout_reader), std::move(stdout_tx));
    std::thread err = spawn_pipe_reader_thread(std::move(process->stderr_reader), std::move(stderr_tx));
    // Wraps both readers in one thread, so the waiter has a single output_worker to join with a
    // terminal or with pipes.
    started.output_worker = std::thread(join_output_pumps, std::move(out), std::move(err));
    started.parts.writer_task = spawn_legacy_stdin_writer(std::move(process->stdin_writer), std::move(stdin_rx), false);
  }
  return started;
}

// The named desktop, else the shared one of this token and plan.
tl::expected<PrivateDesktop, RunnerError> legacy_desktop(const UnifiedExecRequest& request, const RestrictedRun& run,
                                                         const LegacyLaunch& launch, const EnvMap& env,
                                                         const std::vector<fs::path>& denied) {
  // An empty name counts as no name and falls through to the shared desktop.
  if (request.private_desktop_name && !request.private_desktop_name->empty()) {
    return open_private_desktop(*request.private_desktop_name);
  }
  const RootSets sets = root_sets_for_cwd(launch.policy.file_system, launch.cwd, env);
  // The key gathers what sets one run's confinement apart from another's: user, capability SIDs,
  // roots, denied paths and network. Leaving a field out would let runs with different limits
  // share a desktop.
  SharedDesktopKey key{.sid = run.token.user_sid, .plan = {}};
  for (const auto& root : run.capabilities.writable_roots) key.plan.capability_sids.insert(root.sid);
  if (run.capabilities.single_sid) key.plan.capability_sids.insert(*run.capabilities.single_sid);
  key.plan.read_roots = sets.read_only_subpaths;
  key.plan.write_roots = sets.writable_roots;
  key.plan.write_roots.insert(denied.begin(), denied.end());
  key.plan.deny_write_paths.insert(denied.begin(), denied.end());
  key.plan.has_file_system_entries = launch.workspace_write;
  key.plan.network_enabled = launch.policy.network == protocol::NetworkAccess::kEnabled;
  auto name = cached_private_desktop(key, [&] { return create_private_desktop(launch.log_dir); });
  if (!name) return tl::unexpected(std::move(name).error());
  return open_private_desktop(*name);
}

}  // namespace

tl::expected<platform::ProcessSession, RunnerError> spawn_legacy_session(const UnifiedExecRequest& request) {
  const WindowsSandboxWrapperRequest& launch_request = request.launch;
  // Checked first, so a refused root caller leaves nothing behind, not even the log folder.
  if (::geteuid() == 0) return tl::unexpected(RunnerError(std::string(kNeverAsRoot)));
  // A copy, because prepare_legacy_launch edits the environment in place. Root resolution, the
  // access entries and the command itself must all use this edited copy, not the caller's map.
  EnvMap env = launch_request.env;
  const fs::path parvi_home = launch_request.parvi_home;
  auto launch = prepare_legacy_launch(LegacyLaunchRequest{.profile = launch_request.permission_profile,
                                                          .workspace_roots = paths_of(launch_request.workspace_roots),
                                                          .parvi_home = parvi_home,
                                                          .command_cwd = launch_request.command_cwd.path(),
                                                          .env = env,
                                                          .command = launch_request.command});
  if (!launch) return tl::unexpected(std::move(launch).error());
  // Both read checks come before the token and the access entries, so a policy this back-end
  // cannot enforce is turned down while the workspace is still untouched.
  if (auto read = require_full_read_for_legacy(launch->policy.file_system); !read) {
    return tl::unexpected(std::move(read).error());
  }
  if (!launch_request.deny_read_paths.empty()) return tl::unexpected(RunnerError(std::string(kDenyReadNeedsElevated)));

  auto run = restricted_run(*launch, parvi_home, env);
  if (!run) return tl::unexpected(std::move(run).error());
  auto access = platform::path_access_for(parvi_home);
  grant_null_device_to_logon_sid(launch->workspace_write, *access);
  // Must run before compile_token_view, which decides what stays writable by the access entries
  // these calls put in place.
  auto denied = apply_workspace_acls(WorkspaceAclRequest{.policy = launch->policy.file_system,
                                                         .command_cwd = launch->cwd,
                                                         .env = env,
                                                         .extra_deny_write_paths = paths_of(launch_request.deny_write_paths),
                                                         .capabilities = run->capabilities},
                                     *access);
  if (!denied) return tl::unexpected(std::move(denied).error());

  SpawnRequest spawn;
  spawn.command = launch_request.command;
  spawn.cwd = launch->cwd;
  spawn.env = env;
  // Built from the policy that passed the checks above, not from the profile as requested.
  spawn.permission_profile = protocol::ManagedProfile{launch->policy.file_system, launch->policy.network};
  spawn.workspace_roots = launch_request.workspace_roots;
  spawn.parvi_home = parvi_home;
  spawn.real_parvi_home = parvi_home;
  spawn.tty = request.tty;
  spawn.stdin_open = request.stdin_open;
  auto view = compile_token_view(run->token, spawn, *access, *denied);
  if (!view) return tl::unexpected(std::move(view).error());
  auto desktop = legacy_desktop(request, *run, *launch, env, *denied);
  if (!desktop) return tl::unexpected(std::move(desktop).error());

  std::vector<std::string> watch_texts;
  std::shared_ptr<platform::RepositoryGuard> guard;
  std::optional<platform::KeptLook> kept;
  // Without a guard the pointer stays null, and the waiter then skips its walk of the roots.
  if (auto made = guard_view(*view, watch_texts, kept)) guard = std::make_shared<platform::RepositoryGuard>(std::move(*made));
  auto started = start_legacy_process(*view, spawn.command, request.tty, request.stdin_open, guard.get());
  if (!started) return tl::unexpected(std::move(started).error());
  if (started->tell) {
    // Sent only now because the stream exists once the command has started. The waiter is given
    // their count: after two texts here, told_unwatched is 2 and finish_guard goes on from there.
    for (const auto& text : watch_texts) (void)started->tell->send(platform::ByteChunk(text.begin(), text.end()));
  }
  platform::ProcessSessionParts parts = std::move(started->parts);
  parts.terminator = std::make_unique<JobTerminator>(started->job);
  // The waiter takes its values by move or shared ownership and keeps no reference to this frame,
  // which is what makes detaching it possible. Its end shows through the exit channel.
  std::thread(wait_legacy_spawn, LegacyWaiter{.timeout_ms = request.timeout_ms,
                                              .job = started->job,
                                              .console = started->console,
                                              .output_worker = std::move(started->output_worker),
                                              .exit = std::move(started->exit),
                                              .log_dir = launch->log_dir,
                                              .command = launch_request.command,
                                              .desktop = std::move(*desktop),
                                              .guard = std::move(guard),
                                              .tell = std::move(started->tell),
                                              .told_unwatched = watch_texts.size()})
      .detach();
  auto session = platform::spawn_process_session_tasks(std::move(parts));
  if (!request.stdin_open) platform::close_process_stdin(*session.handle);
  return session;
}

}  // namespace tarvo::shell_runtime
