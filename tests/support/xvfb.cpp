#include "tests/support/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace tarvo::test {

tl::expected<Xvfb, std::string> Xvfb::start(int width, int height) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(std::string("pipe: ") + std::strerror(errno));
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  // fork + exec rather than posix_spawn: the server must die with the test
  // process (PR_SET_PDEATHSIG), even when a test crashes or is killed, and
  // only a forked child can ask for that before exec. The child makes only
  // async-signal-safe calls.
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return tl::unexpected(std::string("cannot start Xvfb: ") + std::strerror(error));
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    // dup2 clears close-on-exec on the copy; a descriptor that already is 3
    // needs it cleared by hand.
    if (fds[1] == 3) {
      if (::fcntl(3, F_SETFD, 0) != 0) ::_exit(127);
    } else if (::dup2(fds[1], 3) != 3) {
      ::_exit(127);
    }
    ::execvp("Xvfb", argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);

  // Xvfb writes the display number and a line feed once it accepts clients.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (number.empty() || number.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waiting{fds[0], POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[32];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (number.empty() || number.back() != '\n') {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return tl::unexpected(std::string("Xvfb did not report a display"));
  }
  number.pop_back();
  return Xvfb(pid, ":" + number);
}

Xvfb::Xvfb(Xvfb&& other) noexcept : pid_(other.pid_), display_(std::move(other.display_)) { other.pid_ = -1; }

Xvfb& Xvfb::operator=(Xvfb&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = other.pid_;
    display_ = std::move(other.display_);
    other.pid_ = -1;
  }
  return *this;
}

Xvfb::~Xvfb() { stop(); }

void Xvfb::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

const Xvfb& start_process_display() {
  static std::optional<Xvfb> server;
  if (!server) {
    auto started = Xvfb::start();
    if (!started) {
      std::fprintf(stderr, "no X server for the tests: %s\n", started.error().c_str());
      std::abort();
    }
    server.emplace(std::move(*started));
    ::setenv("DISPLAY", server->display().c_str(), 1);
  }
  return *server;
}

}  // namespace tarvo::test
