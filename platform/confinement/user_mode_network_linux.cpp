/*
 * Decides once per process which network online commands get, and runs pasta for those given a
 * namespace of their own. start_user_mode_network passes the arguments and a shared PastaRun to a
 * detached thread, then polls the sandbox's routes until a default route shows, pasta's end is
 * recorded or the time runs out. The thread forks pasta, waits on process descriptors and its
 * error pipe, then kills and reaps it. The sandbox process must be alive at the start, since its
 * /proc entries give both namespace and routes. Apart from this, the host's resolver file is
 * rewritten into a memory file.
 */
#include "platform/confinement/user_mode_network.hpp"

#include "common/config_env.hpp"
#include "common/logging/logging.hpp"
#include "platform/confinement/landlock.hpp"
#include "platform/owned_fd.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/nsfs.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

namespace tarvo::platform {
namespace {

constexpr std::chrono::seconds kNetworkStartLimit{10};
// Where pasta finds the network namespace it joins.
constexpr int kNetworkFd = 3;
// Enough of pasta's own words to say why it failed.
constexpr std::size_t kErrorTextLimit = 4096;

// One pasta, as its watcher sees it.
struct PastaRun {
  // Guards `ended` and `errors`, which are set together, so whoever sees `ended` also sees the
  // reason. The watcher holds its own reference and may write here long after the starter has
  // returned.
  std::mutex lock;
  std::condition_variable changed;
  bool ended = false;
  std::string errors;
};

// /proc/<pid>/net shows the tables of that process's namespace, not the caller's. A table that
// cannot be opened counts as no route yet.
bool has_default_route(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/net/";
  std::ifstream routes(folder + "route");
  std::string line;
  // The IPv4 table starts with a row of column titles; the IPv6 one has none.
  std::getline(routes, line);
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string device, destination;
    fields >> device >> destination;
    if (destination == "00000000") return true;
  }
  std::ifstream routes6(folder + "ipv6_route");
  while (std::getline(routes6, line)) {
    // An all-zero destination with prefix length 00 is the IPv6 default. Rows on lo are passed
    // over because the kernel can list an unreachable default there before any network is set up.
    if (line.starts_with("00000000000000000000000000000000 00 ") && line.find(" lo") == std::string::npos) {
      return true;
    }
  }
  return false;
}

// pasta's messages without its complaints about a missing system log.
std::string failure_text(const std::string& errors) {
  std::istringstream lines(errors);
  // The lines "a", "b to syslog" and "c" come out as "a; c".
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.find("to syslog") != std::string::npos) continue;
    if (!kept.empty()) kept += "; ";
    kept += line;
  }
  return "the online command's network (pasta) did not start: " + (kept.empty() ? std::string("no reason given") : kept);
}

// The descriptor polls readable once the process ends, and keeps meaning that process even if its
// number is used again.
OwnedFd pid_fd(pid_t pid) { return OwnedFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

// Runs pasta as a child of this thread (its parent-death signal follows the
// thread that made it) until `watched` ends or pasta does.
void watch_pasta(const std::shared_ptr<PastaRun>& run, std::vector<std::string> args, pid_t sandbox,
                 pid_t watched) {
  // Each way out of watch_pasta goes through here; a return without it would leave the starter
  // waiting for its whole time limit.
  const auto finish = [&](std::string errors) {
    const std::lock_guard guard(run->lock);
    run->ended = true;
    run->errors += errors;
    run->changed.notify_all();
  };
  char* no_environment[] = {nullptr};
  int errors_pipe[2];
  if (::pipe2(errors_pipe, O_CLOEXEC) != 0) return finish(std::string("pipe: ") + std::strerror(errno));
  OwnedFd errors_read(errors_pipe[0]);
  OwnedFd errors_write(errors_pipe[1]);
  OwnedFd watched_fd = pid_fd(watched);
  if (!watched_fd.is_open()) return finish(std::string("the sandbox ended before its network was made"));
  // The namespace's own user namespace is its owner's, which need not be
  // the one the sandbox's first process runs in (bwrap left to itself nests
  // one more to keep the command from making namespaces): pasta joins the
  // owner, which its account may enter.
  OwnedFd network(::open(("/proc/" + std::to_string(sandbox) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC));
  if (!network.is_open()) return finish(std::string("open the sandbox's network namespace: ") + std::strerror(errno));
  OwnedFd owner(::ioctl(network.fd(), NS_GET_USERNS));
  if (!owner.is_open()) return finish(std::string("find the network namespace's owner: ") + std::strerror(errno));
  // pasta opens the user namespace through this process's descriptor
  // (held until pasta ends), and the network namespace, once it is inside
  // the user namespace and may no longer look into this process, through
  // the descriptor it inherits.
  const pid_t parent = ::getpid();
  args.insert(args.end(), {"--userns", "/proc/" + std::to_string(parent) + "/fd/" + std::to_string(owner.fd()),
                           "--netns", "/proc/self/fd/" + std::to_string(kNetworkFd), "--no-netns-quit"});
  // The pointers lead into `args`, which must not change from here on. They are built before the
  // fork so that the child, copied from a process with several threads, need not allocate.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pasta = ::fork();
  if (pasta < 0) return finish(std::string("fork: ") + std::strerror(errno));
  if (pasta == 0) {
    // The parent check covers a parent that died before prctl took effect, when no death signal
    // would come.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    // pasta takes an ignored SIGPIPE it inherits for a failure to set it.
    ::signal(SIGPIPE, SIG_DFL);
    // A signal mask survives execve, so signals blocked in this thread would stay blocked in
    // pasta.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The pipe is copied to 1 and 2 before kNetworkFd is overwritten, as its write end may itself
    // hold that number.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(errors_write.fd(), 1) < 0 || ::dup2(errors_write.fd(), 2) < 0 ||
        ::dup2(network.fd(), kNetworkFd) < 0) {
      ::_exit(127);
    }
    ::syscall(SYS_close_range, kNetworkFd + 1U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(kPastaProgram, argv.data(), no_environment);
    ::_exit(127);
  }
  // With this copy open the pipe would never reach its end, and the last read below would block.
  errors_write.reset();
  OwnedFd pasta_fd = pid_fd(pasta);
  std::string errors;
  bool reading = true;
  for (;;) {
    pollfd watches[3] = {{watched_fd.fd(), POLLIN, 0}, {pasta_fd.fd(), POLLIN, 0}, {errors_read.fd(), POLLIN, 0}};
    // After end of file the pipe is left out, or its hang-up would wake every poll at once.
    const int ready = ::poll(watches, reading ? 3 : 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (watches[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) break;
    if ((watches[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) break;
    if (reading && watches[2].revents != 0) {
      char buffer[512];
      const ssize_t got = ::read(errors_read.fd(), buffer, sizeof buffer);
      if (got <= 0) {
        reading = false;
      } else if (errors.size() < kErrorTextLimit) {
        // Past the limit the output is still read but dropped, so pasta never blocks on a full
        // pipe. The size is checked before the append: 4095 bytes held plus 512 read makes 4607 at
        // most.
        errors.append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  ::kill(pasta, SIGKILL);
  // Until this wait reaps it, pasta's pid cannot be reused, so the kill above cannot hit another
  // process.
  int status = 0;
  while (::waitpid(pasta, &status, 0) < 0 && errno == EINTR) {
  }
  // What pasta wrote before it ended; the pipe's last writer is gone now.
  for (char buffer[512]; reading && errors.size() < kErrorTextLimit;) {
    const ssize_t got = ::read(errors_read.fd(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    errors.append(buffer, static_cast<std::size_t>(got));
  }
  // The leading newline makes this a line of its own for failure_text. A failed execve shows as
  // status 127; a pasta ended by the kill adds nothing.
  if (WIFEXITED(status)) errors += "\n(exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  finish(errors);
}

}  // namespace

OnlineRoad online_road() {
  static const OnlineRoad road = [] {
#ifdef TARVO_BUILT_FOR_TESTS
    const bool forced = common::ConfigEnv::instance().get(kForceNetworkNamespaceVariable) == "1";
#else
    const bool forced = false;
#endif
    const int abi = landlock_abi();
    const bool own = forced || abi < kLandlockScopingAbi;
    const auto log = common::logger("tarvo::platform");
    if (own) {
      log->info("online shell commands run in a network namespace of their own through pasta (Landlock ABI {}{})",
                abi, forced ? ", chosen by " + std::string(kForceNetworkNamespaceVariable) : "");
    } else {
      log->info("online shell commands share the host network, abstract sockets closed by Landlock (ABI {})", abi);
    }
    return own ? OnlineRoad::kOwnNamespace : OnlineRoad::kScopedHostNetwork;
  }();
  return road;
}

tl::expected<void, std::string> start_user_mode_network(pid_t sandbox, pid_t watched) {
  auto run = std::make_shared<PastaRun>();
  // --foreground keeps pasta the direct child: were it to go to the background, the child's exit
  // would be taken for its end.
  std::vector<std::string> args = {kPastaProgram,
                                   "--config-net",
                                   "--foreground",
                                   "--quiet",
                                   "--stderr",
                                   "--tcp-ports",
                                   "none",
                                   "--udp-ports",
                                   "none",
                                   "--tcp-ns",
                                   "none",
                                   "--udp-ns",
                                   "none",
                                   "--dns-forward",
                                   kSandboxResolverAddress};
  try {
    // Detached because the thread must live as long as pasta, whose death signal is tied to it.
    std::thread(watch_pasta, run, std::move(args), sandbox, watched).detach();
  } catch (const std::system_error& error) {
    return tl::unexpected(failure_text(error.what()));
  }
  const auto deadline = std::chrono::steady_clock::now() + kNetworkStartLimit;
  std::unique_lock lock(run->lock);
  for (;;) {
    if (run->ended) return tl::unexpected(failure_text(run->errors));
    // Released while /proc is read, so that the watcher can record an end meanwhile; the next
    // round sees it.
    lock.unlock();
    const bool up = has_default_route(sandbox);
    lock.lock();
    if (up) return {};
    if (std::chrono::steady_clock::now() >= deadline) {
      return tl::unexpected(failure_text("no route within " + std::to_string(kNetworkStartLimit.count()) + " s"));
    }
    // Nothing announces a new route, so this paces the polling at 5 ms; only pasta's end wakes it
    // sooner.
    run->changed.wait_for(lock, std::chrono::milliseconds(5));
  }
}

std::string sandbox_resolver_text(std::string_view host) {
  std::string text;
  std::istringstream lines{std::string(host)};
  for (std::string line; std::getline(lines, line);) {
    const auto word = line.find_first_not_of(" \t");
    if (word != std::string::npos && line.compare(word, 10, "nameserver") == 0) continue;
    text += line + "\n";
  }
  return text + "nameserver " + kSandboxResolverAddress + "\n";
}

tl::expected<OwnedFd, std::string> sandbox_resolver_file() {
  // A resolver file is a few lines; what lies past this is not kept.
  constexpr std::size_t kHostFileLimit = 64 << 10;
  std::string host;
  if (std::ifstream file{kResolverFile, std::ios::binary}) {
    host.resize(kHostFileLimit);
    file.read(host.data(), static_cast<std::streamsize>(host.size()));
    // Cut to what was read, or the text would carry trailing zero bytes.
    host.resize(static_cast<std::size_t>(file.gcount()));
  }
  const std::string text = sandbox_resolver_text(host);
  OwnedFd file(::memfd_create("resolv.conf", MFD_CLOEXEC));
  if (!file.is_open()) return tl::unexpected(std::string("memfd_create: ") + std::strerror(errno));
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t got = ::write(file.fd(), text.data() + written, text.size() - written);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return tl::unexpected(std::string("write the sandbox's resolv.conf: ") + std::strerror(errno));
    written += static_cast<std::size_t>(got);
  }
  // The writes left the offset at the end, where a reader of this descriptor would find nothing.
  if (::lseek(file.fd(), 0, SEEK_SET) != 0) return tl::unexpected(std::string("lseek: ") + std::strerror(errno));
  return file;
}

}  // namespace tarvo::platform
