#include "common/files/later_writes.hpp"

#include "common/concurrency/thread.hpp"
#include "common/logging/logging.hpp"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

namespace tarvo::common {
namespace {

constexpr std::string_view kLogTarget = "tarvo::common::later_writes";

class LaterWrites {
 public:
  void add(std::function<void()> write) {
    {
      std::unique_lock lock(mutex_);
      if (started_ || start_thread_locked()) {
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
    // The thread runs for the life of the process.
    started->detach();
    started_ = true;
    return true;
  }

  void drain() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !queue_.empty(); });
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
  bool started_ = false;
};

// Never destroyed, so that a write handed over while the process ends still
// finds the writer; exit() waits for what was handed over before it.
LaterWrites& later_writes() {
  static LaterWrites* const writes = [] {
    auto* made = new LaterWrites();
    std::atexit([] { later_writes().wait(); });
    return made;
  }();
  return *writes;
}

}  // namespace

void write_durably_later(std::function<void()> write) { later_writes().add(std::move(write)); }

void wait_for_later_writes() { later_writes().wait(); }

}  // namespace tarvo::common
