// The data-parallel pool: a fixed set of detached workers fed from one queue.
// A map hands each worker a job that claims indices from a shared counter
// until none is left, so one slow item does not hold a whole range back.

#include "common/concurrency/parallel_map.hpp"

#include "common/concurrency/thread.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <string>
#include <thread>

namespace tarvo::common {

struct DataParallelPool::Queue {
  std::mutex mutex;
  std::condition_variable available;
  std::deque<std::function<void()>> jobs;
};

namespace {

struct MapRun {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* body = nullptr;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t done = 0;
  std::exception_ptr failure;

  void work() {
    std::size_t finished_here = 0;
    std::exception_ptr failed;
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        (*body)(i);
      } catch (...) {
        if (!failed) failed = std::current_exception();
      }
      ++finished_here;
    }
    if (finished_here == 0) return;
    std::lock_guard lock(mutex);
    done += finished_here;
    if (failed && !failure) failure = failed;
    if (done == count) finished.notify_all();
  }
};

}  // namespace

DataParallelPool& DataParallelPool::instance() {
  // Never destroyed: the workers may still be parked on the queue at exit.
  static DataParallelPool* pool =
      new DataParallelPool(std::max<std::size_t>(2, std::thread::hardware_concurrency()));
  return *pool;
}

DataParallelPool::DataParallelPool(std::size_t workers) : workers_(0), queue_(new Queue) {
  for (std::size_t n = 0; n < workers; ++n) {
    Queue* queue = queue_;
    auto thread = spawn_thread("tarvo-parallel-" + std::to_string(n), 0, [queue](std::stop_token) {
      while (true) {
        std::function<void()> job;
        {
          std::unique_lock lock(queue->mutex);
          queue->available.wait(lock, [&] { return !queue->jobs.empty(); });
          job = std::move(queue->jobs.front());
          queue->jobs.pop_front();
        }
        job();
      }
    });
    if (!thread) continue;
    thread->detach();
    ++workers_;
  }
}

void DataParallelPool::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->jobs.push_back(std::move(job));
  }
  queue_->available.notify_one();
}

void DataParallelPool::for_each_index(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  auto run = std::make_shared<MapRun>();
  run->count = count;
  run->body = &body;
  const std::size_t helpers = std::min(workers_, count - 1);
  for (std::size_t n = 0; n < helpers; ++n) enqueue([run] { run->work(); });
  run->work();
  std::unique_lock lock(run->mutex);
  run->finished.wait(lock, [&] { return run->done == run->count; });
  if (run->failure) std::rethrow_exception(run->failure);
}

}  // namespace tarvo::common
