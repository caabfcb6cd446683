// The elevated client's steps in their order; once the program has started,
// every way out but success kills and reaps it and removes its sockets.

#include "shell-runtime/elevated/runner_client.hpp"

#include "common/os_error.hpp"
#include "platform/logon/logon.hpp"
#include "platform/session/program_path.hpp"
#include "platform/registry/registry.hpp"
#include "shell-runtime/elevated/command_runner_placement.hpp"
#include "shell-runtime/elevated/shared_desktop.hpp"
#include "shell-runtime/records/runner_message_codec.hpp"
#include "shell-runtime/registered_core/registered_runtime.hpp"
#include "shell-runtime/runner/process_identity.hpp"
#include "shell-runtime/runner_io/kept_look_relay.hpp"
#include "shell-runtime/runner_io/runner_frames.hpp"
#include "shell-runtime/runner_io/runner_pipes.hpp"
#include "shell-runtime/sandbox_log/sandbox_log.hpp"
#include "shell-runtime/setup/run/setup_mutex.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

// The file to start in registered-Core mode: the account's registered alias.
tl::expected<platform::OwnedFd, RunnerError> registered_alias(const SandboxUserRecord& account,
                                                               const fs::path& parvi_home,
                                                               platform::AccountStore& accounts) {
  // Both the registry and the account store feed the validation, and only the path it returns is
  // opened. The descriptor then takes the place of the empty one left by the placement.
  auto registry = platform::Registry::machine();
  if (!registry) return tl::unexpected(RunnerError(registry.error()));
  auto alias = validate_registered_core_launch(account.username, parvi_home, *registry, accounts);
  if (!alias) return tl::unexpected(alias.error());
  platform::OwnedFd program(::open(alias->c_str(), O_RDONLY | O_CLOEXEC));
  if (!program.is_open()) {
    return tl::unexpected(
        RunnerError::with_context("open registered Core alias " + alias->string(), common::os_error_text(errno)));
  }
  return program;
}

// From the start of the program to its first reply.
tl::expected<RunnerPipes, RunnerError> handshake(RunnerSockets& sockets, pid_t runner, const fs::path& launch_path,
                                                 const SpawnRequest& request, const ElevatedRunnerLimits& limits) {
  // Done before either pipe is connected, so a process that fails the package check never receives
  // the spawn request.
  if (registered_core_mode()) {
    if (auto verified = verify_registered_runner(runner, launch_path); !verified) return tl::unexpected(verified.error());
  }
  // Each connection gets the full connect limit for itself, so the two together may take twice
  // that long before the reply limit even starts.
  auto request_pipe = connect_runner_pipe(sockets.request_listener, runner, "pipe-in", limits.connect);
  if (!request_pipe) return tl::unexpected(RunnerError(request_pipe.error()));
  auto reply_pipe = connect_runner_pipe(sockets.reply_listener, runner, "pipe-out", limits.connect);
  if (!reply_pipe) return tl::unexpected(RunnerError(reply_pipe.error()));
  // The channel of the guard's kept look goes with the request, to the
  // command runner alone.
  const platform::OwnedFd kept_look = hand_on_kept_look_channel();
  // Copies the request as it stands now; the desktop name must already have been filled in by the
  // caller.
  const FramedMessage spawn = framed(std::make_shared<const SpawnRequest>(request));
  if (auto sent = kept_look.is_open() ? serialize_framed_message_with(request_pipe->fd(), spawn, kept_look.fd())
                                      : serialize_framed_message(request_pipe->fd(), spawn);
      !sent) {
    return tl::unexpected(RunnerError(sent.error()));
  }
  // Started after the request is sent, so time spent connecting does not shorten the wait. It is a
  // fixed point in time, handed to the read as a whole, not a limit renewed with each piece
  // received.
  const auto deadline = std::chrono::steady_clock::now() + limits.reply;
  auto body = read_runner_frame_or_end_until(reply_pipe->fd(), deadline);
  if (!body) return tl::unexpected(RunnerError::with_context(std::string(kWaitForSpawnReady), body.error()));
  // An empty body means the runner closed its end without replying, for instance by exiting early.
  // It is told apart from a failed or timed-out read, which the line above reports.
  if (!*body) return tl::unexpected(RunnerError(std::string(kClosedBeforeSpawnReady)));
  auto reply = deserialize_framed_message(**body);
  if (!reply) return tl::unexpected(RunnerError(reply.error().message()));
  // The runner answered, but with its own failure. It is wrapped as a startup error, so the
  // payload reaches the caller instead of being flattened into an unexpected-message text.
  if (auto* failure = std::get_if<ErrorPayload>(&reply->message)) {
    return tl::unexpected(RunnerError::startup(std::move(*failure)));
  }
  if (!std::holds_alternative<SpawnReady>(reply->message)) {
    return tl::unexpected(RunnerError(std::string(kExpectedSpawnReady) + describe_runner_message(reply->message)));
  }
  // Only the two connected pipes move out. The listeners stay with the caller, which removes them
  // whatever the result.
  return RunnerPipes{std::move(*request_pipe), std::move(*reply_pipe)};
}

// As root, the machine's accounts record the password checks their hash
// confirmed in the runner's own runtime folder, root's alone and cleared at
// boot: every command logs on with the same password, and hashing it again
// costs about as much as the rest of the launch.
tl::expected<std::unique_ptr<platform::AccountStore>, std::string> logon_accounts() {
  if (::geteuid() != 0) return platform::account_store();
  return platform::make_system_account_store(runner_runtime_folder());
}

}  // namespace

// The steps that need no cleanup come first: placement, accounts, desktop and uid can fail with a
// plain return, because neither sockets nor a process exist yet. `request` is changed along the
// way and keeps the desktop name even if a later step fails.
tl::expected<RunnerPipes, RunnerError> spawn_via_elevated_runner(
    const fs::path& parvi_home, const fs::path& command_cwd, const SandboxUserRecord& account,
    const std::optional<fs::path>& log_dir, SpawnRequest& request, const std::optional<ElevatedAccessPlan>& plan,
    ElevatedRunnerLimits limits, const fs::path& runner_executable) {
  auto placed = resolve_command_runner(parvi_home, log_dir, runner_executable);
  if (!placed) return tl::unexpected(placed.error());
  auto accounts = logon_accounts();
  if (!accounts) return tl::unexpected(RunnerError(accounts.error()));
  // The mode is asked again here after the placement asked it, and both must get the same answer:
  // the placement left the descriptor empty on the strength of it. The launch path is kept, as the
  // handshake verifies the process against it.
  if (registered_core_mode()) {
    auto alias = registered_alias(account, parvi_home, **accounts);
    if (!alias) return tl::unexpected(alias.error());
    placed->program = std::move(*alias);
  }
  // Without a plan no shared desktop is looked up, and the request keeps whatever desktop name the
  // caller put in it.
  if (plan) {
    auto desktop = shared_private_desktop(account, *plan, log_dir, **accounts);
    if (!desktop) return tl::unexpected(desktop.error());
    request.private_desktop_name = std::move(*desktop);
  }

  // Resolved before the sockets because they are created for this uid, the account the runner will
  // connect as.
  auto uid = platform::logon_uid(account.username, **accounts);
  if (!uid) return tl::unexpected(RunnerError("create runner pipe: no sandbox account named " + account.username));
  auto sockets = create_runner_sockets(*uid);
  if (!sockets) return tl::unexpected(RunnerError(sockets.error()));
  // Borrows the raw descriptor number from `placed`, which must stay alive until the process has
  // been created. The runner learns its two socket paths only from these arguments: it reads
  // requests from the first and writes replies to the second.
  const platform::LogonLaunch launch{
      account.username,
      account.password,
      placed->program.fd(),
      {placed->launch_path.string(), "--pipe-in=" + sockets->request_path.string(),
       "--pipe-out=" + sockets->reply_path.string()},
      command_cwd};
  auto runner = platform::create_process_with_logon(launch, **accounts);
  if (!runner) {
    // No process exists at this point, so the sockets are all there is to clean up.
    remove_runner_sockets(*sockets);
    return tl::unexpected(RunnerError::logon(runner.error()));
  }

  auto pipes = handshake(*sockets, runner->pid(), placed->launch_path, request, limits);
  // Runs before the result is looked at, so success and failure both clear the sockets. On success
  // the pipes are already connected and no longer need the listeners.
  remove_runner_sockets(*sockets);
  if (!pipes) {
    // Every handshake failure lands here, including a runner that is alive but too slow, so none
    // is left running without a client.
    runner->terminate();
    return tl::unexpected(pipes.error());
  }
  if (registered_core_mode()) {
    // Both claims in this line hold because a successful handshake in this mode has passed the
    // package check and connected both pipes.
    sandbox_debug_log("registered_core_runner_ready pid=" + std::to_string(runner->pid()) +
                          " package_verified=true pipes_authenticated=true",
                      log_dir);
  }
  // Gives up control of the process as the last step. Releasing it before the handshake result is
  // known would leave the failure branch above nothing to terminate.
  runner->release();
  return pipes;
}

tl::expected<RunnerPipes, RunnerError> spawn_via_elevated_runner(
    const fs::path& parvi_home, const fs::path& command_cwd, const SandboxUserRecord& account,
    const std::optional<fs::path>& log_dir, SpawnRequest& request, const std::optional<ElevatedAccessPlan>& plan,
    ElevatedRunnerLimits limits) {
  // Supplies the running program's path to the longer overload, which derives the helper's and the
  // manifest's location from it. If the path cannot be read the launch fails here, before any
  // placement or account work.
  const auto executable = platform::running_executable();
  if (!executable) {
    return tl::unexpected(RunnerError::with_context("resolve current executable for helper lookup",
                                                    "/proc/self/exe cannot be read"));
  }
  return spawn_via_elevated_runner(parvi_home, command_cwd, account, log_dir, request, plan, limits, *executable);
}

}  // namespace tarvo::shell_runtime
