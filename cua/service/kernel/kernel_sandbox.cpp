#include "cua/service/kernel/kernel_sandbox.hpp"

#include "common/json/json_reader.hpp"
#include "common/os_error.hpp"
#include "cua/service/kernel/process_filter.hpp"
#include "platform/confinement/bubblewrap.hpp"
#include "platform/process/process_identity.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tarvo::cua::service {
namespace {

namespace fs = std::filesystem;

// Larger than bwrap's report of its namespaces will ever be.
constexpr std::size_t kInfoLimit = 64 * 1024;

tl::unexpected<std::string> os_failure(const std::string& what, int error) {
  return tl::unexpected(what + ": " + common::os_error_text(error));
}

struct Pipe {
  platform::OwnedFd read;
  platform::OwnedFd write;
};

tl::expected<Pipe, std::string> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return os_failure("pipe", errno);
  return Pipe{platform::OwnedFd(ends[0]), platform::OwnedFd(ends[1])};
}

// /usr read-only, and the top-level links of a merged /usr as links, so the
// dynamic loader and /bin/sh are found where programs look for them.
void add_system_view(std::vector<std::string>& args) {
  args.insert(args.end(), {"--ro-bind", "/usr", "/usr"});
  for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64"}) {
    std::error_code error;
    if (fs::symlink_status(top, error).type() != fs::file_type::symlink) continue;
    const fs::path target = fs::read_symlink(top, error);
    if (!error) args.insert(args.end(), {"--symlink", target.native(), top});
  }
}

std::vector<std::string> bwrap_arguments(const KernelSandbox& sandbox, int info, int block, int filter) {
  // --unshare-all only tries a user namespace: without one the sandbox is
  // refused here rather than by the later check. Started by root, bwrap
  // would leave the kernel every capability within its namespaces (enough
  // to remount its read-only binds writable): none are kept.
  std::vector<std::string> args = {platform::kBubblewrapProgram, "--unshare-all", "--unshare-user", "--die-with-parent",
                                   "--new-session", "--clearenv", "--cap-drop", "ALL"};
  add_system_view(args);
  const std::string& folder = sandbox.kernel_folder.native();
  args.insert(args.end(), {"--ro-bind", folder, folder, "--proc", "/proc", "--dev", "/dev", "--chdir", folder,
                           "--info-fd", std::to_string(info), "--block-fd", std::to_string(block), "--seccomp",
                           std::to_string(filter), "--"});
  args.insert(args.end(), sandbox.command.begin(), sandbox.command.end());
  return args;
}

// A child that failed before exec reports its errno through a pipe that
// closes on exec.
[[noreturn]] void fail_child(int report, int error) {
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

// What the forked child needs to start bwrap and its watcher.
struct BwrapStart {
  std::vector<char*> argv;
  // bwrap's own descriptors.
  std::vector<int> inherited;
  int report = -1;
  pid_t parent = -1;
  // The watcher's lifeline's reading end, and the block descriptor's
  // writing end it keeps open.
  int lifeline = -1;
  int block = -1;
};

// Runs in the forked child: nothing here allocates. bwrap gets a session of
// its own, and in it the watcher of this process's lifeline, a copy of this
// child (whatever program runs the host, a test's included, has no
// watching mode of its own): should this process die before it lets the
// sandbox go on, bwrap's death signal does not reach the sandbox, whose
// first process, still in bwrap's group and blocked, is killed with the
// group.
[[noreturn]] void exec_bwrap(const BwrapStart& start) {
  const int report = start.report;
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != start.parent) ::_exit(127);
  if (::setsid() < 0) fail_child(report, errno);
  platform::start_lifeline_watcher(nullptr, nullptr, start.lifeline, report, start.block);
  const rlimit data{kKernelDataLimit, kKernelDataLimit};
  if (::setrlimit(RLIMIT_DATA, &data) != 0) fail_child(report, errno);
  // The standard streams and bwrap's three descriptors, nothing else.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  for (const int fd : start.inherited) {
    if (::fcntl(fd, F_SETFD, 0) != 0) fail_child(report, errno);
  }
  char* no_environment[] = {nullptr};
  ::execve(start.argv[0], start.argv.data(), no_environment);
  fail_child(report, errno);
}

// The sandbox's first process from bwrap's info report, which it writes
// once the namespaces exist; -1 when bwrap ends (or closes it) first.
pid_t read_sandbox_pid(int info) {
  std::string text;
  char buffer[1024];
  while (text.size() < kInfoLimit) {
    const ssize_t got = ::read(info, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;
    text.append(buffer, static_cast<std::size_t>(got));
    const auto report = common::parse_json(text);
    if (!report) continue;
    const auto pid = report->find("child-pid");
    return report->is_object() && pid != report->end() && pid->is_number_integer() ? pid->get<pid_t>() : -1;
  }
  return -1;
}

int wait_status_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

tl::expected<int, std::string> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return tl::unexpected(common::os_error_text(errno));
  }
  return wait_status_code(status);
}

}  // namespace

ConfinedKernel::ConfinedKernel(ConfinedKernel&& other) noexcept
    : bwrap_pid_(std::exchange(other.bwrap_pid_, -1)),
      sandbox_pid_(std::exchange(other.sandbox_pid_, -1)),
      sandbox_(std::move(other.sandbox_)),
      block_(std::move(other.block_)),
      lifeline_(std::move(other.lifeline_)) {}

bool ConfinedKernel::release() {
  // A sandbox that has died takes the pipe's other end with it: the write
  // then fails with EPIPE instead of raising a SIGPIPE that ends the host.
  sigset_t pipe_signal;
  sigset_t previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  const char go = 1;
  ssize_t written;
  do {
    written = ::write(block_.fd(), &go, 1);
  } while (written < 0 && errno == EINTR);
  if (written < 0 && errno == EPIPE) {
    const timespec none{};
    (void)::sigtimedwait(&pipe_signal, nullptr, &none);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  block_.reset();
  return written == 1;
}

tl::expected<int, std::string> ConfinedKernel::wait() {
  const pid_t pid = std::exchange(bwrap_pid_, -1);
  if (pid <= 0) return tl::unexpected(common::os_error_text(ECHILD));
  return reap(pid);
}

void ConfinedKernel::terminate() noexcept {
  const pid_t pid = std::exchange(bwrap_pid_, -1);
  if (pid <= 0) return;
  if (sandbox_.is_open()) {
    (void)::syscall(SYS_pidfd_send_signal, sandbox_.fd(), SIGKILL, nullptr, 0);
  } else if (sandbox_pid_ > 0) {
    ::kill(sandbox_pid_, SIGKILL);
  }
  ::kill(pid, SIGKILL);
  (void)reap(pid);
}

tl::expected<ConfinedKernel, std::string> start_confined_kernel(const KernelSandbox& sandbox) {
  auto filter = kernel_process_filter();
  if (!filter) return tl::unexpected(filter.error());
  auto info = make_pipe();
  if (!info) return tl::unexpected(info.error());
  auto block = make_pipe();
  if (!block) return tl::unexpected(block.error());
  auto report = make_pipe();
  if (!report) return tl::unexpected(report.error());
  // Its writing end stays in this process alone.
  auto lifeline = make_pipe();
  if (!lifeline) return tl::unexpected(lifeline.error());
  const auto args = bwrap_arguments(sandbox, info->write.fd(), block->read.fd(), filter->fd());
  BwrapStart start;
  for (const auto& arg : args) start.argv.push_back(const_cast<char*>(arg.c_str()));
  start.argv.push_back(nullptr);
  start.inherited = {info->write.fd(), block->read.fd(), filter->fd()};
  start.report = report->write.fd();
  start.parent = ::getpid();
  start.lifeline = lifeline->read.fd();
  start.block = block->write.fd();

  const pid_t pid = ::fork();
  if (pid < 0) return os_failure("fork", errno);
  if (pid == 0) exec_bwrap(start);
  lifeline->read.reset();
  report->write.reset();
  info->write.reset();
  block->read.reset();
  filter->reset();

  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report->read.fd(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    (void)reap(pid);
    return os_failure(platform::kBubblewrapProgram, child_error);
  }
  const pid_t sandbox_pid = read_sandbox_pid(info->read.fd());
  if (sandbox_pid <= 0) {
    // A bwrap that ended has its status already; one that closed its report
    // early is killed before it can run anything.
    ::kill(pid, SIGKILL);
    const auto code = reap(pid);
    return tl::unexpected(std::string("bubblewrap could not make the sandbox (exit status ") +
                          (code ? std::to_string(*code) : code.error()) + ")");
  }
  // The sandbox's first process waits on the block descriptor, so the id
  // is still its own when the handle is taken.
  auto handle = platform::open_process_handle(sandbox_pid);
  ConfinedKernel kernel(pid, sandbox_pid, handle ? std::move(*handle) : platform::OwnedFd(), std::move(block->write),
                        std::move(lifeline->write));
  if (!handle) {
    const int error = errno;
    kernel.terminate();
    return os_failure("pidfd_open", error);
  }
  return kernel;
}

tl::expected<void, std::string> verify_kernel_namespaces(pid_t pid) {
  bool all_differ = true;
  for (const char* name : {"user", "net", "mnt"}) {
    struct stat own {};
    struct stat theirs {};
    const std::string own_path = std::string("/proc/self/ns/") + name;
    const std::string their_path = "/proc/" + std::to_string(pid) + "/ns/" + name;
    if (::stat(own_path.c_str(), &own) != 0) return os_failure(own_path, errno);
    if (::stat(their_path.c_str(), &theirs) != 0) return os_failure(their_path, errno);
    if (own.st_dev == theirs.st_dev && own.st_ino == theirs.st_ino) all_differ = false;
  }
  if (!all_differ) return tl::unexpected(std::string(kNotConfined));
  return {};
}

}  // namespace tarvo::cua::service
