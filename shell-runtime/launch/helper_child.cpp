/*
 * Starts a program only after its digest equals the one in the manifest, then waits for it to end.
 * verify_helper opens the file and hands back that descriptor; run_checked_helper executes the
 * same descriptor, so launch.program serves there only as the first argument and in messages. The
 * caller of the two halves must keep the descriptor open until the start and pair it with the
 * right launch, since run_checked_helper does not compare them.
 */
#include "shell-runtime/launch/helper_child.hpp"

#include "common/os_error.hpp"
#include "platform/owned_fd.hpp"
#include "shell-runtime/launch/checked_digest.hpp"
#include "shell-runtime/launch/helper_lookup.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>

extern char** environ;

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

// The checked file reaches the child as this descriptor and is executed
// through /proc/self/fd.
constexpr int kProgramFd = 3;

}  // namespace

std::vector<std::string> helper_environment(const HelperLaunch& launch) {
  // std::less<> lets the set be searched with a string_view, without building a string for each
  // variable.
  const std::set<std::string, std::less<>> removed(launch.removed_variables.begin(), launch.removed_variables.end());
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    // An added name is skipped here and appended below, so the inherited value does not stand
    // beside the new one. A name both removed and added ends up with the added value.
    if (removed.contains(name) || launch.added_variables.contains(std::string(name))) continue;
    out.emplace_back(text);
  }
  for (const auto& [name, value] : launch.added_variables) out.push_back(name + "=" + value);
  return out;
}

tl::expected<platform::OwnedFd, std::string> verify_helper(const fs::path& program_path,
                                                           const fs::path& runner_folder) {
  const std::string program = program_path.string();
  platform::OwnedFd file(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.is_open()) return tl::unexpected("open " + program + ": " + common::os_error_text(errno));
  struct stat status {};
  if (::fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return tl::unexpected(program + " is not a regular file");
  }
  // The lookup uses the file name alone; the folder the program lies in plays no part in it.
  const auto expected = manifest_digest(runner_folder, program_path.filename().string());
  if (!expected) return tl::unexpected(expected.error());
  // The descriptor was just opened, so a reading that starts at its current offset covers the
  // whole file.
  const auto actual = checked_file_digest(file.fd(), program_path);
  if (!actual) return tl::unexpected(actual.error());
  if (*actual != *expected) return tl::unexpected(program + " does not match " + std::string(kRuntimeManifestName));
  return file;
}

tl::expected<int, std::string> run_verified_helper(const HelperLaunch& launch, const fs::path& runner_folder) {
  const auto checked = verify_helper(launch.program, runner_folder);
  if (!checked) return tl::unexpected(checked.error());
  return run_checked_helper(launch, *checked);
}

tl::expected<int, std::string> run_checked_helper(const HelperLaunch& launch, const platform::OwnedFd& checked) {
  const std::string program = launch.program.string();
  const int fd = checked.fd();
  std::vector<std::string> arguments{program};
  arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings themselves, so arguments must be complete before this loop
  // and stay unchanged until the spawn. The same holds for environment and envp.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = helper_environment(launch);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they are added. The copy comes before 0 to 2 are reopened,
  // because the checked file could itself have one of those numbers and would then be replaced by
  // /dev/null first.
  posix_spawn_file_actions_adddup2(&actions, fd, kProgramFd);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The runner blocks SIGINT and SIGPIPE for its own use; the helper starts
  // with neither blocked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  // This path is resolved in the child, where "self" is the child and 3 is the copy made above.
  const std::string exec_path = "/proc/self/fd/" + std::to_string(kProgramFd);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, exec_path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno, so the text is built from
  // failed.
  if (failed != 0) return tl::unexpected("start " + program + ": " + common::os_error_text(failed));
  int wait_status = 0;
  // EINTR only means that a signal arrived before the child ended. Leaving the loop then would
  // lose the exit code and leave the child unreaped.
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) return tl::unexpected("wait for " + program + ": " + common::os_error_text(errno));
  }
  // A helper ended by SIGKILL, signal 9, gives 137, as in a shell; one that exits with 137 by
  // itself looks the same to the caller.
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return WEXITSTATUS(wait_status);
}

}  // namespace tarvo::shell_runtime
