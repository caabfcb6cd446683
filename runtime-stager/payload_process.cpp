#include "runtime-stager/payload_process.hpp"

#include "common/config_env.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tarvo::runtime_stager {

namespace {

constexpr std::string_view kStageDirVariable = "TARVO_RUNTIME_STAGE_DIR";
constexpr std::string_view kNonceVariable = "TARVO_RUNTIME_STAGE_NONCE";
constexpr int kPollStepMs = 50;

tl::unexpected<Error> system_error(int error_number) {
  return tl::unexpected(Error(platform::CheckedFsError::system(error_number)));
}

std::vector<std::string> payload_environment(const PayloadLaunch& launch) {
  std::vector<std::string> environment;
  for (auto& entry : common::ConfigEnv::instance().child_environment()) {
    std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (name != kStageDirVariable && name != kNonceVariable) environment.push_back(std::move(entry));
  }
  environment.push_back(fmt::format("{}={}", kStageDirVariable, launch.stage_path));
  environment.push_back(fmt::format("{}={}", kNonceVariable, launch.nonce));
  return environment;
}

void reap(pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

Result<void> judge_exit(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) {
    fmt::print(stderr, "{}exit code: {}\n", kPayloadExitLine, WEXITSTATUS(status));
  } else {
    int signal_number = WTERMSIG(status);
    const char* name = ::sigabbrev_np(signal_number);
    fmt::print(stderr, "{}signal: {} (SIG{})\n", kPayloadExitLine, signal_number, name != nullptr ? name : "?");
  }
  std::fflush(stderr);
  return fail(kPayloadFailed);
}

}  // namespace

Result<void> run_payload(const PayloadLaunch& launch, std::chrono::milliseconds deadline) {
  // Everything the child needs is made before the fork: after it, the child
  // only makes system calls.
  std::vector<std::string> environment = payload_environment(launch);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char program_name[] = "tarvo-runtime-payload.exe";
  char silent[] = "/S";
  char* argv[] = {program_name, silent, nullptr};
  char empty_path[] = "";

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return system_error(errno);
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid < 0) {
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return system_error(error);
  }
  if (pid == 0) {
    ::close(report[0]);
    ::setpgid(0, 0);
    int error = 0;
    if (::fchdir(launch.working_folder) != 0) {
      error = errno;
    } else {
      ::syscall(SYS_execveat, launch.program, empty_path, argv, envp.data(), AT_EMPTY_PATH);
      error = errno;
    }
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so the group exists whoever runs first
  ::close(report[1]);
  int start_error = 0;
  ssize_t got;
  while ((got = ::read(report[0], &start_error, sizeof start_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  int status = 0;
  if (got == sizeof start_error) {
    reap(pid, &status);
    return system_error(start_error);
  }

  auto until = std::chrono::steady_clock::now() + deadline;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    int error = errno;
    ::kill(-pid, SIGKILL);
    reap(pid, &status);
    return system_error(error);
  }
  for (;;) {
    pollfd ended{.fd = pidfd, .events = POLLIN, .revents = 0};
    int ready = ::poll(&ended, 1, kPollStepMs);
    if (ready < 0 && errno != EINTR) {
      int error = errno;
      ::close(pidfd);
      ::kill(-pid, SIGKILL);
      reap(pid, &status);
      return system_error(error);
    }
    if (ready > 0) break;
    if (std::chrono::steady_clock::now() >= until) {
      ::close(pidfd);
      // The whole group: a child the payload started must not outlive it.
      if (::kill(-pid, SIGKILL) != 0) return system_error(errno);
      reap(pid, &status);
      return fail(kPayloadTimedOut);
    }
  }
  ::close(pidfd);
  reap(pid, &status);
  return judge_exit(status);
}

}  // namespace tarvo::runtime_stager
