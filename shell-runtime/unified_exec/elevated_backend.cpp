/*
 * Runs a command through the elevated runner and presents it to the caller as an ordinary process
 * session. The launch is prepared first, since the paths and capability identifiers it yields fill
 * the spawn request sent to the runner. After the handshake two pipes remain: input, termination
 * and resizes go out as frames on the request pipe, and a detached thread turns the reply pipe
 * into output, error and exit channels. The session returned holds the other ends of those
 * channels.
 */
#include "shell-runtime/unified_exec/elevated_backend.hpp"

#include "common/try.hpp"
#include "shell-runtime/elevated/command_runner_placement.hpp"
#include "shell-runtime/runner_io/runner_result.hpp"
#include "shell-runtime/runner_io/session_looks.hpp"
#include "shell-runtime/runner/process_identity.hpp"
#include "shell-runtime/setup_orchestration/setup_errors.hpp"
#include "shell-runtime/unified_exec/runner_handshake.hpp"
#include "shell-runtime/unified_exec/session_tasks.hpp"

#include <thread>

namespace tarvo::shell_runtime {

using protocol::FileSystemAccess;
using protocol::FileSystemSandboxEntry;
using protocol::ManagedProfile;
namespace {

namespace fs = std::filesystem;

// The access applies to the whole list, so a call is made for each kind of root. Paths are turned
// into path URIs, the form in which profile entries hold them.
void add_entries(std::vector<FileSystemSandboxEntry>& entries, const std::vector<fs::path>& paths,
                 FileSystemAccess access) {
  for (const auto& path : paths) entries.push_back({platform::path_uri_from_path(path), access, std::nullopt});
}

}  // namespace

// `launch.launch` must already hold the prepared launch: with it empty, the profile would have no
// roots and the request no capability identifiers.
SpawnRequest elevated_spawn_request(const ElevatedLaunchRequest& launch) {
  const WindowsSandboxWrapperRequest& request = launch.request.launch;
  // The command sees exactly what the refresh granted: what the plan left
  // out (the profile's secret folders, what the SSH configuration names)
  // is not in the profile at all. A deny-write path is a read entry inside
  // its writable root, which the command runner binds read-only.
  ManagedProfile profile;
  profile.network = launch.policy.network;
  add_entries(profile.file_system.entries, launch.launch.read_roots, FileSystemAccess::kRead);
  add_entries(profile.file_system.entries, launch.launch.write_roots, FileSystemAccess::kWrite);
  add_entries(profile.file_system.entries, launch.launch.deny_write_paths, FileSystemAccess::kRead);
  add_entries(profile.file_system.entries, launch.launch.deny_read_paths, FileSystemAccess::kDeny);
  profile.file_system.glob_scan_max_depth = launch.policy.file_system.glob_scan_max_depth;
  // The profile's own deny entries (paths, globs) travel as they came: the
  // command runner masks what they name.
  for (const auto& entry : launch.policy.file_system.entries) {
    // Just the deny entries are copied. The policy's read and write entries are left behind
    // because the prepared roots above stand in for them.
    if (entry.access == FileSystemAccess::kDeny) profile.file_system.entries.push_back(entry);
  }

  SpawnRequest spawn;
  spawn.command = request.command;
  spawn.cwd = request.command_cwd.path();
  spawn.env = launch.env;
  spawn.permission_profile = std::move(profile);
  spawn.workspace_roots = request.workspace_roots;
  spawn.parvi_home = request.parvi_home;
  // Both home fields get the same path here.
  spawn.real_parvi_home = request.parvi_home;
  spawn.cap_sids = launch.launch.capability_sids;
  spawn.network_proxy_restricting_sid = request.network_proxy_restricting_sid;
  spawn.timeout_ms = launch.request.timeout_ms;
  spawn.tty = launch.request.tty;
  spawn.stdin_open = launch.request.stdin_open;
  spawn.private_desktop_name = launch.request.private_desktop_name;
  return spawn;
}

// `account` is taken by value so that its name and password can be moved into the user record and
// not copied.
tl::expected<RunnerPipes, RunnerError> run_elevated_command(const ElevatedLaunchRequest& launch,
                                                            const std::optional<ElevatedAccessPlan>& plan,
                                                            SandboxCredentials account) {
  SpawnRequest spawn = elevated_spawn_request(launch);
  const SandboxUserRecord user{std::move(account.username), std::move(account.password)};
  const fs::path parvi_home = launch.request.launch.parvi_home;
  // A reference into `launch`, which the caller keeps alive for the whole call.
  const fs::path& cwd = launch.request.launch.command_cwd.path();
  const std::optional<fs::path> log_dir = launch.launch.log_dir;
  session_command_starting();
  // The two calls differ in the runner program: a path given by the caller is passed on, otherwise
  // the callee's default arguments apply.
  if (launch.runner_executable) {
    return spawn_via_elevated_runner(parvi_home, cwd, user, log_dir, spawn, plan, {}, *launch.runner_executable);
  }
  return spawn_via_elevated_runner(parvi_home, cwd, user, log_dir, spawn, plan);
}

// The steps depend on each other: the policy is checked before any preparation, the preparation
// fills `elevated.launch`, and the handshake reads it. The channels are made after the handshake,
// so a failure before that point returns without a thread having been started by this function.
tl::expected<platform::ProcessSession, RunnerError> spawn_elevated_session(
    const UnifiedExecRequest& request, const std::optional<fs::path>& runner_executable) {
  const WindowsSandboxWrapperRequest& launch = request.launch;
  std::vector<fs::path> workspace_roots;
  for (const auto& root : launch.workspace_roots) workspace_roots.push_back(root.path());
  const RootOverrides roots = root_overrides_of(launch);
  auto policy = TRY(require_managed_restricted_profile(launch.permission_profile, workspace_roots));
  // `launch` stays empty until the preparation below succeeds. `roots` is copied because the
  // preparation needs it again, while the policy is moved and read from `elevated` from here on.
  ElevatedLaunchRequest elevated{.request = request,
                                 .policy = std::move(policy),
                                 .roots = roots,
                                 .env = launch.env,
                                 .launch = {},
                                 .runner_executable = runner_executable};
  // The command runner's copy is read for its check while the setup
  // refresh runs.
  const PreparedCommandRunnerCheck runner_check(launch.parvi_home);
  auto prepared = prepare_restricted_launch(RestrictedLaunchRequest{
      .policy = elevated.policy,
      .parvi_home = launch.parvi_home,
      .command_cwd = launch.command_cwd.path(),
      .env = elevated.env,
      .command = launch.command,
      .roots = roots,
      .proxy_enforced = launch.proxy_enforced,
      .preserve_proxy_settings = launch.preserve_proxy_settings,
      .places = {.runner = runner_executable, .provisioning = {}}});
  // The preparation has its own error type, so it is converted by hand where the other steps use
  // TRY.
  if (!prepared) return tl::unexpected(runner_error_of(prepared.error()));
  elevated.launch = std::move(*prepared);

  auto pipes = TRY(run_runner_handshake(elevated));

  auto [stdin_tx, stdin_rx] = common::bounded_channel<platform::ByteChunk>(kSessionStdinCapacity);
  auto [stdout_tx, stdout_rx] = common::bounded_channel<platform::ByteChunk>(platform::kSessionChunkCapacity);
  // One slot is enough, as a process has a single exit code.
  auto [exit_tx, exit_rx] = common::bounded_channel<std::int32_t>(1);
  std::optional<common::Sender<platform::ByteChunk>> stderr_tx;
  std::optional<common::Receiver<platform::ByteChunk>> stderr_rx;
  // With a terminal, error output is already merged into the output, so both error ends stay empty
  // and the session offers no error stream.
  if (!request.tty) {
    auto [tx, rx] = common::bounded_channel<platform::ByteChunk>(platform::kSessionChunkCapacity);
    stderr_tx.emplace(std::move(tx));
    stderr_rx.emplace(std::move(rx));
  }

  // The stdin forwarder, the terminator, the looks and the resizer all send through this one
  // writer. Each must be given `frames` before the local sender is moved into the short block
  // below, after which this function holds no sender of its own.
  auto frames = spawn_runner_frame_writer(std::move(pipes.request_pipe));
  std::thread forwarder = spawn_elevated_stdin_forwarder(std::move(stdin_rx), frames, request.tty, request.stdin_open);
  auto terminator = runner_terminator(frames);
  forward_session_looks(frames);
  std::unique_ptr<platform::SizeController> resizer;
  // Pipes have no window size, so the resizer stays null without a terminal.
  if (request.tty) resizer = runner_resizer(frames);
  { auto released = std::move(frames); }

  // The thread is detached, so its job owns what it uses: the pipe and the channel ends are moved
  // in and no local is referred to. registered_core_mode() is evaluated here, on the calling
  // thread, before the new one starts.
  std::thread(await_runner_result, RunnerResultJob{.output = std::move(stdout_tx),
                                                   .reply = std::move(pipes.reply_pipe),
                                                   .error = std::move(stderr_tx),
                                                   .exit = std::move(exit_tx),
                                                   .registered_runtime = registered_core_mode(),
                                                   .counters = count_through_global_metrics})
      .detach();

  // The session takes the ends that match those given to the threads: it sends input and receives
  // output, error and the exit code. The forwarder must be moved in, because destroying a
  // std::thread that is still joinable ends the program.
  auto session = platform::spawn_process_session_tasks(platform::ProcessSessionParts{
      .stdin_sender = std::move(stdin_tx),
      .stdout_subscription = std::move(stdout_rx),
      .stderr_subscription = std::move(stderr_rx),
      .exit_code_receiver = std::move(exit_rx),
      .terminator = std::move(terminator),
      .writer_task = std::move(forwarder),
      .size_controller = std::move(resizer),
      .tty = request.tty});
  // Closing goes through the session's handle, so it has to wait until the session exists.
  if (!request.stdin_open) platform::close_process_stdin(*session.handle);
  return session;
}

}  // namespace tarvo::shell_runtime
