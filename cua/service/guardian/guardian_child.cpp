#include "cua/service/guardian/guardian_child.hpp"

#include "common/crypto/system_random.hpp"
#include "common/os_error.hpp"
#include "cua/service/guardian/input_guardian.hpp"
#include "platform/fd_io.hpp"
#include "platform/pipe_threads.hpp"
#include "platform/session/program_path.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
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

constexpr auto kMarkerWait = std::chrono::seconds(1);
constexpr std::size_t kSecretBytes = 16;

void read_reports(int fd, std::shared_ptr<GuardianReports> reports, std::shared_ptr<Ready> ready) {
  std::array<unsigned char, 16> bytes{};
  while (platform::read_exact(fd, bytes.data(), bytes.size())) {
    std::uint64_t count = 0;
    std::uint64_t marker = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      count |= std::uint64_t{bytes[i]} << (8 * i);
      marker |= std::uint64_t{bytes[8 + i]} << (8 * i);
    }
    {
      std::lock_guard lock(reports->mutex);
      reports->activity_count.store(count);
      reports->marker.store(marker);
      reports->connected.store(true);
    }
    reports->changed.notify_all();
    std::lock_guard lock(ready->mutex);
    if (!ready->reported) {
      ready->reported = true;
      ready->changed.notify_all();
    }
  }
  // A lost guardian also moves the count, so no observation made before the
  // loss still matches.
  {
    std::lock_guard lock(reports->mutex);
    reports->connected.store(false);
    reports->activity_count.fetch_add(1);
  }
  reports->changed.notify_all();
  ::close(fd);
  std::lock_guard lock(ready->mutex);
  ready->ended = true;
  ready->changed.notify_all();
}

std::mutex g_current_mutex;
std::string g_current_marker;

std::optional<std::string> new_secret() {
  std::array<std::uint8_t, kSecretBytes> bytes{};
  if (!common::fill_system_random(bytes)) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string secret;
  for (std::uint8_t byte : bytes) {
    secret += kHex[byte >> 4];
    secret += kHex[byte & 0xf];
  }
  return secret;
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
  const auto secret = new_secret();
  if (!secret) return tl::unexpected(std::string(kGuardianUnavailable));
  // Opened first: without a display there is no guardian to start.
  auto markers = platform::XTestInput::open();
  if (!markers) return tl::unexpected(std::string(kGuardianUnavailable));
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
  // A group of its own: the desktop stops the service by killing the
  // service's whole group, and the guardian must outlive that to give back
  // what the service held. It ends by itself at its input's end, which
  // comes when the service does.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--input-guardian"), nullptr};
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (error != 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    return tl::unexpected(common::os_error_text(error));
  }
  platform::block_broken_pipe_signal();
  const std::string line = *secret + "\n";
  const bool told = platform::write_all(to_child[1], line.data(), line.size()).has_value();
  auto reports = std::make_shared<GuardianReports>();
  auto ready = std::make_shared<Ready>();
  std::thread(read_reports, from_child[0], reports, ready).detach();
  std::unique_ptr<InputGuardian> guardian(new InputGuardian(
      pid, to_child[1], reports, std::string(kGuardianMarkerPrefix) + *secret, std::move(*markers)));
  std::unique_lock lock(ready->mutex);
  ready->changed.wait_for(lock, kReadyWait, [&] { return ready->reported || ready->ended; });
  if (!told || !ready->reported) {
    lock.unlock();
    ::kill(pid, SIGKILL);
    guardian.reset();
    return tl::unexpected(std::string(kGuardianUnavailable));
  }
  lock.unlock();
  const std::lock_guard current(g_current_mutex);
  g_current_marker = guardian->marker_;
  return guardian;
}

std::uint64_t InputGuardian::activity_count() const {
  const std::lock_guard sending(marker_mutex_);
  const std::uint64_t number = ++markers_sent_;
  markers_->send_marker(marker_ + ":" + std::to_string(number));
  std::unique_lock lock(reports_->mutex);
  const bool reported = reports_->changed.wait_for(
      lock, kMarkerWait, [&] { return reports_->marker.load() >= number || !reports_->connected.load(); });
  if (!reported) ++markers_missed_;
  return reports_->activity_count.load() + markers_missed_;
}

void InputGuardian::note_repeat(unsigned keycode, bool off) const {
  if (keycode > 255) return;
  const char note[2] = {off ? kRepeatOff : kRepeatBack, static_cast<char>(keycode)};
  (void)platform::write_all(input_, note, sizeof note);
}

std::string InputGuardian::current_marker() {
  const std::lock_guard lock(g_current_mutex);
  return g_current_marker;
}

InputGuardian::~InputGuardian() {
  {
    const std::lock_guard lock(g_current_mutex);
    if (g_current_marker == marker_) g_current_marker.clear();
  }
  ::close(input_);
  stop_child(pid_);
}

}  // namespace tarvo::cua::service
