#include "cua/service/guardian/guardian_child.hpp"

#include "common/os_error.hpp"
#include "platform/fd_io.hpp"
#include "platform/session/program_path.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

extern char** environ;

namespace tarvo::cua::service {
namespace {

constexpr auto kReadyWait = std::chrono::seconds(3);
constexpr auto kExitWait = std::chrono::milliseconds(500);
constexpr auto kExitPoll = std::chrono::milliseconds(10);

struct Ready {
  std::mutex mutex;
  std::condition_variable changed;
  bool reported = false;
  bool ended = false;
};

void read_reports(int fd, std::shared_ptr<GuardianReports> reports, std::shared_ptr<Ready> ready) {
  std::array<unsigned char, 8> bytes{};
  while (platform::read_exact(fd, bytes.data(), bytes.size())) {
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) count |= std::uint64_t{bytes[i]} << (8 * i);
    reports->activity_count.store(count);
    reports->connected.store(true);
    std::lock_guard lock(ready->mutex);
    if (!ready->reported) {
      ready->reported = true;
      ready->changed.notify_all();
    }
  }
  // A lost guardian also moves the count, so no observation made before the
  // loss still matches.
  reports->connected.store(false);
  reports->activity_count.fetch_add(1);
  ::close(fd);
  std::lock_guard lock(ready->mutex);
  ready->ended = true;
  ready->changed.notify_all();
}

void stop_child(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kExitWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(kExitPoll);
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

tl::expected<std::unique_ptr<InputGuardian>, std::string> InputGuardian::start(const std::string& program) {
  std::string path = program;
  if (path.empty()) {
    const auto own = platform::running_executable();
    if (!own) return tl::unexpected(common::os_error_text(ENOENT));
    path = own->string();
  }
  int to_child[2];
  int from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0) return tl::unexpected(common::os_error_text(errno));
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(to_child[0]);
    ::close(to_child[1]);
    return tl::unexpected(common::os_error_text(error));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--input-guardian"), nullptr};
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (error != 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    return tl::unexpected(common::os_error_text(error));
  }
  auto reports = std::make_shared<GuardianReports>();
  auto ready = std::make_shared<Ready>();
  std::thread(read_reports, from_child[0], reports, ready).detach();
  std::unique_ptr<InputGuardian> guardian(new InputGuardian(pid, to_child[1], from_child[0], reports));
  std::unique_lock lock(ready->mutex);
  ready->changed.wait_for(lock, kReadyWait, [&] { return ready->reported || ready->ended; });
  if (!ready->reported) {
    lock.unlock();
    ::kill(pid, SIGKILL);
    guardian.reset();
    return tl::unexpected(std::string(kGuardianUnavailable));
  }
  return guardian;
}

bool InputGuardian::report_pending() const {
  int unread = 0;
  return ::ioctl(reports_pipe_, FIONREAD, &unread) == 0 && unread > 0;
}

std::uint64_t InputGuardian::activity_count() const {
  constexpr auto kReportWait = std::chrono::milliseconds(100);
  constexpr auto kReportPoll = std::chrono::microseconds(200);
  const auto deadline = std::chrono::steady_clock::now() + kReportWait;
  while (reports_->connected.load() && report_pending() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kReportPoll);
  }
  return reports_->activity_count.load();
}

InputGuardian::~InputGuardian() {
  ::close(input_);
  stop_child(pid_);
}

}  // namespace tarvo::cua::service
