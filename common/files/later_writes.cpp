#include "common/files/later_writes.hpp"

#include "common/concurrency/thread.hpp"
#include "common/logging/logging.hpp"

#include <chrono>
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
  void add(std::function<void()> write, std::chrono::milliseconds delay) {
    {
      std::unique_lock lock(mutex_);
      if (started_ || start_thread_locked()) {
        queue_.push_back({std::move(write), std::chrono::steady_clock::now() + delay});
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
    // A write held back to gather more starts now.
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return written_ >= target; });
    --waiting_;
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
      // Held back until its time, unless something waits for the writes or
      // a write handed over since may not wait as long: it waits for this
      // one, which then starts at once.
      const auto start = queue_.front().not_before;
      changed_.wait_until(lock, start, [&] { return waiting_ > 0 || queue_.back().not_before < start; });
      std::function<void()> write = std::move(queue_.front().write);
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

  struct Pending {
    std::function<void()> write;
    std::chrono::steady_clock::time_point not_before;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending> queue_;
  // Callers of wait() not yet returned.
  std::uint64_t waiting_ = 0;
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

void write_durably_later(std::function<void()> write) {
  later_writes().add(std::move(write), std::chrono::milliseconds(0));
}

void write_durably_after(std::chrono::milliseconds delay, std::function<void()> write) {
  later_writes().add(std::move(write), delay);
}

void wait_for_later_writes() { later_writes().wait(); }

}  // namespace tarvo::common
