#include "shell-runtime/command_runner/sandbox_init.hpp"

#include "platform/confinement/bubblewrap.hpp"
#include "platform/confinement/mount_plan.hpp"
#include "shell-runtime/command_runner/spawn_view.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvo::shell_runtime {

namespace {

constexpr std::string_view kProcessLimitPrefix = "--max-processes=";
// The status of a command that could not be started, as a shell gives it.
constexpr int kNotStarted = 127;
// The status of a namespace ended with the command runner: that of the
// death signal it would have had.
constexpr int kRunnerGone = 128 + SIGKILL;

// Less than this free in a temporary folder is full: a command that filled
// it met "No space left on device", which reads as the user's disk.
constexpr std::uint64_t kFullBelowBytes = 64 << 10;

void tell_full_temporary_folders() {
  for (const char* folder : {"/tmp", "/var/tmp"}) {
    struct statvfs status {};
    if (::statvfs(folder, &status) != 0 || status.f_blocks == 0) continue;
    if (static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize >= kFullBelowBytes) continue;
    std::fprintf(stderr, "tarvo: %s is full: the sandbox's %llu GiB limit for temporary files\n", folder,
                 static_cast<unsigned long long>(kSandboxTmpBytes >> 30));
  }
}

}  // namespace

std::vector<std::string> sandbox_init_arguments(std::uint64_t process_limit) {
  return {std::string(kSandboxInitArgument), std::string(kProcessLimitPrefix) + std::to_string(process_limit), "--"};
}

int run_sandbox_init(const std::vector<std::string>& arguments) {
  std::uint64_t limit = kSandboxProcessLimit;
  int plan = -1;
  int lifeline = -1;
  std::size_t at = 0;
  for (; at < arguments.size() && arguments[at] != "--"; ++at) {
    if (arguments[at].starts_with(kProcessLimitPrefix)) {
      limit = std::strtoull(arguments[at].c_str() + kProcessLimitPrefix.size(), nullptr, 10);
    } else if (arguments[at].starts_with(platform::kMountPlanOption)) {
      plan = static_cast<int>(std::strtol(arguments[at].c_str() + platform::kMountPlanOption.size(), nullptr, 10));
    } else if (arguments[at].starts_with(platform::kLifelineOption)) {
      lifeline = static_cast<int>(std::strtol(arguments[at].c_str() + platform::kLifelineOption.size(), nullptr, 10));
    }
  }
  if (at + 1 >= arguments.size()) {
    std::fprintf(stderr, "tarvo-command-runner: no command after %s\n", std::string(kSandboxInitArgument).c_str());
    return kNotStarted;
  }
  // Every capability bwrap left this process for the mounts is gone before
  // the command starts, and nothing but its streams reaches it.
  if (plan >= 0) {
    if (auto laid = platform::lay_mount_plan(plan); !laid) {
      std::fprintf(stderr, "tarvo-command-runner: %s\n", laid.error().c_str());
      return kNotStarted;
    }
  }
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  // Not dumpable: the command, under the same account, can neither trace
  // this process nor read its memory.
  (void)::prctl(PR_SET_DUMPABLE, 0);
  // Counted per user namespace: only the command's own processes count,
  // none of the account's outside the sandbox.
  const rlimit processes{limit, limit};
  if (::setrlimit(RLIMIT_NPROC, &processes) != 0) {
    std::fprintf(stderr, "tarvo-command-runner: process limit: %s\n", std::strerror(errno));
    return kNotStarted;
  }
  const rlimit file_size{kSandboxFileBytes, kSandboxFileBytes};
  if (::setrlimit(RLIMIT_FSIZE, &file_size) != 0) {
    std::fprintf(stderr, "tarvo-command-runner: file size limit: %s\n", std::strerror(errno));
    return kNotStarted;
  }
  std::vector<char*> argv;
  for (std::size_t i = at + 1; i < arguments.size(); ++i) argv.push_back(const_cast<char*>(arguments[i].c_str()));
  argv.push_back(nullptr);

  // The command runner that started the sandbox may be gone before bwrap
  // armed this process's death signal: then no command starts, and one
  // already started ends with the namespace when the runner goes. The
  // watch starts only now, its thread without the capabilities dropped
  // above.
  if (lifeline >= 0) {
    if (platform::lifeline_closed(lifeline, 0)) return kRunnerGone;
    std::thread([lifeline] {
      (void)platform::lifeline_closed(lifeline, -1);
      ::_exit(kRunnerGone);
    }).detach();
  }

  const pid_t command = ::fork();
  if (command < 0) {
    std::fprintf(stderr, "tarvo-command-runner: fork: %s\n", std::strerror(errno));
    return kNotStarted;
  }
  if (command == 0) {
    (void)::prctl(PR_SET_DUMPABLE, 1);
    // A write past the file size limit fails and is said by the program
    // that made it, rather than ending that program without a word.
    (void)::signal(SIGXFSZ, SIG_IGN);
    ::execvp(argv[0], argv.data());
    std::fprintf(stderr, "%s: %s\n", argv[0], std::strerror(errno));
    ::_exit(errno == ENOENT ? kNotStarted : 126);
  }
  // Everything orphaned in the namespace comes here; the command's end is
  // the namespace's.
  while (true) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, 0);
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) return kNotStarted;
    if (ended != command) continue;
    tell_full_temporary_folders();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
}

}  // namespace tarvo::shell_runtime
