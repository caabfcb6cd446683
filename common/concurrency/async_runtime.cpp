#include "common/concurrency/async_runtime.hpp"

#include <asio/executor_work_guard.hpp>

namespace tarvo::common {
namespace {

thread_local std::weak_ptr<AsyncRuntime> current_runtime;
thread_local const void* current_loop = nullptr;

// Marks this thread as running `runtime`'s loop for the scope's life.
class CurrentScope {
 public:
  CurrentScope(std::weak_ptr<AsyncRuntime> runtime, const void* loop)
      : previous_(std::exchange(current_runtime, std::move(runtime))), previous_loop_(std::exchange(current_loop, loop)) {}
  ~CurrentScope() {
    current_runtime = std::move(previous_);
    current_loop = previous_loop_;
  }

 private:
  std::weak_ptr<AsyncRuntime> previous_;
  const void* previous_loop_;
};

}  // namespace

// One thread at a time runs a current-thread loop, which lets Asio leave out
// the hand-over between threads.
AsyncRuntime::AsyncRuntime(RuntimeFlavour flavour)
    : flavour_(flavour),
      loop_(std::make_shared<Loop>(flavour == RuntimeFlavour::CurrentThread ? 1 : ASIO_CONCURRENCY_HINT_DEFAULT)) {}

std::shared_ptr<AsyncRuntime> AsyncRuntime::current_thread() {
  return std::shared_ptr<AsyncRuntime>(new AsyncRuntime(RuntimeFlavour::CurrentThread));
}

tl::expected<std::shared_ptr<AsyncRuntime>, std::string> AsyncRuntime::multi_thread(std::string name,
                                                                                     std::size_t threads) {
  std::shared_ptr<AsyncRuntime> runtime(new AsyncRuntime(RuntimeFlavour::MultiThread));
  auto loop = runtime->loop_;
  // Keeps the workers in run() while nothing is queued.
  auto guard = std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(loop->context.get_executor());
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    auto worker = spawn_thread(name, 0, [loop, guard, weak = std::weak_ptr<AsyncRuntime>(runtime)](std::stop_token) {
      CurrentScope scope(weak, loop.get());
      loop->context.run();
    });
    if (!worker) {
      loop->context.stop();
      return tl::unexpected(worker.error());
    }
    loop->workers.push_back(std::move(*worker));
  }
  return runtime;
}

AsyncRuntime::~AsyncRuntime() {
  loop_->context.stop();
  for (auto& worker : loop_->workers) {
    // The last reference may go on one of the workers themselves: that one
    // returns into its loop and ends there.
    if (current_loop == loop_.get()) {
      worker.detach();
    } else if (worker.joinable()) {
      worker.join();
    }
  }
}

asio::io_context::executor_type AsyncRuntime::executor() const { return loop_->context.get_executor(); }

std::shared_ptr<AsyncRuntime> AsyncRuntime::current() { return current_runtime.lock(); }

bool AsyncRuntime::on_own_thread() const { return current_loop == loop_.get(); }

bool AsyncRuntime::wait_until(const std::function<bool()>& finished) {
  std::unique_lock lock(loop_->mutex);
  while (!finished()) {
    if (flavour_ == RuntimeFlavour::MultiThread || loop_->driving) {
      loop_->changed.wait(lock);
      continue;
    }
    loop_->driving = true;
    lock.unlock();
    bool ran_dry = false;
    {
      CurrentScope scope(weak_from_this(), loop_.get());
      asio::io_context& context = loop_->context;
      context.restart();
      for (;;) {
        {
          std::lock_guard check(loop_->mutex);
          if (finished()) break;
        }
        if (context.run_one() == 0) {
          ran_dry = true;
          break;
        }
      }
    }
    lock.lock();
    loop_->driving = false;
    loop_->changed.notify_all();  // a parked waiter may take over the loop
    if (ran_dry && !finished()) return false;
  }
  return true;
}

}  // namespace tarvo::common
