#include "sandbox/process_jobs.hpp"

#include "common/concurrency/poison_mutex.hpp"
#include "platform/confinement/kept_look_channel.hpp"
#include "platform/confinement/session_look.hpp"
#include "platform/process/spawn_setup.hpp"
#include "platform/process/start_report.hpp"
#include "sandbox/kept_looks.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvo::sandbox {
namespace {

using platform::OwnedFd;
using platform::PipeEnd;

// The group of each tracked runner, named by its leader's pid, with a pidfd
// of the leader beside it.
using ProcessTable = common::PoisonMutex<std::unordered_map<pid_t, OwnedFd>>;

void kill_group(pid_t pid, const OwnedFd& pidfd) {
  ::kill(-pid, SIGKILL);
  if (pidfd.is_open()) ::syscall(SYS_pidfd_send_signal, pidfd.fd(), SIGKILL, nullptr, 0);
}

// Every runner still tracked when the program exits is killed with its
// group. The table is never destroyed, so a watchdog thread that is still
// running during exit never finds it gone.
void kill_tracked_at_exit() noexcept;

ProcessTable& process_table() {
  static ProcessTable* const table = [] {
    auto* made = new ProcessTable();
    std::atexit(kill_tracked_at_exit);
    return made;
  }();
  return *table;
}

void kill_tracked_at_exit() noexcept {
  // Taken even when poisoned: at exit, ending the runners matters more than
  // a holder that failed.
  auto guard = process_table().lock_ignoring_poison();
  for (const auto& [pid, pidfd] : *guard) kill_group(pid, pidfd);
}

// The descriptor a "/proc/self/fd/<n>" path names, which the child needs
// open until its exec; -1 for any other path.
int held_descriptor(std::string_view path) {
  constexpr std::string_view prefix = "/proc/self/fd/";
  if (!path.starts_with(prefix)) return -1;
  const std::string_view digits = path.substr(prefix.size());
  int fd = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
  if (error != std::errc() || end != digits.data() + digits.size()) return -1;
  return fd;
}

// Where the child finds its start report: the first number after its
// standard streams and the held runner file.
int start_report_descriptor(const std::string& exec_path) {
  return std::max(held_descriptor(exec_path), STDERR_FILENO) + 1;
}

// The child keeps only its three standard streams (and the held runner
// file until the exec, and its start report and look channel when it has
// them, `extra` descriptors from start_report_descriptor on), whatever
// another thread of this program opened without close-on-exec in the
// meantime.
void close_other_descriptors(posix_spawn_file_actions_t& actions, const std::string& exec_path, int extra) {
  const int keep = held_descriptor(exec_path);
  const int after = extra > 0 ? start_report_descriptor(exec_path) + extra - 1 : std::max(keep, STDERR_FILENO);
  // A close of a descriptor that is not open is not an error for glibc.
  for (int fd = STDERR_FILENO + 1; fd < keep; ++fd) posix_spawn_file_actions_addclose(&actions, fd);
  posix_spawn_file_actions_addclosefrom_np(&actions, after + 1);
}

struct Pipe {
  PipeEnd read, write;
};

// Both ends close on exec; the child gets its end through a dup2.
tl::expected<Pipe, SandboxError> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return tl::unexpected(SandboxError::execution(errno));
  return Pipe{PipeEnd(ends[0]), PipeEnd(ends[1])};
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

tl::expected<SpawnedRunner, SandboxError> spawn_runner(const RunnerCommand& command, RunnerStdio stdio) {
  // A runner file held on a standard stream's number (opened while that
  // stream was closed) would be replaced by the stream before the exec: the
  // child starts it through a copy after the streams instead.
  std::string exec_path = command.exec_path;
  OwnedFd held_copy;
  if (const int held = held_descriptor(exec_path); held >= 0 && held <= STDERR_FILENO) {
    held_copy = OwnedFd(::fcntl(held, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!held_copy.is_open()) return tl::unexpected(SandboxError::execution(errno));
    exec_path = fmt::format("/proc/self/fd/{}", held_copy.fd());
  }

  std::optional<Pipe> input;
  if (stdio == RunnerStdio::AllPiped) {
    auto made = make_pipe();
    if (!made) return tl::unexpected(made.error());
    input = std::move(*made);
  }
  auto output = make_pipe();
  if (!output) return tl::unexpected(output.error());
  auto error = make_pipe();
  if (!error) return tl::unexpected(error.error());

  platform::ExecVectors vectors(command.program, command.arguments, command.environment);
  // The start report's variable goes beside the command's environment,
  // which is not copied.
  std::optional<Pipe> started;
  const int report_fd = start_report_descriptor(exec_path);
  std::string report_variable;
  if (command.reports_start) {
    auto made = make_pipe();
    if (!made) return tl::unexpected(made.error());
    started = std::move(*made);
    report_variable = fmt::format("{}={}", platform::kStartReportFdVariable, report_fd);
    vectors.envp.insert(vectors.envp.end() - 1, report_variable.data());
  }

  // A session's runner gets one end of its look channel, after the start
  // report.
  std::optional<std::pair<OwnedFd, OwnedFd>> looks;
  int look_fd = -1;
  std::string look_variable;
  if (command.takes_looks && stdio == RunnerStdio::AllPiped) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      return tl::unexpected(SandboxError::execution(errno));
    }
    looks.emplace(OwnedFd(ends[0]), OwnedFd(ends[1]));
    look_fd = report_fd + (started ? 1 : 0);
    look_variable = fmt::format("{}={}", platform::kSessionLookFdVariable, look_fd);
    vectors.envp.insert(vectors.envp.end() - 1, look_variable.data());
  }

  // A runner whose roots keep the guard's look gets its channel after
  // those, the look kept for its roots already written on it.
  std::optional<std::pair<OwnedFd, OwnedFd>> kept;
  int kept_fd = -1;
  std::string kept_variable;
  if (!command.look_key.empty()) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      return tl::unexpected(SandboxError::execution(errno));
    }
    kept.emplace(OwnedFd(ends[0]), OwnedFd(ends[1]));
    if (auto look = take_kept_look(command.look_key)) (void)platform::send_kept_look(kept->first.fd(), *look);
    kept_fd = report_fd + (started ? 1 : 0) + (looks ? 1 : 0);
    kept_variable = fmt::format("{}={}", platform::kKeptLookFdVariable, kept_fd);
    vectors.envp.insert(vectors.envp.end() - 1, kept_variable.data());
  }

  // Every end the child gets lies above all the numbers it gets them on, so
  // no dup2 replaces the source of a later one.
  const int extra = (started ? 1 : 0) + (looks ? 1 : 0) + (kept ? 1 : 0);
  platform::SpawnSources sources(extra > 0 ? report_fd + extra - 1 : STDERR_FILENO);
  struct Placed {
    int fd, target;
  };
  std::vector<Placed> placed;
  const auto place = [&](int fd, int target) {
    const int source = sources.clear_of_targets(fd);
    if (source < 0) return false;
    placed.push_back({source, target});
    return true;
  };
  if ((input && !place(input->read.fd(), STDIN_FILENO)) || !place(output->write.fd(), STDOUT_FILENO) ||
      !place(error->write.fd(), STDERR_FILENO) || (started && !place(started->write.fd(), report_fd)) ||
      (looks && !place(looks->second.fd(), look_fd)) || (kept && !place(kept->second.fd(), kept_fd))) {
    return tl::unexpected(SandboxError::execution(errno));
  }

  // The desktop's blocked signals and its SIGPIPE handling are not the
  // runner's.
  platform::SpawnSetup setup;
  if (!input) posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  for (const Placed& each : placed) posix_spawn_file_actions_adddup2(&setup.actions, each.fd, each.target);
  close_other_descriptors(setup.actions, exec_path, extra);
  if (!command.cwd.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, command.cwd.c_str());
  setup.restore_signals(POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, exec_path.c_str(), &setup.actions, &setup.attributes,
                                    vectors.argv.data(), vectors.envp.data());
  if (spawned != 0) return tl::unexpected(SandboxError::execution(spawned));

  OwnedFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd.is_open()) {
    const int failure = errno;
    ::kill(-pid, SIGKILL);
    reap(pid);
    return tl::unexpected(SandboxError::execution(failure));
  }
  SpawnedRunner runner{.pid = pid,
                       .pidfd = std::move(pidfd),
                       .input = {},
                       .output = std::move(output->read),
                       .error = std::move(error->read),
                       .started = {},
                       .looks = {},
                       .kept = {}};
  if (input) runner.input = std::move(input->write);
  if (started) runner.started = std::move(started->read);
  if (looks) runner.looks = std::move(looks->first);
  if (kept) runner.kept = std::move(kept->first);
  return runner;
}

tl::expected<pid_t, SandboxError> track_sandbox_process(const SpawnedRunner& runner) {
  OwnedFd pidfd(::fcntl(runner.pidfd.fd(), F_DUPFD_CLOEXEC, 0));
  if (!pidfd.is_open()) {
    const int failure = errno;
    kill_group(runner.pid, runner.pidfd);
    return tl::unexpected(SandboxError::execution(failure));
  }
  auto table = process_table().lock();
  if (!table) {
    kill_group(runner.pid, runner.pidfd);
    return tl::unexpected(SandboxError::setup(table.error().message()));
  }
  // A pid already there belongs to a runner that has been reaped: this one
  // takes its place, and the old pidfd closes.
  (**table)[runner.pid] = std::move(pidfd);
  return runner.pid;
}

void terminate_sandbox_job(pid_t pid) {
  auto table = process_table().lock();
  if (!table) return;
  const auto entry = (*table)->find(pid);
  if (entry != (*table)->end()) kill_group(entry->first, entry->second);
}

void untrack_sandbox_process(pid_t pid) {
  auto table = process_table().lock();
  if (!table) return;
  const auto entry = (*table)->find(pid);
  if (entry == (*table)->end()) return;
  kill_group(entry->first, entry->second);
  (*table)->erase(entry);
}

}  // namespace tarvo::sandbox
