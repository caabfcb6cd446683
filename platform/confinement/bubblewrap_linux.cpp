#include "platform/confinement/bubblewrap.hpp"

#include "platform/confinement/landlock.hpp"
#include "platform/confinement/mount_plan.hpp"
#include "platform/confinement/repository_guard.hpp"
#include "platform/confinement/syscall_filter.hpp"
#include "platform/confinement/user_mode_network.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/keyctl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvo::platform {

namespace fs = std::filesystem;

namespace {

// What the init needs to lay the mounts: to mount, to forbid new user
// namespaces, to empty its bounding set. It drops them all before the
// command.
constexpr const char* kInitCapabilities[] = {"CAP_SYS_ADMIN", "CAP_SYS_RESOURCE", "CAP_SETPCAP"};

std::size_t masked_files(const ConfinedView& view) {
  std::size_t count = 0;
  for (const auto& mount : view.mounts) {
    if (mount.kind == ConfinedMount::Kind::kMasked && mount_path_present(mount.path) &&
        !mount_path_is_folder(mount.path)) {
      ++count;
    }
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

// A user namespace for the sandbox that maps only this account's uid and
// gid, made by a child that lives until the namespace is opened: bwrap
// entering it leaves the init in the namespace that owns its mounts.
tl::expected<OwnedFd, std::string> sandbox_user_namespace() {
  int ready_pipe[2];
  int hold_pipe[2];
  if (::pipe2(ready_pipe, O_CLOEXEC) != 0) return tl::unexpected(std::string("pipe: ") + std::strerror(errno));
  OwnedFd ready_read(ready_pipe[0]);
  OwnedFd ready_write(ready_pipe[1]);
  if (::pipe2(hold_pipe, O_CLOEXEC) != 0) return tl::unexpected(std::string("pipe: ") + std::strerror(errno));
  OwnedFd hold_read(hold_pipe[0]);
  OwnedFd hold_write(hold_pipe[1]);
  const std::string uid_map = std::to_string(::geteuid()) + " " + std::to_string(::geteuid()) + " 1\n";
  const std::string gid_map = std::to_string(::getegid()) + " " + std::to_string(::getegid()) + " 1\n";
  const pid_t pid = ::fork();
  if (pid < 0) return tl::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Its own copy of the hold's writing end would keep it waiting.
    hold_write.reset();
    ready_read.reset();
    const auto put = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      return fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    };
    if (::unshare(CLONE_NEWUSER) != 0 || !put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", uid_map) || !put("/proc/self/gid_map", gid_map)) {
      ::_exit(1);
    }
    const char made = 1;
    char ignored;
    if (::write(ready_write.fd(), &made, 1) == 1) (void)!::read(hold_read.fd(), &ignored, 1);
    ::_exit(0);
  }
  ready_write.reset();
  hold_read.reset();
  char made = 0;
  ssize_t got;
  do {
    got = ::read(ready_read.fd(), &made, 1);
  } while (got < 0 && errno == EINTR);
  OwnedFd user_namespace;
  if (got == 1) user_namespace = OwnedFd(::open(("/proc/" + std::to_string(pid) + "/ns/user").c_str(), O_RDONLY | O_CLOEXEC));
  const int error = errno;
  hold_write.reset();
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (got != 1) return tl::unexpected(std::string("make the sandbox's user namespace: the child failed"));
  if (!user_namespace.is_open()) {
    return tl::unexpected(std::string("open the sandbox's user namespace: ") + std::strerror(error));
  }
  return user_namespace;
}

// An unguessable folder in the private /tmp, so that no link a command left
// in a grant can lead a later mount point into the stage.
tl::expected<std::filesystem::path, std::string> stage_folder() {
  unsigned char bytes[12];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    return tl::unexpected(std::string("getrandom: ") + std::strerror(errno));
  }
  std::string name = "/tmp/.stage-";
  for (const unsigned char byte : bytes) {
    constexpr char kHex[] = "0123456789abcdef";
    name.push_back(kHex[byte >> 4]);
    name.push_back(kHex[byte & 15]);
  }
  return name;
}

tl::expected<OwnedFd, std::string> plan_file(const std::string& plan) {
  OwnedFd file(::memfd_create("mount-plan", MFD_CLOEXEC));
  if (!file.is_open()) return tl::unexpected(std::string("memfd_create: ") + std::strerror(errno));
  for (std::size_t done = 0; done < plan.size();) {
    const ssize_t wrote = ::write(file.fd(), plan.data() + done, plan.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return tl::unexpected(std::string("write the mount plan: ") + std::strerror(errno));
    done += static_cast<std::size_t>(wrote);
  }
  return file;
}

// Whether `path` is `folder` or lies below it.
bool at_or_below(const fs::path& path, const fs::path& folder) {
  auto at = path.begin();
  for (auto part = folder.begin(); part != folder.end(); ++part, ++at) {
    if (part->empty()) continue;
    if (at == path.end() || *at != *part) return false;
  }
  return true;
}

// Whether the sandbox hides `view`'s working folder: what covers it last,
// in the order the mounts are laid, is one of the command's own temporary
// folders or a mask.
bool working_folder_hidden(const ConfinedView& view) {
  if (view.cwd.empty()) return false;
  bool hidden = false;
  for (const char* temporary : {"/tmp", "/var/tmp", "/dev/shm"}) {
    if (at_or_below(view.cwd, temporary)) hidden = view.cwd != temporary;
  }
  for (const auto& mount : view.mounts) {
    if (!at_or_below(view.cwd, mount.path)) continue;
    hidden = mount.kind == ConfinedMount::Kind::kMasked && (view.cwd != mount.path || !mount_path_is_folder(mount.path));
  }
  return hidden;
}

}  // namespace

std::vector<std::string> bubblewrap_arguments(const ConfinedView& view, const std::vector<std::string>& command,
                                              const std::vector<int>& empty_sources, int status_fd, int block_fd,
                                              int resolver_fd, const InitLaidMounts* laid, int filter_fd) {
  if (view.init.empty()) laid = nullptr;
  std::vector<std::string> args = {kBubblewrapProgram};
  // On its own, bwrap nests a user namespace in the one it makes, to keep
  // the command from making more; an init that lays the mounts needs the
  // namespace that owns them, and forbids new ones itself.
  if (laid) {
    args.insert(args.end(), {"--userns", std::to_string(laid->user_namespace)});
  } else {
    args.insert(args.end(), {"--unshare-user", "--disable-userns"});
  }
  args.insert(args.end(), {"--unshare-pid", "--unshare-ipc", "--unshare-uts", "--unshare-cgroup-try", "--die-with-parent"});
  // A namespace that gets its network from outside waits for it.
  if (!view.share_network || block_fd >= 0) args.push_back("--unshare-net");
  if (block_fd >= 0) args.insert(args.end(), {"--block-fd", std::to_string(block_fd)});
  if (view.new_session) args.push_back("--new-session");
  args.insert(args.end(), {view.root_writable ? "--bind" : "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev"});
  // The names and sizes of the keys in every keyring the account may view
  // (the desktop's, on the user's own road) are nothing the command needs.
  for (const char* keys : {"/proc/keys", "/proc/key-users"}) {
    if (::access(keys, F_OK) == 0) args.insert(args.end(), {"--ro-bind", "/dev/null", keys});
  }
  // Both temporary folders of the system are the command's own: what the
  // user keeps in the shared ones stays out of its sight (/dev/shm is
  // bwrap's own in the new /dev already).
  for (const char* temporary : {"/tmp", "/var/tmp"}) {
    if (temporary != std::string_view("/tmp") && !mount_path_is_folder(temporary)) continue;
    if (view.tmp_bytes) args.insert(args.end(), {"--size", std::to_string(*view.tmp_bytes)});
    args.insert(args.end(), {"--tmpfs", temporary});
  }
  if (resolver_fd >= 0) {
    args.insert(args.end(), {"--perms", "0644", "--ro-bind-data", std::to_string(resolver_fd), kResolverFile});
  }
  std::size_t source = 0;
  // A masked folder turns read-only only after every mount: a later mount
  // inside it (the sandbox's temporary folder inside the masked Parvi home)
  // needs its mount point made in the empty folder first.
  std::vector<std::string> read_only_masks;
  for (const auto& mount : laid ? std::vector<ConfinedMount>() : view.mounts) {
    if (!mount_path_present(mount.path)) continue;
    const std::string& path = mount.path.native();
    switch (mount.kind) {
      case ConfinedMount::Kind::kWritable: args.insert(args.end(), {"--bind", path, path}); break;
      case ConfinedMount::Kind::kReadOnly: args.insert(args.end(), {"--ro-bind", path, path}); break;
      case ConfinedMount::Kind::kMasked:
        if (mount_path_is_folder(mount.path)) {
          args.insert(args.end(), {"--perms", "0555", "--tmpfs", path});
          read_only_masks.push_back(path);
        } else if (source < empty_sources.size()) {
          args.insert(args.end(), {"--perms", "0000", "--ro-bind-data", std::to_string(empty_sources[source++]), path});
        }
        break;
    }
  }
  if (laid) {
    args.insert(args.end(), {"--bind", "/", laid->stage.native()});
    for (const char* capability : kInitCapabilities) args.insert(args.end(), {"--cap-add", capability});
  }
  if (!view.init.empty()) args.insert(args.end(), {"--ro-bind", view.init.native(), view.init.native(), "--as-pid-1"});
  for (const auto& path : read_only_masks) args.insert(args.end(), {"--remount-ro", path});
  if (filter_fd >= 0) args.insert(args.end(), {"--seccomp", std::to_string(filter_fd)});
  args.insert(args.end(), {"--clearenv"});
  for (const auto& [name, value] : view.environment) args.insert(args.end(), {"--setenv", name, value});
  // The working folder may lie in a grant the init has yet to lay.
  args.insert(args.end(), {"--chdir", laid ? std::string("/") : view.cwd.native(), "--json-status-fd",
                           std::to_string(status_fd), "--"});
  if (!view.init.empty()) {
    args.push_back(view.init.native());
    if (laid) args.push_back(std::string(kMountPlanOption) + std::to_string(laid->plan));
    if (laid && laid->lifeline >= 0) args.push_back(std::string(kLifelineOption) + std::to_string(laid->lifeline));
    args.insert(args.end(), view.init_arguments.begin(), view.init_arguments.end());
  }
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

std::optional<std::string> unguarded_write(const ConfinedView& view, const RepositoryGuard* guard) {
  const auto refused = [](const std::filesystem::path& folder) {
    return "the write root " + folder.string() +
           " is not under the repository guard: nothing git would discover could be kept out of it";
  };
  for (const auto& root : view.guarded_roots) {
    if (guard == nullptr || !guard->covers(root)) return refused(root);
  }
  for (const auto& mount : view.mounts) {
    if (mount.kind != ConfinedMount::Kind::kWritable) continue;
    if (guard == nullptr || !guard->covers(mount.path)) return refused(mount.path);
  }
  return std::nullopt;
}

tl::expected<ConfinedProcess, std::string> start_confined(const ConfinedView& view,
                                                          const std::vector<std::string>& command,
                                                          const ConfinedStdio& stdio, bool scope_landlock,
                                                          const RepositoryGuard* guard) {
  if (command.empty()) return tl::unexpected(std::string("no command to run"));
  if (auto refused = unguarded_write(view, guard)) return tl::unexpected(std::move(*refused));
  if (working_folder_hidden(view)) {
    return tl::unexpected("the working folder " + view.cwd.string() +
                          " is out of the sandbox's sight (the command's own /tmp, /var/tmp and /dev/shm, and the "
                          "denied folders, hide what lies there): choose a folder inside a workspace root");
  }
  const bool own_network = view.share_network && online_road() == OnlineRoad::kOwnNamespace;
  if (own_network) scope_landlock = false;
  // The init lays the mounts when there is one.
  std::optional<InitLaidMounts> laid;
  OwnedFd user_namespace;
  OwnedFd plan;
  // bwrap arms its child's death signal only just before the exec, after
  // the whole set-up: a bwrap killed in between (its starter killed just
  // as the command starts) would leave the init to run the command with
  // nobody to end it, or its child waiting in the set-up for ever
  // (watch_lifeline). The lifeline's writing end stays in this process
  // alone (close-on-exec), so the init and the watcher see it close
  // whatever ends us.
  OwnedFd lifeline_read;
  OwnedFd lifeline_write;
  if (!view.init.empty()) {
    auto made = sandbox_user_namespace();
    if (!made) return tl::unexpected(made.error());
    user_namespace = std::move(*made);
    auto stage = stage_folder();
    if (!stage) return tl::unexpected(stage.error());
    auto written = plan_file(encode_mount_plan(view.mounts, *stage, view.cwd));
    if (!written) return tl::unexpected(written.error());
    plan = std::move(*written);
    int lifeline_pipe[2];
    if (::pipe2(lifeline_pipe, O_CLOEXEC) != 0) return tl::unexpected(std::string("pipe: ") + std::strerror(errno));
    lifeline_read = OwnedFd(lifeline_pipe[0]);
    lifeline_write = OwnedFd(lifeline_pipe[1]);
    laid = InitLaidMounts{user_namespace.fd(), plan.fd(), *stage, lifeline_read.fd()};
  }
  auto filter = command_syscall_filter();
  if (!filter) return tl::unexpected(filter.error());
  std::vector<OwnedFd> sources;
  std::vector<int> source_fds;
  for (std::size_t i = laid ? 0 : masked_files(view); i > 0; --i) {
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
                                         own_network ? block_read.fd() : -1, resolver.is_open() ? resolver.fd() : -1,
                                         laid ? &*laid : nullptr, filter->fd());
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  char* no_environment[] = {nullptr};
  std::vector<int> inherited = source_fds;
  inherited.push_back(status_write.fd());
  inherited.push_back(filter->fd());
  if (own_network) inherited.push_back(block_read.fd());
  if (resolver.is_open()) inherited.push_back(resolver.fd());
  if (laid) inherited.insert(inherited.end(), {user_namespace.fd(), plan.fd(), lifeline_read.fd()});
  const std::string watch_argument =
      laid ? std::string(kLifelineWatchOption) + std::to_string(laid->lifeline) : std::string();
  char* watch_argv[] = {const_cast<char*>(view.init.c_str()), const_cast<char*>(watch_argument.c_str()), nullptr};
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
    if (laid && laid->lifeline >= 0) start_lifeline_watcher(view.init.c_str(), watch_argv, laid->lifeline, report);
    if (stdio.terminal >= 0 && ::ioctl(stdio.terminal, TIOCSCTTY, 0) != 0) fail_child(report, errno);
    // A session keyring of the command's own, empty: the one this process
    // holds is the desktop's, and a process that holds a keyring may search
    // it whatever its account. The filter refuses every later keyring call,
    // so the user keyring stays out of reach too. A kernel without keyrings
    // has nothing to hide.
    if (::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) < 0 && errno != ENOSYS) {
      fail_child(report, errno);
    }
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
  filter->reset();
  user_namespace.reset();
  plan.reset();
  lifeline_read.reset();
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
  process.lifeline = std::move(lifeline_write);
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

bool lifeline_closed(int lifeline, int timeout_ms) {
  pollfd wait{lifeline, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&wait, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready != 0;
}

void start_lifeline_watcher(const char* program, char* const watch_argv[], int lifeline, int report, int held) {
  const pid_t watcher = ::fork();
  if (watcher < 0) fail_child(report, errno);
  if (watcher > 0) return;
  // The terminal's signals reach the whole group; the watcher keeps on.
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, nullptr);
  int kept[2] = {lifeline, held};
  if (held < 0) kept[1] = lifeline;
  if (kept[1] < kept[0]) std::swap(kept[0], kept[1]);
  if (kept[0] > 0) ::syscall(SYS_close_range, 0U, static_cast<unsigned>(kept[0]) - 1, 0U);
  if (kept[1] > kept[0] + 1) {
    ::syscall(SYS_close_range, static_cast<unsigned>(kept[0]) + 1, static_cast<unsigned>(kept[1]) - 1, 0U);
  }
  ::syscall(SYS_close_range, static_cast<unsigned>(kept[1]) + 1, ~0U, 0U);
  if (program != nullptr) {
    ::fcntl(lifeline, F_SETFD, 0);
    if (held >= 0) ::fcntl(held, F_SETFD, 0);
    char* no_environment[] = {nullptr};
    ::execve(program, watch_argv, no_environment);
  }
  watch_lifeline(lifeline);
}

void watch_lifeline(int lifeline) {
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, nullptr);
  // No lifeline to watch: nothing of a sandbox is known to be here.
  if (::fcntl(lifeline, F_GETFD) < 0) ::_exit(1);
  (void)lifeline_closed(lifeline, -1);
  ::kill(0, SIGKILL);
  ::_exit(0);
}

void kill_confined(const ConfinedProcess& process) {
  if (process.child_pid > 0) ::kill(process.child_pid, SIGKILL);
  if (process.bwrap_pid > 0) ::kill(process.bwrap_pid, SIGKILL);
}

void tidy_after_confined(const ConfinedView& view) {
  // Innermost first, so that a folder made inside another made one goes
  // before its parent; rmdir refuses a folder someone has put files in.
  for (auto path = view.made_for_masks.rbegin(); path != view.made_for_masks.rend(); ++path) {
    (void)::rmdir(path->c_str());
  }
}

}  // namespace tarvo::platform
