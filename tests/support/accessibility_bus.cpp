/*
 * Brings up a session bus daemon and then the accessibility launcher that lives on it, both inside
 * a temporary home. start() first builds the environment, then reads the daemon's address from a
 * pipe, feeds that address to the launcher and finally polls the session bus until the launcher
 * answers with the second address. The two process group ids are the state that matters: whichever
 * object holds them ends the groups, launcher before daemon, and -1 means there is nothing to end.
 * A start that fails halfway relies on the same destructor to stop what already runs.
 */
#include "tests/support/accessibility_bus.hpp"

#include "tests/support/wait.hpp"

#include <gio/gio.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>

namespace tarvo::testing {
namespace {

extern "C" char** environ;

// Starts `args` in a process group of its own that dies with this process;
// with `report_fd`, the child's descriptor 3 is the write end of a pipe and
// the read end is returned there. fork + exec, as for Xvfb: only a forked
// child can ask to die with its parent before exec, and the child makes
// only async-signal-safe calls.
pid_t spawn_group(std::vector<std::string> args, std::vector<std::string> environment, int* report_fd) {
  // Both stay -1 without `report_fd`; otherwise close-on-exec keeps the original ends from
  // surviving the child's exec, so only the copy on descriptor 3 reaches the program.
  int fds[2] = {-1, -1};
  if (report_fd != nullptr && ::pipe2(fds, O_CLOEXEC) != 0) return -1;
  // The pointer arrays are built before the fork because allocating is not allowed in the child;
  // they point into the by-value parameters, which outlive the exec.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  // Child and parent both call setpgid, so the group exists whichever of them runs first, and a
  // later kill(-pid) finds it.
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would ever come; a changed
    // parent id reveals that case.
    if (::getppid() != parent) ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    if (report_fd != nullptr) {
      // dup2 of a descriptor onto itself does nothing and would leave close-on-exec set, so the
      // flag is cleared by hand here; a real dup2 yields a copy without it.
      if (fds[1] == 3) {
        if (::fcntl(3, F_SETFD, 0) != 0) ::_exit(127);
      } else if (::dup2(fds[1], 3) != 3) {
        ::_exit(127);
      }
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  // The parent must drop its write end, or read_line() would never see end of file when the child
  // dies early.
  if (report_fd != nullptr) {
    ::close(fds[1]);
    *report_fd = fds[0];
  }
  // A pid only proves that the fork worked. A program that cannot be executed exits with 127,
  // which start() sees as end of file on the pipe or as a launcher that never answers.
  return pid;
}

// Meant for a writer that sends a single line: only the last byte received is tested for the
// newline. Deadline, end of file and read errors all give nothing, and a partial line is dropped.
std::optional<std::string> read_line(int fd, std::chrono::seconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (line.empty() || line.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd waiting{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline test, which decides whether to
    // give up.
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  line.pop_back();
  return line;
}

// This process's environment with `changes` in place of its own values.
std::vector<std::string> environment_plus(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The "=" belongs to the comparison, so a change to HOME leaves an entry such as HOMEPATH=x
    // alone.
    const bool changed = std::any_of(changes.begin(), changes.end(), [&](const auto& change) {
      return std::strncmp(*entry, (change.first + "=").c_str(), change.first.size() + 1) == 0;
    });
    if (!changed) out.emplace_back(*entry);
  }
  for (const auto& [name, value] : changes) out.push_back(name + "=" + value);
  return out;
}

// The accessibility bus's address as the launcher answers it on the
// session bus; nothing until the launcher is up.
std::optional<std::string> ask_accessibility_address(const std::string& session_address) {
  GError* error = nullptr;
  // This opens a private connection instead of the process-wide shared one, and the message bus
  // flag makes it register with the bus, which calls to a named service need.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      session_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  // Without auto-start the call fails while nobody owns the name, rather than having the bus
  // activate another launcher; the caller simply asks again.
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
  std::optional<std::string> address;
  if (reply != nullptr) {
    const gchar* text = nullptr;
    // "&s" lends a pointer into `reply`, so the text is copied into `address` before the unref. An
    // empty answer counts as not ready.
    g_variant_get(reply, "(&s)", &text);
    if (text != nullptr && *text != '\0') address = text;
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(connection);
  return address;
}

// The guard matters because kill(-group) with -1 would signal process 1, and with 0 the caller's
// own group. The leader is reaped before the group is probed, since an unreaped process still
// counts as a member and the probe would keep succeeding.
void end_group(pid_t& group) {
  if (group <= 0) return;
  ::kill(-group, SIGTERM);
  ::waitpid(group, nullptr, 0);
  // The programs the leader started (the accessibility bus's own daemon and
  // the registry it activates) are in the same group.
  if (!wait_until([&] { return ::kill(-group, 0) != 0 && errno == ESRCH; }, std::chrono::seconds(5))) {
    ::kill(-group, SIGKILL);
    wait_until([&] { return ::kill(-group, 0) != 0 && errno == ESRCH; }, std::chrono::seconds(5));
  }
  group = -1;
}

}  // namespace

tl::expected<AccessibilityBus, std::string> AccessibilityBus::start() {
  AccessibilityBus bus;
  bus.home_ = std::make_unique<TempDir>();
  for (const char* folder : {"cache", "config", "runtime"}) {
    std::filesystem::create_directories(*bus.home_ / folder);
    ::chmod((*bus.home_ / folder).c_str(), 0700);
  }
  auto changes = bus.home_environment();
  // Has to remain the last entry, because the real address is written through changes.back()
  // below. Until then the empty value hides the session bus of the user running the tests.
  changes.emplace_back("DBUS_SESSION_BUS_ADDRESS", "");
  int report = -1;
  bus.session_group_ = spawn_group({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=3"},
                                   environment_plus(changes), &report);
  if (bus.session_group_ < 0) return tl::unexpected(std::string("cannot start dbus-daemon"));
  auto address = read_line(report, std::chrono::seconds(20));
  ::close(report);
  if (!address || address->empty()) return tl::unexpected(std::string("dbus-daemon did not report its address"));
  bus.session_address_ = *address;

  changes.back().second = bus.session_address_;
  bus.launcher_group_ = spawn_group({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
                                    environment_plus(changes), nullptr);
  if (bus.launcher_group_ < 0) return tl::unexpected(std::string("cannot start at-spi-bus-launcher"));
  std::optional<std::string> accessibility;
  // The predicate keeps its latest answer in `accessibility`, so the successful reply is not asked
  // for twice.
  wait_until([&] { return (accessibility = ask_accessibility_address(bus.session_address_)).has_value(); });
  if (!accessibility) return tl::unexpected(std::string("the accessibility bus did not come up"));
  bus.accessibility_address_ = *accessibility;
  return bus;
}

// The source's groups become -1, so destroying it ends nothing; otherwise returning the bus from
// start() could kill the programs just started.
AccessibilityBus::AccessibilityBus(AccessibilityBus&& other) noexcept
    : home_(std::move(other.home_)),
      session_group_(std::exchange(other.session_group_, -1)),
      launcher_group_(std::exchange(other.launcher_group_, -1)),
      session_address_(std::move(other.session_address_)),
      accessibility_address_(std::move(other.accessibility_address_)) {}

AccessibilityBus::~AccessibilityBus() { stop(); }

// The launcher is a client of the session bus and goes first. `home_` is destroyed after the
// destructor's body, so the folder outlasts the programs using it.
void AccessibilityBus::stop() {
  end_group(launcher_group_);
  end_group(session_group_);
}

// Needs `home_`, so it must not be called on a moved-from bus; start() uses it before either
// address is known.
std::vector<std::pair<std::string, std::string>> AccessibilityBus::home_environment() const {
  return {{"HOME", home_->path().string()},
          {"XDG_CACHE_HOME", (*home_ / "cache").string()},
          {"XDG_CONFIG_HOME", (*home_ / "config").string()},
          {"XDG_RUNTIME_DIR", (*home_ / "runtime").string()}};
}

std::vector<std::pair<std::string, std::string>> AccessibilityBus::environment() const {
  auto environment = home_environment();
  environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", session_address_);
  environment.emplace_back("AT_SPI_BUS_ADDRESS", accessibility_address_);
  return environment;
}

}  // namespace tarvo::testing
