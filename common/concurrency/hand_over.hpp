#pragma once

// One value passed from the code that prepares it ahead of time to the code
// that takes it later, under a lock. A value replaced or taken is destroyed
// after the lock is let go: a value that waits for its work to end (a
// future of std::async) never makes another taker wait behind the lock.

#include <mutex>
#include <optional>
#include <utility>

namespace tarvo::common {

template <typename T>
class HandOver {
 public:
  void put(T value) {
    std::optional<T> replaced(std::move(value));
    std::lock_guard lock(mutex_);
    replaced.swap(value_);
  }

  std::optional<T> take() {
    std::optional<T> taken;
    std::lock_guard lock(mutex_);
    taken.swap(value_);
    return taken;
  }

 private:
  std::mutex mutex_;
  std::optional<T> value_;
};

}  // namespace tarvo::common
