#pragma once

// A lock that processes share by the name of a file: an flock held on it.
// The kernel drops the lock when its holder ends, however it ends, so a dead
// holder never keeps the next one out. Taking it again on the thread that
// holds it succeeds at once and counts one level more; another thread of the
// same process waits like another process.

#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::platform {

struct NamedLockError {
  enum class Kind { kOpen, kWait, kTimedOut } kind;
  int os_error = 0;  // errno for kOpen and kWait
};

class NamedLock;

// Holds the lock of `file` (created 0600 when missing; its folder must
// exist). With `wait` the attempt gives up after that long; without, it
// waits for as long as it takes.
tl::expected<NamedLock, NamedLockError> acquire_named_lock(const std::filesystem::path& file,
                                                           std::optional<std::chrono::milliseconds> wait);

class NamedLock {
 public:
  NamedLock(NamedLock&& other) noexcept;
  NamedLock& operator=(NamedLock&&) = delete;
  NamedLock(const NamedLock&) = delete;
  ~NamedLock();

 private:
  friend tl::expected<NamedLock, NamedLockError> acquire_named_lock(const std::filesystem::path&,
                                                                    std::optional<std::chrono::milliseconds>);
  explicit NamedLock(std::string key) : key_(std::move(key)) {}
  std::string key_;  // empty once moved from
};

}  // namespace tarvo::platform
