#include "platform/session/named_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

namespace tarvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPoll{10};

struct Held {
  std::thread::id owner;
  int depth = 0;
  int fd = -1;
};

// The locks this process holds, by file: flock belongs to an open file, not
// to a thread, so nesting on one thread is counted here.
std::mutex g_mutex;
std::map<std::string, Held> g_held;

}  // namespace

NamedLock::NamedLock(NamedLock&& other) noexcept : key_(std::exchange(other.key_, std::string())) {}

NamedLock::~NamedLock() {
  if (key_.empty()) return;
  std::lock_guard lock(g_mutex);
  const auto found = g_held.find(key_);
  if (found == g_held.end() || --found->second.depth > 0) return;
  ::flock(found->second.fd, LOCK_UN);
  ::close(found->second.fd);
  g_held.erase(found);
}

tl::expected<NamedLock, NamedLockError> acquire_named_lock(const std::filesystem::path& file,
                                                           std::optional<std::chrono::milliseconds> wait) {
  const std::string key = file.string();
  {
    std::lock_guard lock(g_mutex);
    const auto found = g_held.find(key);
    if (found != g_held.end() && found->second.owner == std::this_thread::get_id()) {
      ++found->second.depth;
      return NamedLock(key);
    }
  }
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return tl::unexpected(NamedLockError{NamedLockError::Kind::kOpen, errno});
  const auto deadline = wait ? Clock::now() + *wait : Clock::time_point::max();
  for (;;) {
    if (::flock(fd, wait ? LOCK_EX | LOCK_NB : LOCK_EX) == 0) break;
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) {
      ::close(fd);
      return tl::unexpected(NamedLockError{NamedLockError::Kind::kWait, error});
    }
    if (Clock::now() >= deadline) {
      ::close(fd);
      return tl::unexpected(NamedLockError{NamedLockError::Kind::kTimedOut, 0});
    }
    std::this_thread::sleep_for(kPoll);
  }
  std::lock_guard lock(g_mutex);
  g_held[key] = Held{std::this_thread::get_id(), 1, fd};
  return NamedLock(key);
}

}  // namespace tarvo::platform
