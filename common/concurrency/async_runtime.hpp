#pragma once

// The event loop for timers and sockets: one Asio io_context, driven either
// by the threads that wait on it (the current-thread flavour: one waiting
// thread at a time drives the loop, the others park until their operation
// is done or the driver leaves) or by a pool of named workers. The runtime
// whose loop a thread is running is that thread's current runtime.
// Operations started on it are cancelled through Asio's cancellation slots.
//
//   auto runtime = AsyncRuntime::current_thread();
//   auto status = runtime->block_on<int>([&](auto done) { start_exchange(done); });

#include "common/concurrency/thread.hpp"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <tl/expected.hpp>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::common {

enum class RuntimeFlavour { CurrentThread, MultiThread };

inline constexpr std::string_view kBlockOnOwnThread = "a blocking wait cannot run on the runtime's own worker";

class AsyncRuntime : public std::enable_shared_from_this<AsyncRuntime> {
 public:
  // A loop that runs only while a thread waits in block_on().
  static std::shared_ptr<AsyncRuntime> current_thread();
  // A loop run by `threads` workers named `name` until the runtime is released.
  static tl::expected<std::shared_ptr<AsyncRuntime>, std::string> multi_thread(std::string name, std::size_t threads);
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  RuntimeFlavour flavour() const { return flavour_; }
  asio::io_context::executor_type executor() const;

  // The runtime whose loop this thread is running now, or null.
  static std::shared_ptr<AsyncRuntime> current();

  // Calls `start(done)` on the loop and waits until `done(value)` is called.
  // A current-thread runtime is driven by a waiting thread meanwhile.
  template <class T, class Start>
  tl::expected<T, std::string> block_on(Start&& start);

 private:
  struct Loop;

  explicit AsyncRuntime(RuntimeFlavour flavour);
  // Waits until `finished()` (checked under the loop's mutex), driving a
  // current-thread loop whenever no other thread drives it; false if the
  // loop ran dry first.
  bool wait_until(const std::function<bool()>& finished);
  bool on_own_thread() const;

  RuntimeFlavour flavour_;
  std::shared_ptr<Loop> loop_;
};

// The loop behind a runtime; shared with its workers, so that a worker that
// drops the last reference to the runtime still returns into a live loop.
struct AsyncRuntime::Loop {
  explicit Loop(int concurrency_hint) : context(concurrency_hint) {}
  asio::io_context context;
  std::vector<NamedThread> workers;
  // Guards `driving` and every outcome block_on() waits for.
  std::mutex mutex;
  std::condition_variable changed;
  bool driving = false;
};

template <class T, class Start>
tl::expected<T, std::string> AsyncRuntime::block_on(Start&& start) {
  if (on_own_thread()) return tl::unexpected(std::string(kBlockOnOwnThread));
  auto value = std::make_shared<std::optional<T>>();
  auto done = [value, loop = loop_](T result) {
    {
      std::lock_guard lock(loop->mutex);
      value->emplace(std::move(result));
    }
    loop->changed.notify_all();
  };
  asio::post(loop_->context, [start = std::forward<Start>(start), done]() mutable { start(done); });
  if (!wait_until([&] { return value->has_value(); })) {
    return tl::unexpected(std::string("the operation ended without completing"));
  }
  std::lock_guard lock(loop_->mutex);
  return std::move(**value);
}

}  // namespace tarvo::common
