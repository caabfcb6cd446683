#include "common/files/later_writes.hpp"

#include "common/concurrency/thread.hpp"
#include "common/logging/logging.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace tarvo::common {
namespace {

constexpr std::string_view kLogTarget = "tarvo::common::later_writes";

class LaterWrites {
 public:
  // At exit: every write still queued runs before the thread ends.
  ~LaterWrites() {
    wait();
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    if (thread_) thread_->join();
  }

  void add(std::function<void()> write) {
    {
      std::unique_lock lock(mutex_);
      if (!closing_ && (thread_ || start_thread_locked())) {
        queue_.push_back(std::move(write));
        ++handed_over_;
        lock.unlock();
        changed_.notify_all();
        return;
      }
    }
    run_one(write);
  }

  void wait() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = handed_over_;
    changed_.wait(lock, [&] { return written_ >= target; });
  }

 private:
  bool start_thread_locked() {
    auto started = spawn_thread("later-writes", 0, [this](const std::stop_token&) { drain(); });
    if (!started) {
      logger(kLogTarget)->warn("later-writes thread not started error={}; writing in place", started.error());
      return false;
    }
    thread_.emplace(std::move(*started));
    return true;
  }

  void drain() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::function<void()> write = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_one(write);
      write = nullptr;
      lock.lock();
      ++written_;
      changed_.notify_all();
    }
  }

  static void run_one(const std::function<void()>& write) {
    try {
      write();
    } catch (const std::exception& error) {
      logger(kLogTarget)->error("later write threw error={}", error.what());
    } catch (...) {
      logger(kLogTarget)->error("later write threw");
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  std::uint64_t handed_over_ = 0;
  std::uint64_t written_ = 0;
  bool closing_ = false;
  std::optional<NamedThread> thread_;
};

LaterWrites& later_writes() {
  static LaterWrites writes;
  return writes;
}

}  // namespace

void write_durably_later(std::function<void()> write) { later_writes().add(std::move(write)); }

void wait_for_later_writes() { later_writes().wait(); }

}  // namespace tarvo::common
