#pragma once

// The process-wide data-parallel pool and an ordered parallel map over it:
// the results come back in the order of the input, whichever thread computed
// them. The calling thread takes part in the work, so a map never waits for a
// free worker and a map started from inside another one cannot deadlock.
//
//   auto sizes = parallel_map(paths, [](const fs::path& p) { return stat_size(p); });

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace tarvo::common {

class DataParallelPool {
 public:
  // The one pool, with a worker per hardware thread (at least two), started
  // on first use and never stopped.
  static DataParallelPool& instance();

  // Calls body(i) for every i in [0, count), spread over the workers and the
  // calling thread; returns when every call has returned. The first exception
  // a call throws is rethrown here after the others have finished.
  void for_each_index(std::size_t count, const std::function<void(std::size_t)>& body);

  std::size_t worker_count() const { return workers_; }

 private:
  explicit DataParallelPool(std::size_t workers);
  void enqueue(std::function<void()> job);

  std::size_t workers_;
  struct Queue;
  Queue* queue_;
};

template <class T, class F>
auto parallel_map(const std::vector<T>& items, F&& fn) -> std::vector<std::invoke_result_t<F&, const T&>> {
  using R = std::invoke_result_t<F&, const T&>;
  std::vector<std::optional<R>> slots(items.size());
  DataParallelPool::instance().for_each_index(items.size(), [&](std::size_t i) { slots[i].emplace(fn(items[i])); });
  std::vector<R> results;
  results.reserve(items.size());
  for (auto& slot : slots) results.push_back(std::move(*slot));
  return results;
}

}  // namespace tarvo::common
