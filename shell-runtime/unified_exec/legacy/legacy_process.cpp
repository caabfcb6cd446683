#include "shell-runtime/unified_exec/legacy/legacy_process.hpp"

#include "common/text/command_preview.hpp"
#include "platform/fd_io.hpp"
#include "platform/pty/pseudo_console.hpp"
#include "shell-runtime/command_runner/command_guard.hpp"
#include "shell-runtime/runner_io/stream_relay.hpp"
#include "shell-runtime/sandbox_log/sandbox_log.hpp"

#include <cerrno>
#include <algorithm>
#include <csignal>

#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvo::shell_runtime {

using platform::OwnedFd;

LegacyJob::~LegacyJob() {
  // Like a job handle closed while its processes run: they all end.
  std::lock_guard lock(mutex_);
  if (reaped_) return;
  platform::kill_confined(process_);
  while (::waitpid(process_.bwrap_pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void LegacyJob::terminate() {
  std::lock_guard lock(mutex_);
  if (settled_) return;
  terminated_ = true;
  platform::kill_confined(process_);
}

bool LegacyJob::wait_for_root(std::optional<std::chrono::milliseconds> timeout) {
  OwnedFd root(static_cast<int>(::syscall(SYS_pidfd_open, process_.bwrap_pid, 0)));
  if (!root.is_open()) return true;  // settle() waits without a limit
  const auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
  while (true) {
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT32_MAX));
    }
    pollfd ready{root.fd(), POLLIN, 0};
    const int got = ::poll(&ready, 1, wait_ms);
    if (got > 0) return true;
    if (got == 0) return false;
    if (errno != EINTR) return true;
  }
}

std::int32_t LegacyJob::settle() {
  int status = 0;
  bool terminated = false;
  {
    // The root has ended (or been ended): from here on a termination has
    // nothing left to do, and the pid is reaped only after that is fixed.
    std::lock_guard lock(mutex_);
    settled_ = true;
    terminated = terminated_;
  }
  while (::waitpid(process_.bwrap_pid, &status, 0) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(mutex_);
    reaped_ = true;
  }
  // A termination kills the namespace's first process and then bwrap; a
  // bwrap that saw its child killed first exits with 128 + SIGKILL itself.
  const bool killed = WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL);
  if (terminated && killed) return kJobTerminatedExitCode;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : kJobTerminatedExitCode;
}

void terminate_legacy_process_tree(LegacyJob& job) { job.terminate(); }

tl::expected<void, std::string> resize_pseudo_console(PseudoConsoleHolder& holder, std::uint16_t rows,
                                                      std::uint16_t cols) {
  std::lock_guard lock(holder.mutex);
  if (!holder.control) return tl::unexpected(std::string(kNotAttachedToPty));
  return platform::resize_pseudo_console(holder.control->fd(), {rows, cols});
}

std::thread spawn_legacy_stdin_writer(OwnedFd input, common::Receiver<platform::ByteChunk> chunks, bool translate) {
  return std::thread([input = std::move(input), chunks = std::move(chunks), translate]() mutable {
    // A command that closed its input must end this writer, not the runner.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    bool last_was_cr = false;
    while (auto chunk = chunks.recv()) {
      if (!input.is_open()) continue;
      const auto bytes = translate ? platform::normalize_console_input(last_was_cr, *chunk) : std::move(*chunk);
      if (bytes.empty()) continue;
      if (!platform::write_all(input.fd(), bytes.data(), bytes.size())) break;
    }
    input.reset();
  });
}

std::thread spawn_pipe_reader_thread(OwnedFd output, common::Sender<platform::ByteChunk> chunks) {
  return std::thread(read_pipe_to_end, PumpJob{std::move(chunks), std::move(output)});
}

std::string run_result_line(std::int32_t exit_code, const std::vector<std::string>& command) {
  const std::string preview = common::command_line_preview(command);
  if (exit_code == 0) return "SUCCESS: " + preview;
  return "FAILURE: " + preview + " (exit code " + std::to_string(exit_code) + ")";
}

void wait_legacy_spawn(LegacyWaiter waiter) {
  // A limit beyond a century is none: the deadline would overflow the clock.
  constexpr std::uint64_t kLongestLimitMs = 100ULL * 365 * 24 * 3600 * 1000;
  std::optional<std::chrono::milliseconds> timeout;
  if (waiter.timeout_ms && *waiter.timeout_ms <= kLongestLimitMs) timeout = std::chrono::milliseconds(*waiter.timeout_ms);
  if (!waiter.job->wait_for_root(timeout)) terminate_legacy_process_tree(*waiter.job);
  const std::int32_t code = waiter.job->settle();
  if (waiter.console) {
    std::lock_guard lock(waiter.console->mutex);
    waiter.console->control.reset();
  }
  if (waiter.output_worker.joinable()) waiter.output_worker.join();
  std::int32_t code_out = code;
  if (waiter.guard) {
    // The namespace has ended with its first process: nothing of the
    // command can make anything while the roots are looked over.
    for (const auto& text : finish_guard(*waiter.guard, waiter.told_unwatched)) {
      if (waiter.tell) (void)waiter.tell->send(platform::ByteChunk(text.begin(), text.end()));
    }
    // What the command made there is gone: it did not do what it set out to.
    if (code_out == 0 && !waiter.guard->taken().empty()) code_out = 1;
  }
  waiter.tell.reset();
  // The line is written before the code goes out: a runner that exits on
  // the code would otherwise lose it.
  write_sandbox_log_line(run_result_line(code_out, waiter.command), waiter.log_dir);
  (void)waiter.exit.send(code_out);
  waiter.desktop.desktop.close();
}

}  // namespace tarvo::shell_runtime
