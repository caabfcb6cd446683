#include "sandbox/command_run.hpp"

#include "sandbox/command_times.hpp"
#include "sandbox/runner_command_run.hpp"
#include "sandbox/kept_looks.hpp"
#include "sandbox/process_jobs.hpp"
#include "sandbox/watchdog.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

namespace tarvo::sandbox {
namespace {

constexpr std::size_t kReadChunk = 8192;

constexpr std::string_view kStdoutCaptureFailed = "stdout capture failed";
constexpr std::string_view kStderrCaptureFailed = "stderr capture failed";

struct Captured {
  std::string bytes;
  // Read after the limit and not kept.
  std::uint64_t dropped = 0;
};

using Capture = tl::expected<Captured, SandboxError>;

// Reads to the end of the stream, keeping at most kCaptureLimit bytes; it
// reads on past the limit so that the command never blocks on a full pipe.
Capture read_pipe_capped(platform::PipeEnd pipe) {
  Captured captured;
  std::array<char, kReadChunk> chunk{};
  for (;;) {
    const ssize_t n = ::read(pipe.fd(), chunk.data(), chunk.size());
    if (n == 0) return captured;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) return captured;
      return tl::unexpected(SandboxError::execution(errno));
    }
    const std::size_t count = static_cast<std::size_t>(n);
    const std::size_t kept = std::min(count, kCaptureLimit - captured.bytes.size());
    captured.bytes.append(chunk.data(), kept);
    captured.dropped += count - kept;
  }
}

// A reader thread and the future of what it read; an exception inside it
// comes out of the future.
struct PipeReader {
  std::thread thread;
  std::future<Capture> result;
};

tl::expected<PipeReader, SandboxError> start_reader(platform::PipeEnd pipe) {
  std::packaged_task<Capture(platform::PipeEnd)> task(read_pipe_capped);
  PipeReader reader{.thread = {}, .result = task.get_future()};
  try {
    reader.thread = std::thread(std::move(task), std::move(pipe));
  } catch (const std::system_error& error) {
    return tl::unexpected(SandboxError::execution(error.code().value()));
  }
  return reader;
}

Capture finish_reader(PipeReader& reader, std::string_view abnormal) {
  reader.thread.join();
  try {
    return reader.result.get();
  } catch (...) {
    return tl::unexpected(SandboxError::setup(std::string(abnormal)));
  }
}

// Reaps the runner once the watchdog, declared after it, has been released:
// until then its pid, which names its group, cannot go to another process.
class RunnerReaper {
 public:
  explicit RunnerReaper(pid_t pid) : pid_(pid) {}
  RunnerReaper(const RunnerReaper&) = delete;
  RunnerReaper& operator=(const RunnerReaper&) = delete;
  ~RunnerReaper() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

 private:
  pid_t pid_;
};

// The runner's exit code, leaving it unreaped; a death by a signal is
// 128 plus the signal, as a shell reports it.
tl::expected<std::int32_t, SandboxError> wait_for_exit(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return tl::unexpected(SandboxError::execution(errno));
  }
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

}  // namespace

std::string_view sandbox_platform_name(SandboxPlatform platform) {
  switch (platform) {
    case SandboxPlatform::Seatbelt:
      return "Seatbelt";
    case SandboxPlatform::Bwrap:
      return "Bwrap";
    case SandboxPlatform::WindowsRestrictedToken:
      return "WindowsRestrictedToken";
    case SandboxPlatform::Unsandboxed:
      return "Unsandboxed";
  }
  return {};
}

namespace detail {

tl::expected<SandboxCommandOutput, SandboxError> run_runner_command(const RunnerCommand& command,
                                                                    const SandboxCommandRequest& request) {
  auto runner = spawn_runner(command, RunnerStdio::OutputPiped);
  if (!runner) return tl::unexpected(runner.error());
  const RunnerReaper reaper(runner->pid);
  // Released on every way out, before the reaper: it ends the watch and
  // kills whatever the command left in the group.
  auto watchdog = spawn_sandbox_watchdog(*runner, request);
  if (!watchdog) return tl::unexpected(watchdog.error());

  auto out = start_reader(std::move(runner->output));
  if (!out) return tl::unexpected(out.error());
  auto err = start_reader(std::move(runner->error));
  if (!err) {
    out->thread.detach();
    return tl::unexpected(err.error());
  }

  const auto exit_code = wait_for_exit(runner->pid);
  // What the command runner's guard kept is on the channel by now: it is
  // written before the command's end is told.
  keep_returned_look(command.look_key, std::move(runner->kept), false);
  if (!exit_code) {
    out->thread.detach();
    err->thread.detach();
    return tl::unexpected(exit_code.error());
  }
  auto stdout_capture = finish_reader(*out, kStdoutCaptureFailed);
  if (!stdout_capture) {
    err->thread.detach();
    return tl::unexpected(stdout_capture.error());
  }
  auto stderr_capture = finish_reader(*err, kStderrCaptureFailed);
  if (!stderr_capture) return tl::unexpected(stderr_capture.error());

  switch (watchdog->outcome()) {
    case WatchdogOutcome::Cancelled:
      return tl::unexpected(SandboxError::cancelled());
    case WatchdogOutcome::TimedOut:
      return tl::unexpected(SandboxError::timed_out(request.timeout.value_or(std::chrono::nanoseconds{0})));
    case WatchdogOutcome::SetupTimedOut:
      return tl::unexpected(setup_timed_out_error());
    case WatchdogOutcome::None:
      break;
  }
  return SandboxCommandOutput{.stdout_bytes = std::move(stdout_capture->bytes),
                              .stderr_bytes = std::move(stderr_capture->bytes),
                              .stdout_dropped = stdout_capture->dropped,
                              .stderr_dropped = stderr_capture->dropped,
                              .policy = describe_sandbox_policy(request.policy),
                              .exit_code = *exit_code,
                              .platform = SandboxPlatform::Bwrap};
}

}  // namespace detail

tl::expected<SandboxCommandOutput, SandboxError> run_sandboxed_command(SandboxCommandRequest request) {
  const CommandWindow running;
  const auto command = launch_shell_runner(request);
  if (!command) return tl::unexpected(command.error());
  return detail::run_runner_command(*command, request);
}

}  // namespace tarvo::sandbox
