#pragma once

// The event loop for timers and sockets: one Asio io_context, driven either
// by the thread that waits on it (the current-thread flavour, as a program's
// main loop) or by a pool of named workers. The runtime whose loop a thread
// is running is that thread's current runtime. Operations started on it are
// cancelled through Asio's cancellation slots.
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
  // A current-thread runtime is driven by the waiting thread meanwhile.
  template <class T, class Start>
  tl::expected<T, std::string> block_on(Start&& start);

 private:
  struct Loop;
  template <class T>
  struct Outcome {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
  };

  explicit AsyncRuntime(RuntimeFlavour flavour);
  // Runs the loop on this thread until `finished()`; false if it ran dry first.
  bool drive_until(const std::function<bool()>& finished);
  bool on_own_thread() const;

  RuntimeFlavour flavour_;
  std::shared_ptr<Loop> loop_;
};

// The loop behind a runtime; shared with its workers, so that a worker that
// drops the last reference to the runtime still returns into a live loop.
struct AsyncRuntime::Loop {
  asio::io_context context{1};
  std::vector<NamedThread> workers;
};

template <class T, class Start>
tl::expected<T, std::string> AsyncRuntime::block_on(Start&& start) {
  if (on_own_thread()) return tl::unexpected(std::string(kBlockOnOwnThread));
  auto outcome = std::make_shared<Outcome<T>>();
  auto done = [outcome](T value) {
    {
      std::lock_guard lock(outcome->mutex);
      outcome->value.emplace(std::move(value));
    }
    outcome->ready.notify_all();
  };
  asio::post(loop_->context, [start = std::forward<Start>(start), done]() mutable { start(done); });
  if (flavour_ == RuntimeFlavour::CurrentThread) {
    const bool finished = drive_until([&] {
      std::lock_guard lock(outcome->mutex);
      return outcome->value.has_value();
    });
    if (!finished) return tl::unexpected(std::string("the operation ended without completing"));
  }
  std::unique_lock lock(outcome->mutex);
  outcome->ready.wait(lock, [&] { return outcome->value.has_value(); });
  return std::move(*outcome->value);
}

}  // namespace tarvo::common
