#include "assistant/chat/executors/shell/shell_sessions.hpp"

#include "common/crypto/system_random.hpp"
#include "common/os_error.hpp"
#include "common/text/truncation.hpp"
#include "common/text/unicode.hpp"
#include "documents/files/authorized_roots.hpp"
#include "sandbox/command_run.hpp"
#include "sandbox/kept_looks.hpp"
#include "sandbox/process_jobs.hpp"
#include "sandbox/runtime_integrity.hpp"
#include "sandbox/shell_launch.hpp"
#include "sandbox/shell_wrappers.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kSessionIdPrefix = "shell-";
constexpr std::size_t kSessionIdRandomChars = 16;
constexpr std::string_view kSessionIdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Chunks taken from the output channel per look.
constexpr int kChunksPerDrain = 64;
constexpr std::chrono::milliseconds kPollPause{20};
// After the runner ended: time for the readers to pass on its last output.
constexpr std::chrono::milliseconds kExitSettle{10};
// The longest an exchange waits for the look over the write roots after it
// (a walk of every folder of the roots).
constexpr std::chrono::seconds kLookWait{10};

// Never destroyed: at program exit the sandbox ends every runner group
// itself, and waiting here for commands behind an already torn-down job
// table could never end.
common::PoisonMutex<ShellSessionMap>& shell_session_registry() {
  static auto* registry = new common::PoisonMutex<ShellSessionMap>();
  return *registry;
}

std::int32_t exit_code_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

// The runner's exit code once it has ended, leaving it unreaped; none while
// it runs; the system's text when the look fails.
tl::expected<std::optional<std::int32_t>, std::string> look_for_exit(pid_t pid, int flags) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | flags) != 0) {
    if (errno != EINTR) return tl::unexpected(common::os_error_text(errno));
  }
  if (info.si_pid == 0) return std::optional<std::int32_t>{};
  return std::optional<std::int32_t>{exit_code_of(info)};
}

// Whether the session's runner has ended; the exit code is kept.
tl::expected<bool, std::string> session_has_ended(ShellSession& session) {
  if (session.exit_code) return true;
  auto looked = look_for_exit(session.pid, WNOHANG);
  if (!looked) return tl::unexpected(std::move(looked).error());
  session.exit_code = *looked;
  return session.exit_code.has_value();
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

tl::expected<std::string, std::string> new_session_id() {
  std::string id(kSessionIdPrefix);
  while (id.size() < kSessionIdPrefix.size() + kSessionIdRandomChars) {
    std::uint8_t bytes[kSessionIdRandomChars];
    if (!common::fill_system_random(bytes)) return tl::unexpected(common::os_error_text(errno));
    for (std::uint8_t byte : bytes) {
      // 248 is the largest multiple of 62 a byte holds: above it a letter
      // would come up more often than the others.
      if (byte >= 248) continue;
      if (id.size() == kSessionIdPrefix.size() + kSessionIdRandomChars) break;
      id += kSessionIdAlphabet[byte % kSessionIdAlphabet.size()];
    }
  }
  return id;
}

tl::expected<std::vector<fs::path>, std::string> canonical_writable_roots(const sandbox::SandboxPolicy& policy) {
  std::vector<fs::path> roots;
  const auto* write = std::get_if<sandbox::WorkspaceWrite>(&policy);
  if (write == nullptr) return roots;
  for (const fs::path& root : write->writable_roots) {
    auto canonical = documents::canonical_tool_path(root);
    if (!canonical) return tl::unexpected(std::move(canonical).error());
    roots.push_back(std::move(*canonical));
  }
  return roots;
}

// Starts the plain threads that serve the session's pipes; they end with
// their streams and channels and are never joined.
tl::expected<void, std::string> serve_session_pipes(sandbox::SpawnedRunner& runner,
                                                    common::Sender<platform::OutputChunk> output,
                                                    common::Receiver<platform::InputChunk> input) {
  if (!runner.input.is_open()) return tl::unexpected(std::string(kShellStdinUnavailable));
  if (!runner.output.is_open()) return tl::unexpected(std::string(kShellStdoutUnavailable));
  if (!runner.error.is_open()) return tl::unexpected(std::string(kShellStderrUnavailable));
  try {
    std::thread(platform::pipe_reader_thread, output, std::move(runner.output), platform::kStdoutStream).detach();
    std::thread(platform::pipe_reader_thread, output, std::move(runner.error), platform::kStderrStream).detach();
    std::thread(platform::pipe_writer_thread, std::move(input), std::move(output), std::move(runner.input)).detach();
  } catch (const std::system_error& error) {
    return tl::unexpected(std::string(kShellStartFailedPrefix) + error.code().message());
  }
  return {};
}

// Takes the sessions begun longer than kShellSessionMaxAge ago out of the
// registry; the caller destroys them once it has let go of the lock.
std::vector<std::unique_ptr<ShellSession>> take_stale_sessions(ShellSessionMap& sessions, Clock::time_point now) {
  std::vector<std::unique_ptr<ShellSession>> stale;
  for (auto it = sessions.begin(); it != sessions.end();) {
    if (now - it->second->started > kShellSessionMaxAge) {
      stale.push_back(std::move(it->second));
      it = sessions.erase(it);
    } else {
      ++it;
    }
  }
  return stale;
}

struct Collected {
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool any() const { return !stdout_bytes.empty() || !stderr_bytes.empty(); }
};

// Moves what has arrived (at most kChunksPerDrain chunks) into `collected`,
// waiting until `until` for the first chunk when nothing is there yet; false
// once every reader has gone.
bool drain_output(ShellSession& session, Collected& collected, Clock::time_point until) {
  for (int taken = 0; taken < kChunksPerDrain; ++taken) {
    auto received = session.output.recv_until(taken == 0 ? until : Clock::now());
    if (received.status == common::RecvStatus::Closed) return false;
    if (received.status != common::RecvStatus::Value) break;
    std::string& into = received.value->stream == platform::kStderrStream ? collected.stderr_bytes
                                                                           : collected.stdout_bytes;
    into += received.value->bytes;
  }
  return true;
}

// Asks the session's runner for the repository guard's look over the write
// roots and waits for its answer, for the runner's end (a look that took
// something ends the command) or kLookWait.
void look_over_roots(ShellSession& session) {
  if (!session.looks.is_open()) return;
  const int fd = session.looks.fd();
  // Answers to looks an earlier exchange stopped waiting for.
  char answers[64];
  while (::recv(fd, answers, sizeof answers, MSG_DONTWAIT) > 0) {
  }
  const char request = 1;
  ssize_t sent = -1;
  while ((sent = ::send(fd, &request, 1, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (sent != 1) {
    session.looks.reset();
    return;
  }
  const Clock::time_point until = Clock::now() + kLookWait;
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return;
    pollfd waits[2] = {{session.looks.is_open() ? fd : -1, POLLIN, 0},
                       {session.pidfd.is_open() ? session.pidfd.fd() : -1, POLLIN, 0}};
    const int ready = ::poll(waits, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || waits[1].revents != 0) return;
    const ssize_t got = ::recv(fd, answers, sizeof answers, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got > 0) return;
    // The runner is ending: the answer is its end, which is waited for.
    session.looks.reset();
    if (!session.pidfd.is_open()) return;
  }
}

std::optional<std::string> watchdog_failure(const ShellSession& session) {
  if (!session.watchdog) return std::nullopt;
  switch (session.watchdog->outcome()) {
    case sandbox::WatchdogOutcome::Cancelled:
      return sandbox::SandboxError::cancelled().message();
    case sandbox::WatchdogOutcome::TimedOut:
      return sandbox::SandboxError::timed_out(session.watchdog->timeout().value_or(std::chrono::nanoseconds{0}))
          .message();
    case sandbox::WatchdogOutcome::SetupTimedOut:
      return sandbox::setup_timed_out_error().message();
    case sandbox::WatchdogOutcome::None:
      break;
  }
  return std::nullopt;
}

std::string decoded_output(std::string_view bytes, std::uint64_t output_chars) {
  return common::truncate_output_text(common::lossy_utf8(bytes), output_chars);
}

// Removes `id` when it is still registered; the session is destroyed after
// the lock is let go, since destroying it waits for its runner.
void discard_session(std::string_view id) {
  std::unique_ptr<ShellSession> gone;
  auto sessions = shell_session_registry().lock_ignoring_poison();
  if (auto found = sessions->find(id); found != sessions->end()) {
    gone = std::move(found->second);
    sessions->erase(found);
  }
}

}  // namespace

std::chrono::nanoseconds shell_time_limit(std::uint64_t milliseconds) {
  constexpr auto kMaxMilliseconds =
      static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000);
  if (milliseconds > kMaxMilliseconds) return std::chrono::nanoseconds::max();
  return std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
}

std::string unknown_shell_session_text(std::string_view id) {
  return fmt::format("unknown or completed shell session `{}`", id);
}

ShellSession::ShellSession(pid_t pid, platform::OwnedFd pidfd, common::Receiver<platform::OutputChunk> output)
    : pid(pid), pidfd(std::move(pidfd)), output(std::move(output)), started(Clock::now()) {}

ShellSession::~ShellSession() {
  stop_session_child(*this);
  // The runner stays unreaped until its watchdog has ended what is left of
  // its group, so its pid cannot be reused for another process meanwhile.
  watchdog.reset();
  reap(pid);
}

void stop_session_child(ShellSession& session) {
  if (auto ended = session_has_ended(session); ended && *ended) return;
  sandbox::terminate_sandbox_job(session.pid);
  // The runner itself too, should its group not be tracked (a watchdog
  // that never started); the pidfd names only this process.
  if (session.pidfd.is_open()) ::syscall(SYS_pidfd_send_signal, session.pidfd.fd(), SIGKILL, nullptr, 0);
  session.input.reset();
  if (auto looked = look_for_exit(session.pid, 0); looked) session.exit_code = *looked;
}

tl::expected<ShellSessionGuard, std::string> lock_shell_sessions() {
  auto guard = shell_session_registry().lock();
  if (!guard) return tl::unexpected(guard.error().message());
  return std::move(*guard);
}

tl::expected<nlohmann::json, std::string> start_shell_session(sandbox::SandboxCommandRequest request,
                                                              std::uint16_t yield_ms,
                                                              std::string_view owner_namespace) {
  std::string policy = sandbox::describe_sandbox_policy(request.policy);
  auto runner_command = sandbox::launch_shell_runner(request);
  if (!runner_command) return tl::unexpected(runner_command.error().message());
  auto runner = sandbox::spawn_runner(*runner_command, sandbox::RunnerStdio::AllPiped);
  if (!runner) return tl::unexpected(std::string(kShellStartFailedPrefix) + runner.error().detail());
  // The session's guard hands its look back when the session is over.
  sandbox::keep_returned_look(runner_command->look_key, std::move(runner->kept), true);

  // From here on the session owns the runner: every failure below destroys
  // it, which ends and reaps the command.
  auto [output_tx, output_rx] = platform::pipe_output_channel();
  auto [input_tx, input_rx] = platform::pipe_input_channel();
  auto session = std::make_unique<ShellSession>(runner->pid, platform::OwnedFd(), std::move(output_rx));
  // The watchdog tracks the runner by its pidfd, so the session takes it
  // only afterwards.
  auto watchdog = sandbox::spawn_sandbox_watchdog(*runner, request);
  session->pidfd = std::move(runner->pidfd);
  session->looks = std::move(runner->looks);
  if (!watchdog) return tl::unexpected(watchdog.error().message());
  session->watchdog.emplace(std::move(*watchdog));
  if (auto served = serve_session_pipes(*runner, std::move(output_tx), std::move(input_rx)); !served) {
    return tl::unexpected(std::move(served).error());
  }
  session->input.emplace(std::move(input_tx));

  auto id = new_session_id();
  if (!id) return tl::unexpected(std::move(id).error());
  auto roots = canonical_writable_roots(request.policy);
  if (!roots) return tl::unexpected(std::move(roots).error());
  session->policy = std::move(policy);
  session->writable_roots = std::move(*roots);
  session->owner_namespace = std::string(owner_namespace);
  session->started = Clock::now();

  std::vector<std::unique_ptr<ShellSession>> stale;
  {
    auto sessions = lock_shell_sessions();
    if (!sessions) return tl::unexpected(std::move(sessions).error());
    stale = take_stale_sessions(**sessions, session->started);
    // The refused session is destroyed after the lock is let go.
    if ((*sessions)->size() >= kShellSessionLimit) return tl::unexpected(std::string(kTooManyShellSessions));
    (*sessions)->emplace(*id, std::move(session));
  }
  stale.clear();
  return poll_shell_session(*id, yield_ms, kShellStartOutputChars);
}

tl::expected<nlohmann::json, std::string> poll_shell_session(std::string_view id, std::uint16_t yield_ms,
                                                             std::uint64_t output_chars) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(yield_ms);
  Collected collected;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> failure;
  std::string policy;
  {
    auto sessions = lock_shell_sessions();
    if (!sessions) return tl::unexpected(std::move(sessions).error());
    auto found = (*sessions)->find(id);
    if (found == (*sessions)->end()) return tl::unexpected(unknown_shell_session_text(id));
    ShellSession& session = *found->second;
    for (;;) {
      drain_output(session, collected, Clock::now());
      auto ended = session_has_ended(session);
      if (!ended) return tl::unexpected(std::string(kShellPollFailedPrefix) + ended.error());
      if (*ended) {
        std::this_thread::sleep_for(kExitSettle);
        drain_output(session, collected, Clock::now());
        exit_code = session.exit_code;
        break;
      }
      const Clock::time_point now = Clock::now();
      if (collected.any() || now >= deadline) {
        look_over_roots(session);
        ended = session_has_ended(session);
        if (!ended) return tl::unexpected(std::string(kShellPollFailedPrefix) + ended.error());
        if (*ended) {
          std::this_thread::sleep_for(kExitSettle);
          exit_code = session.exit_code;
        }
        drain_output(session, collected, Clock::now());
        break;
      }
      // Output that arrives meanwhile ends the pause early.
      const Clock::time_point pause_end = std::min(deadline, now + kPollPause);
      if (!drain_output(session, collected, pause_end)) std::this_thread::sleep_until(pause_end);
    }
    failure = watchdog_failure(session);
    policy = session.policy;
  }
  if (exit_code || failure) discard_session(id);
  if (failure) return tl::unexpected(std::move(*failure));

  return json{{"session_id", std::string(id)},
              {"stdout", decoded_output(collected.stdout_bytes, output_chars)},
              {"stderr", decoded_output(collected.stderr_bytes, output_chars)},
              {"running", !exit_code.has_value()},
              {"exit_code", exit_code ? json(*exit_code) : json(nullptr)},
              {"policy", std::move(policy)},
              {"sandbox_available", sandbox::shell_runtime_available()}};
}

tl::expected<std::string, std::string> run_cmd_exe_in_sandbox(std::string_view command_line,
                                                              const sandbox::SandboxPolicy& policy,
                                                              std::uint64_t timeout_ms) {
  sandbox::SandboxCommandRequest request =
      sandbox::cmd_exe_command_request({"-c", std::string(command_line)}, policy);
  request.timeout = shell_time_limit(timeout_ms);
  // The launch needs a working folder and the request names none: the
  // command runs in the first folder it may write.
  if (const auto* write = std::get_if<sandbox::WorkspaceWrite>(&policy); write && !write->writable_roots.empty()) {
    request.cwd = write->writable_roots.front();
  }
  auto output = sandbox::run_sandboxed_command(std::move(request));
  if (!output) return tl::unexpected(output.error().message());
  if (output->exit_code != 0) {
    return tl::unexpected(fmt::format("command failed (exit {}): `{}`\nstderr: {}", output->exit_code, command_line,
                                      common::lossy_utf8(output->stderr_bytes)));
  }
  return common::lossy_utf8(output->stdout_bytes);
}

}  // namespace tarvo::assistant
