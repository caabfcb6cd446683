#include "platform/confinement/bubblewrap.hpp"

#include "platform/confinement/landlock.hpp"
#include "platform/confinement/user_mode_network.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvo::platform {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool present(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

std::size_t masked_files(const ConfinedView& view) {
  std::size_t count = 0;
  for (const auto& mount : view.mounts) {
    if (mount.kind == ConfinedMount::Kind::kMasked && present(mount.path) && !is_folder(mount.path)) ++count;
  }
  return count;
}

// A child that failed before exec reports its errno through a pipe that
// closes on exec; nothing read means bwrap runs.
[[noreturn]] void fail_child(int report, int error) {
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

// Reads status reports until the one that names the namespace's first
// process; -1 when bwrap ended first.
pid_t read_child_pid(int status) {
  std::string text;
  char buffer[512];
  constexpr std::string_view kKey = "\"child-pid\":";
  while (true) {
    const auto at = text.find(kKey);
    if (at != std::string::npos) {
      const auto end = text.find_first_of(",}", at);
      if (end != std::string::npos) {
        const std::string digits = text.substr(at + kKey.size(), end - at - kKey.size());
        return static_cast<pid_t>(std::strtol(digits.c_str(), nullptr, 10));
      }
    }
    const ssize_t got = ::read(status, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || text.size() > 65536) return -1;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// Lets a sandbox held by --block-fd go on to its command.
tl::expected<void, std::string> release_block(OwnedFd& block) {
  const char go = 1;
  ssize_t written;
  do {
    written = ::write(block.fd(), &go, 1);
  } while (written < 0 && errno == EINTR);
  if (written != 1) return tl::unexpected(std::string("release the sandbox: ") + std::strerror(errno));
  block.reset();
  return {};
}

}  // namespace

std::vector<std::string> bubblewrap_arguments(const ConfinedView& view, const std::vector<std::string>& command,
                                              const std::vector<int>& empty_sources, int status_fd, int block_fd,
                                              int resolver_fd) {
  std::vector<std::string> args = {kBubblewrapProgram, "--unshare-user",       "--unshare-pid",    "--unshare-ipc",
                                   "--unshare-uts",    "--unshare-cgroup-try", "--disable-userns", "--die-with-parent"};
  // A namespace that gets its network from outside waits for it.
  if (!view.share_network || block_fd >= 0) args.push_back("--unshare-net");
  if (block_fd >= 0) args.insert(args.end(), {"--block-fd", std::to_string(block_fd)});
  if (view.new_session) args.push_back("--new-session");
  args.insert(args.end(), {view.root_writable ? "--bind" : "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev"});
  if (view.tmp_bytes) args.insert(args.end(), {"--size", std::to_string(*view.tmp_bytes)});
  args.insert(args.end(), {"--tmpfs", "/tmp"});
  if (resolver_fd >= 0) {
    args.insert(args.end(), {"--perms", "0644", "--ro-bind-data", std::to_string(resolver_fd), kResolverFile});
  }
  std::size_t source = 0;
  // A masked folder turns read-only only after every mount: a later mount
  // inside it (the sandbox's temporary folder inside the masked Parvi home)
  // needs its mount point made in the empty folder first.
  std::vector<std::string> read_only_masks;
  for (const auto& mount : view.mounts) {
    if (!present(mount.path)) continue;
    const std::string& path = mount.path.native();
    switch (mount.kind) {
      case ConfinedMount::Kind::kWritable: args.insert(args.end(), {"--bind", path, path}); break;
      case ConfinedMount::Kind::kReadOnly: args.insert(args.end(), {"--ro-bind", path, path}); break;
      case ConfinedMount::Kind::kMasked:
        if (is_folder(mount.path)) {
          args.insert(args.end(), {"--perms", "0555", "--tmpfs", path});
          read_only_masks.push_back(path);
        } else if (source < empty_sources.size()) {
          args.insert(args.end(), {"--perms", "0000", "--ro-bind-data", std::to_string(empty_sources[source++]), path});
        }
        break;
    }
  }
  if (!view.init.empty()) args.insert(args.end(), {"--ro-bind", view.init.native(), view.init.native(), "--as-pid-1"});
  for (const auto& path : read_only_masks) args.insert(args.end(), {"--remount-ro", path});
  args.insert(args.end(), {"--clearenv"});
  for (const auto& [name, value] : view.environment) args.insert(args.end(), {"--setenv", name, value});
  args.insert(args.end(), {"--chdir", view.cwd.native(), "--json-status-fd", std::to_string(status_fd), "--"});
  if (!view.init.empty()) {
    args.push_back(view.init.native());
    args.insert(args.end(), view.init_arguments.begin(), view.init_arguments.end());
  }
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

tl::expected<ConfinedProcess, std::string> start_confined(const ConfinedView& view,
                                                          const std::vector<std::string>& command,
                                                          const ConfinedStdio& stdio, bool scope_landlock) {
  if (command.empty()) return tl::unexpected(std::string("no command to run"));
  const bool own_network = view.share_network && online_road() == OnlineRoad::kOwnNamespace;
  if (own_network) scope_landlock = false;
  std::vector<OwnedFd> sources;
  std::vector<int> source_fds;
  for (std::size_t i = masked_files(view); i > 0; --i) {
    OwnedFd empty(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!empty.is_open()) return tl::unexpected(std::string("open /dev/null: ") + std::strerror(errno));
    source_fds.push_back(empty.fd());
    sources.push_back(std::move(empty));
  }
  int status_pipe[2];
  int report_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return tl::unexpected(std::string("pipe: ") + std::strerror(errno));
  OwnedFd status_read(status_pipe[0]);
  OwnedFd status_write(status_pipe[1]);
  if (::pipe2(report_pipe, O_CLOEXEC) != 0) return tl::unexpected(std::string("pipe: ") + std::strerror(errno));
  OwnedFd report_read(report_pipe[0]);
  OwnedFd report_write(report_pipe[1]);
  OwnedFd block_read;
  OwnedFd block_write;
  OwnedFd resolver;
  if (own_network) {
    int block_pipe[2];
    if (::pipe2(block_pipe, O_CLOEXEC) != 0) return tl::unexpected(std::string("pipe: ") + std::strerror(errno));
    block_read = OwnedFd(block_pipe[0]);
    block_write = OwnedFd(block_pipe[1]);
    if (::access(kResolverFile, F_OK) == 0) {
      auto made = sandbox_resolver_file();
      if (!made) return tl::unexpected(made.error());
      resolver = std::move(*made);
    }
  }

  const auto args = bubblewrap_arguments(view, command, source_fds, status_write.fd(),
                                         own_network ? block_read.fd() : -1, resolver.is_open() ? resolver.fd() : -1);
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  char* no_environment[] = {nullptr};
  std::vector<int> inherited = source_fds;
  inherited.push_back(status_write.fd());
  if (own_network) inherited.push_back(block_read.fd());
  if (resolver.is_open()) inherited.push_back(resolver.fd());
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) return tl::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    const int report = report_write.fd();
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (::setsid() < 0) fail_child(report, errno);
    if (stdio.terminal >= 0 && ::ioctl(stdio.terminal, TIOCSCTTY, 0) != 0) fail_child(report, errno);
    const int streams[3] = {stdio.input, stdio.output, stdio.error};
    for (int target = 0; target < 3; ++target) {
      if (streams[target] < 0) continue;
      if (streams[target] == target) {
        ::fcntl(target, F_SETFD, 0);
      } else if (::dup2(streams[target], target) < 0) {
        fail_child(report, errno);
      }
    }
    // Nothing of the caller but the standard streams and bwrap's own
    // descriptors reaches the sandbox.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    for (int fd : inherited) ::fcntl(fd, F_SETFD, 0);
    if (scope_landlock) {
      if (auto scoped = scope_abstract_sockets_and_signals(); !scoped) fail_child(report, scoped.error());
    }
    ::execve(kBubblewrapProgram, argv.data(), no_environment);
    fail_child(report, errno);
  }
  report_write.reset();
  status_write.reset();
  block_read.reset();
  resolver.reset();
  sources.clear();
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report_read.fd(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    ::waitpid(pid, nullptr, 0);
    return tl::unexpected(std::string("failed to start ") + kBubblewrapProgram + ": " + std::strerror(child_error));
  }
  ConfinedProcess process;
  process.bwrap_pid = pid;
  process.child_pid = read_child_pid(status_read.fd());
  process.status = std::move(status_read);
  if (process.child_pid <= 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return tl::unexpected(std::string(kBubblewrapProgram) + " ended before the sandbox was made (exit status " +
                          std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ")");
  }
  if (own_network) {
    auto network = start_user_mode_network(process.child_pid, pid);
    if (network) network = release_block(block_write);
    if (!network) {
      kill_confined(process);
      ::waitpid(pid, nullptr, 0);
      return tl::unexpected(network.error());
    }
  }
  return process;
}

void kill_confined(const ConfinedProcess& process) {
  if (process.child_pid > 0) ::kill(process.child_pid, SIGKILL);
  if (process.bwrap_pid > 0) ::kill(process.bwrap_pid, SIGKILL);
}

}  // namespace tarvo::platform
