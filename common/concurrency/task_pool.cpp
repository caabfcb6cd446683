#include "common/concurrency/task_pool.hpp"

#include "common/logging/logging.hpp"
#include "common/text/quoted_text.hpp"
#include "common/concurrency/thread.hpp"

#include <fmt/format.h>

#include <exception>
#include <thread>
#include <vector>

namespace tarvo::common {

namespace detail {

std::string describe_panic(std::uint64_t task_id) {
  try {
    throw;
  } catch (const std::exception& error) {
    return fmt::format("task {} panicked with message {}", task_id, quoted_text(error.what()));
  } catch (...) {
    return fmt::format("task {} panicked", task_id);
  }
}

std::string describe_cancelled(std::uint64_t task_id) { return fmt::format("task {} was cancelled", task_id); }

}  // namespace detail

TaskPool::TaskPool(std::string name, std::size_t max_threads, std::chrono::milliseconds keep_alive,
                   std::chrono::microseconds watch)
    : name_(std::move(name)),
      max_threads_(max_threads == 0 ? 1 : max_threads),
      keep_alive_(keep_alive),
      watch_(watch) {}

TaskPool::~TaskPool() {
  std::deque<Job> cancelled;
  std::map<std::uint64_t, std::unique_ptr<NamedThread>> workers;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    cancelled.swap(queue_);
    workers.swap(workers_);
  }
  work_available_.notify_all();
  for (auto& job : cancelled) job.cancel(job.id);
  for (auto& [id, worker] : workers) worker->join();
}

bool TaskPool::spawn(std::function<void()> task) {
  Job job;
  job.run = [this, task = std::move(task)](std::uint64_t id) {
    try {
      task();
    } catch (...) {
      logger("tarvo::common")->error("{}: {}", name_, detail::describe_panic(id));
    }
  };
  job.cancel = [](std::uint64_t) {};
  return enqueue(std::move(job));
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

bool TaskPool::enqueue(Job job) {
  std::unique_lock lock(mutex_);
  job.id = next_task_id_++;
  if (ending_) {
    lock.unlock();
    job.cancel(job.id);
    return false;
  }
  queue_.push_back(std::move(job));
  queued_.store(queue_.size(), std::memory_order_release);
  // A waiting worker takes one queued job each; start one more for a job that
  // no waiting worker will take.
  if (queue_.size() > idle_ && workers_.size() < max_threads_ && !start_worker_locked() && workers_.empty()) {
    Job stranded = std::move(queue_.back());
    queue_.pop_back();
    queued_.store(queue_.size(), std::memory_order_release);
    lock.unlock();
    stranded.cancel(stranded.id);
    return false;
  }
  // The watching worker takes the first job: it looks at the queue under
  // the lock before it sleeps.
  const bool watched = watching_ && queue_.size() == 1;
  lock.unlock();
  if (!watched) work_available_.notify_one();
  return true;
}

bool TaskPool::start_worker_locked() {
  const std::uint64_t worker = next_worker_id_++;
  auto thread = spawn_thread(fmt::format("{}-{}", name_, worker), 0, [this, worker](std::stop_token) { work(worker); });
  if (!thread) {
    logger("tarvo::common")->warn("{}: worker thread not started: {}", name_, thread.error());
    return false;
  }
  workers_.emplace(worker, std::make_unique<NamedThread>(std::move(*thread)));
  return true;
}

void TaskPool::work(std::uint64_t worker) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      queued_.store(queue_.size(), std::memory_order_release);
      lock.unlock();
      job.run(job.id);
      job = Job{};  // the task's captures go before the lock is taken again
      lock.lock();
      continue;
    }
    if (ending_) return;
    ++idle_;
    if (watch_.count() > 0 && !watching_) {
      watching_ = true;
      lock.unlock();
      watch_queue();
      lock.lock();
      watching_ = false;
      if (!queue_.empty() || ending_) {
        --idle_;
        continue;
      }
    }
    const bool woken = work_available_.wait_for(lock, keep_alive_, [&] { return !queue_.empty() || ending_; });
    --idle_;
    if (!woken) {
      // Idle for the whole keep-alive time: this worker ends by itself, so
      // nobody is left to join it.
      const auto self = workers_.find(worker);
      if (self == workers_.end()) return;  // the pool is ending and joins it
      self->second->detach();
      workers_.erase(self);
      return;
    }
  }
}

void TaskPool::watch_queue() const {
  const auto until = std::chrono::steady_clock::now() + watch_;
  while (queued_.load(std::memory_order_acquire) == 0 && !ending_.load(std::memory_order_relaxed) &&
         std::chrono::steady_clock::now() < until) {
    // Gives the processor to whoever else may run on it: most often the
    // thread the task just answered, which the scheduler woke on this
    // processor, and which would otherwise wait out the whole watch before
    // it could read the answer. With nothing else to run, it returns at
    // once.
    std::this_thread::yield();
  }
}

TaskPool& async_runtime() {
  // The windows' commands come in bursts (a search, then the file it
  // shows; the views of a window opening), each a task of this pool. A
  // watch longer than the gap between a reply and the next command keeps
  // them on one warm worker; it costs one processor that long after the
  // last command of a burst.
  static TaskPool pool("tarvo-async", 512, TaskPool::kDefaultKeepAlive, std::chrono::microseconds(200));
  return pool;
}

TaskPool& blocking_pool() {
  static TaskPool pool("tarvo-blocking", 512);
  return pool;
}

}  // namespace tarvo::common
