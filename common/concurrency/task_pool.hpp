#pragma once

// A pool of named worker threads for tasks that may block.
//
// Threads are started on demand, up to the pool's limit, whenever a task
// arrives and no worker is idle; a worker left idle for the keep-alive time
// ends. A pool may let one worker that ran out of tasks watch the queue for a
// short time before it sleeps (see the constructor's `watch`). Growing on
// demand matters because tasks here wait on each other: a command task waits
// for its body on the blocking pool, and a chat turn can hold its thread for
// minutes. A pool with a small fixed number of threads
// would let a few long tasks starve the rest (a stop request queued behind
// the very chats it should stop).
//
//   auto handle = blocking_pool().submit([&] { return count_rows(store); });
//   auto rows = TRY(handle.join());   // "task join: task 7 panicked ..." when it threw
//
// A task that throws is caught at the pool's edge: a submitted task reports it
// through its handle; a spawned one is logged.

#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarvo::common {

class NamedThread;

inline constexpr std::string_view kTaskJoinPrefix = "task join: ";

namespace detail {

// Where a submitted task leaves its outcome for the handle.
template <class T>
class TaskSlot {
 public:
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  void finish(tl::expected<Stored, std::string> outcome) {
    {
      std::lock_guard lock(mutex_);
      outcome_.emplace(std::move(outcome));
    }
    done_.notify_all();
  }

  tl::expected<Stored, std::string> wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return outcome_.has_value(); });
    return std::move(*outcome_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<tl::expected<Stored, std::string>> outcome_;
};

// "task 7 panicked with message \"...\"", "task 7 panicked" for a thrown
// value that is not an exception: the description of the exception in flight.
std::string describe_panic(std::uint64_t task_id);
std::string describe_cancelled(std::uint64_t task_id);

}  // namespace detail

// The caller's end of a submitted task. Dropping it leaves the task running.
template <class T>
class TaskHandle {
 public:
  explicit TaskHandle(std::shared_ptr<detail::TaskSlot<T>> slot) : slot_(std::move(slot)) {}

  // Waits for the task: its value, or "task join: " followed by why it has
  // none (it threw, or the pool ended before running it). Joins once.
  tl::expected<T, std::string> join() {
    auto outcome = slot_->wait();
    if (!outcome) return tl::unexpected(std::string(kTaskJoinPrefix) + outcome.error());
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*outcome);
    }
  }

 private:
  std::shared_ptr<detail::TaskSlot<T>> slot_;
};

class TaskPool {
 public:
  static constexpr std::chrono::milliseconds kDefaultKeepAlive{10'000};

  // Worker threads are named `name` followed by "-" and a number. With a
  // `watch` time, a worker whose queue ran empty watches it for that long
  // before it sleeps, unless another worker is watching already: a task
  // handed over within that time starts on it at once, on its processor and
  // with its caches still warm. A sleeping worker is woken by the scheduler
  // on whatever processor is free, and on a busy machine that is seldom the
  // one it left, whose caches held what the task before it read. While it
  // watches, any other thread ready to run on its processor runs first.
  TaskPool(std::string name, std::size_t max_threads, std::chrono::milliseconds keep_alive = kDefaultKeepAlive,
           std::chrono::microseconds watch = std::chrono::microseconds(0));
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Takes no more tasks, cancels the queued ones and waits for the running
  // ones to end.
  ~TaskPool();

  // Runs `task` on a worker and forgets it. False when it cannot be run: the
  // pool is ending, or no worker exists and none could be started.
  [[nodiscard]] bool spawn(std::function<void()> task);

  // Runs `task` on a worker; the handle yields its result.
  template <class F>
  TaskHandle<std::invoke_result_t<F&>> submit(F task) {
    using T = std::invoke_result_t<F&>;
    auto slot = std::make_shared<detail::TaskSlot<T>>();
    Job job;
    job.run = [slot, task = std::move(task)](std::uint64_t id) mutable {
      try {
        if constexpr (std::is_void_v<T>) {
          task();
          slot->finish(std::monostate{});
        } else {
          slot->finish(task());
        }
      } catch (...) {
        slot->finish(tl::unexpected(detail::describe_panic(id)));
      }
    };
    job.cancel = [slot](std::uint64_t id) { slot->finish(tl::unexpected(detail::describe_cancelled(id))); };
    enqueue(std::move(job));
    return TaskHandle<T>(std::move(slot));
  }

  const std::string& name() const { return name_; }
  // Workers alive now, busy or idle.
  std::size_t thread_count() const;

 private:
  struct Job {
    std::uint64_t id = 0;
    std::function<void(std::uint64_t)> run;
    std::function<void(std::uint64_t)> cancel;
  };

  // False when the job was cancelled instead of queued.
  bool enqueue(Job job);
  bool start_worker_locked();
  void work(std::uint64_t worker);
  // Returns once a job is queued, the pool is ending or the watch time has
  // passed.
  void watch_queue() const;

  const std::string name_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds keep_alive_;
  const std::chrono::microseconds watch_;

  mutable std::mutex mutex_;
  std::condition_variable work_available_;
  std::deque<Job> queue_;
  std::map<std::uint64_t, std::unique_ptr<NamedThread>> workers_;
  // Idle workers, the watching one included.
  std::size_t idle_ = 0;
  // Whether a worker watches the queue; and the queue's length, which it
  // reads without the lock.
  bool watching_ = false;
  std::atomic<std::size_t> queued_{0};
  std::uint64_t next_task_id_ = 1;
  std::uint64_t next_worker_id_ = 0;
  // Also read by the watching worker without the lock.
  std::atomic<bool> ending_{false};
};

// The two pools of the desktop program, made on first use: the async runtime,
// which runs one task per asynchronous command invocation, and the blocking
// pool, which runs the command bodies that touch the store or run a chat turn.
TaskPool& async_runtime();
TaskPool& blocking_pool();

}  // namespace tarvo::common
