#include "platform/process/child_process.hpp"

#include "common/config_env.hpp"
#include "common/os_error.hpp"
#include "platform/pipe_threads.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace tarvo::platform {
namespace {

// Once the group is killed its pipes close at once; a process that left the
// group and still holds one must not keep the caller waiting.
constexpr auto kDrainAfterKill = std::chrono::seconds(5);

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void reap(pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

// Waits for the leader to end until `until`; false when it is still running.
bool wait_for_exit(int pidfd, std::chrono::steady_clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd ended{.fd = pidfd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || left.count() <= 0) return false;
  }
}

void append(ChildRun& run, OutputChunk chunk) {
  (chunk.stream == kStdoutStream ? run.stdout_bytes : run.stderr_bytes) += chunk.bytes;
}

}  // namespace

std::vector<std::string> child_environment(const std::vector<EnvironmentChange>& changes) {
  std::vector<std::string> environment = common::ConfigEnv::instance().child_environment();
  for (const EnvironmentChange& change : changes) {
    const std::string prefix = change.name + "=";
    std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (change.value) environment.push_back(prefix + *change.value);
  }
  return environment;
}

tl::expected<ChildRun, std::string> run_child_process(const ChildCommand& command) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return tl::unexpected(common::os_error_text(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(out[0]);
    ::close(out[1]);
    return tl::unexpected(common::os_error_text(error));
  }
  PipeEnd out_read(out[0]);
  PipeEnd out_write(out[1]);
  PipeEnd err_read(err[0]);
  PipeEnd err_write(err[1]);

  std::vector<std::string> arguments;
  arguments.push_back(command.program.string());
  arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
  std::vector<std::string> environment = command.environment;
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_write.fd(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_write.fd(), STDERR_FILENO);
  // A signal the caller blocks or ignores (SIGPIPE for the pipe writers) is
  // the child's default again.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  out_write.reset();
  err_write.reset();
  if (spawned != 0) return tl::unexpected(common::os_error_text(spawned));

  const auto until = std::chrono::steady_clock::now() + command.deadline;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  auto [sender, receiver] = pipe_output_channel();
  std::thread(pipe_reader_thread, sender, std::move(out_read), kStdoutStream).detach();
  std::thread(pipe_reader_thread, std::move(sender), std::move(err_read), kStderrStream).detach();

  ChildRun run;
  bool killed = false;
  auto kill_group = [&] {
    if (killed) return;
    ::kill(-pid, SIGKILL);
    killed = true;
    run.end = ChildEnd::TimedOut;
  };
  auto drain_until = until;
  for (;;) {
    auto next = receiver.recv_until(drain_until);
    if (next.status == common::RecvStatus::Closed) break;
    if (next.status == common::RecvStatus::Value) {
      append(run, std::move(*next.value));
      continue;
    }
    if (killed) break;
    kill_group();
    drain_until = std::chrono::steady_clock::now() + kDrainAfterKill;
  }
  if (!killed && (pidfd < 0 || !wait_for_exit(pidfd, until))) kill_group();
  if (pidfd >= 0) ::close(pidfd);
  int status = 0;
  reap(pid, &status);
  if (killed) return run;
  if (WIFSIGNALED(status)) {
    run.end = ChildEnd::Signalled;
    run.signal = WTERMSIG(status);
  } else {
    run.exit_code = WEXITSTATUS(status);
  }
  return run;
}

}  // namespace tarvo::platform
