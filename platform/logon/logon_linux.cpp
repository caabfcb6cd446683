// The logon: the password checked through the account store, then a fork
// on a thread of its own that stays to reap the program. Everything the
// child needs (groups, environment, argument vector) is built before the
// fork, so that between fork and exec the child only makes system calls.

#include "platform/logon/logon.hpp"

#include "common/config_env.hpp"
#include "platform/confinement/user_mode_network.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace tarvo::platform {
namespace {

constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";
constexpr std::uint32_t kPrivilegeNotHeld = 1314;

std::atomic<std::uint32_t> injected_failure{0};

// Where the child stopped, sent up the error pipe with its errno.
enum class ChildStage : int { kIdentity = 1, kParentGone, kWorkingFolder, kExec };
struct ChildFailure {
  int stage = 0;
  int error = 0;
};

struct Identity {
  bool switch_user = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::vector<std::string> environment;
};

std::uint32_t code_for(const ChildFailure& failure) {
  switch (static_cast<ChildStage>(failure.stage)) {
    case ChildStage::kIdentity:
      return kPrivilegeNotHeld;
    case ChildStage::kParentGone:
      return kGeneralFailure;
    case ChildStage::kWorkingFolder:
      return kDirectoryInvalid;
    case ChildStage::kExec:
      break;
  }
  switch (failure.error) {
    case ENOENT:
      return kFileNotFound;
    case EACCES:
    case EPERM:
      return kAccessDenied;
    case ENOEXEC:
      return kBadExeFormat;
    default:
      return kGeneralFailure;
  }
}

// The account's own environment, from the entry of the uid the program
// runs under.
std::optional<std::vector<std::string>> account_environment(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  const std::string name = found->pw_name;
  std::vector<std::string> environment{"HOME=" + std::string(found->pw_dir), "USER=" + name, "LOGNAME=" + name,
                                       "SHELL=" + std::string(found->pw_shell), std::string("PATH=") + kDefaultPath};
#ifdef TARVO_BUILT_FOR_TESTS
  // The tests' choice of the sandbox's online road reaches the command
  // runner the account starts, as it would reach it on the user's own road.
  if (const auto forced = common::ConfigEnv::instance().get(kForceNetworkNamespaceVariable)) {
    environment.push_back(std::string(kForceNetworkNamespaceVariable) + "=" + *forced);
  }
#endif
  return environment;
}

tl::expected<Identity, std::uint32_t> target_identity(const LocalUserInfo& info, bool modelled) {
  Identity identity;
  identity.switch_user = !modelled;
  identity.uid = modelled ? ::geteuid() : info.uid;
  identity.gid = modelled ? ::getegid() : info.gid;
  if (identity.switch_user) {
    int count = 64;
    identity.groups.resize(static_cast<std::size_t>(count));
    while (::getgrouplist(info.name.c_str(), identity.gid, identity.groups.data(), &count) < 0) {
      identity.groups.resize(static_cast<std::size_t>(count) + 16);
      count = static_cast<int>(identity.groups.size());
    }
    identity.groups.resize(static_cast<std::size_t>(count));
  }
  auto environment = account_environment(identity.uid);
  if (!environment) return tl::unexpected(kLogonFailure);
  identity.environment = std::move(*environment);
  return identity;
}

[[noreturn]] void fail_child(int pipe_fd, ChildStage stage) {
  const ChildFailure failure{static_cast<int>(stage), errno};
  (void)!::write(pipe_fd, &failure, sizeof failure);
  ::_exit(127);
}

// Between fork and exec: system calls only.
[[noreturn]] void run_child(const Identity& identity, const LogonLaunch& launch, char* const* argv, char* const* envp,
                            int null_fd, int pipe_fd, pid_t parent) {
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
  ::setsid();
  if (identity.switch_user) {
    if (::setgroups(identity.groups.size(), identity.groups.data()) != 0 ||
        ::setresgid(identity.gid, identity.gid, identity.gid) != 0 ||
        ::setresuid(identity.uid, identity.uid, identity.uid) != 0) {
      fail_child(pipe_fd, ChildStage::kIdentity);
    }
  }
  // A change of identity clears the death signal, so it is armed after it;
  // a starter that ended before the arming shows as a new parent.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
    fail_child(pipe_fd, ChildStage::kParentGone);
  }
  if (::chdir(launch.working_folder.c_str()) != 0) fail_child(pipe_fd, ChildStage::kWorkingFolder);
  for (int stream = 0; stream < 3; ++stream) ::dup2(null_fd, stream);
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  ::fexecve(launch.program_fd, argv, envp);
  fail_child(pipe_fd, ChildStage::kExec);
}

int status_of(int wait_status) {
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return WEXITSTATUS(wait_status);
}

}  // namespace

struct LogonProcess::Watch {
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  int status = -1;
  int pidfd = -1;

  ~Watch() {
    if (pidfd >= 0) ::close(pidfd);
  }
};

LogonProcess::LogonProcess(LogonProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), watch_(std::move(other.watch_)) {}

LogonProcess& LogonProcess::operator=(LogonProcess&& other) noexcept {
  if (this != &other) {
    if (watch_) terminate();
    pid_ = std::exchange(other.pid_, -1);
    watch_ = std::move(other.watch_);
  }
  return *this;
}

LogonProcess::~LogonProcess() {
  if (watch_) terminate();
}

void LogonProcess::terminate() {
  if (!watch_) return;
  // Through the pidfd, which names this very process even once its pid is
  // reaped and reused; without one, only while it is not reaped yet.
  if (::syscall(SYS_pidfd_send_signal, watch_->pidfd, SIGKILL, nullptr, 0) != 0 && watch_->pidfd < 0) {
    std::lock_guard lock(watch_->mutex);
    if (!watch_->ended) ::kill(pid_, SIGKILL);
  }
  wait();
  watch_.reset();
}

int LogonProcess::wait() {
  if (!watch_) return -1;
  std::unique_lock lock(watch_->mutex);
  watch_->ended_cv.wait(lock, [&] { return watch_->ended; });
  return watch_->status;
}

void LogonProcess::release() { watch_.reset(); }

tl::expected<uid_t, std::uint32_t> logon_uid(const std::string& username, AccountStore& accounts) {
  auto info = accounts.query_local_user_info(username);
  if (!info) return tl::unexpected(kGeneralFailure);
  if (!*info) return tl::unexpected(kLogonFailure);
  return accounts.modelled() ? ::geteuid() : (*info)->uid;
}

tl::expected<LogonProcess, std::uint32_t> create_process_with_logon(const LogonLaunch& launch,
                                                                    AccountStore& accounts) {
  if (const std::uint32_t injected = injected_failure.exchange(0); injected != 0) return tl::unexpected(injected);
  auto info = accounts.query_local_user_info(launch.username);
  if (!info) return tl::unexpected(kGeneralFailure);
  // A locked account is told apart only for its right password.
  if (!*info || !accounts.verify_password(launch.username, launch.password)) return tl::unexpected(kLogonFailure);
  if ((*info)->disabled) return tl::unexpected(kAccountDisabled);
  if (launch.argv.empty() || launch.program_fd < 0) return tl::unexpected(kFileNotFound);
  auto identity = target_identity(**info, accounts.modelled());
  if (!identity) return tl::unexpected(identity.error());

  std::vector<std::string> arguments = launch.argv;
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : identity->environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const OwnedFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  int pipe_fds[2];
  if (!null_fd.is_open() || ::pipe2(pipe_fds, O_CLOEXEC) != 0) return tl::unexpected(kGeneralFailure);
  OwnedFd failure_reader(pipe_fds[0]);
  OwnedFd failure_writer(pipe_fds[1]);

  struct Started {
    pid_t pid = -1;
    std::uint32_t code = 0;
  };
  auto watch = std::make_shared<LogonProcess::Watch>();
  std::promise<Started> started_promise;
  auto started_future = started_promise.get_future();
  const pid_t parent = ::getpid();
  // The program's parent is this thread: it forks, reports, and stays to
  // reap, so the death signal fires only when the program's runner goes.
  std::thread([&, watch, started = std::move(started_promise)]() mutable {
    const pid_t pid = ::fork();
    if (pid == 0) {
      run_child(*identity, launch, argv.data(), envp.data(), null_fd.fd(), failure_writer.fd(), parent);
    }
    if (pid < 0) {
      started.set_value({-1, kGeneralFailure});
      return;
    }
    watch->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    failure_writer.reset();
    ChildFailure failure;
    ssize_t got;
    do {
      got = ::read(failure_reader.fd(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    started.set_value({pid, got == static_cast<ssize_t>(sizeof failure) ? code_for(failure) : 0});
    // From here on nothing of the caller's frame is touched.
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(watch->mutex);
    watch->status = status_of(wait_status);
    watch->ended = true;
    watch->ended_cv.notify_all();
  }).detach();
  const Started started = started_future.get();
  if (started.pid < 0) return tl::unexpected(started.code);
  LogonProcess process(started.pid, std::move(watch));
  if (started.code != 0) {
    process.wait();
    process.release();
    return tl::unexpected(started.code);
  }
  return process;
}

void inject_next_logon_failure(std::uint32_t code) { injected_failure.store(code); }

}  // namespace tarvo::platform
