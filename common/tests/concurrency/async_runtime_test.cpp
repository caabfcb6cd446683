// The async runtime's two flavours: who drives the loop, which runtime a
// thread sees as current, a timer cancelled through its slot, and the
// blocking wait refused on the runtime's own worker.

#include "common/concurrency/async_runtime.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tarvo::common {
namespace {

TEST(AsyncRuntime, CurrentThreadFlavourRunsOnTheWaitingThread) {
  auto runtime = AsyncRuntime::current_thread();
  const auto caller = std::this_thread::get_id();
  auto seen = runtime->block_on<bool>([&](auto done) {
    done(std::this_thread::get_id() == caller && AsyncRuntime::current() == runtime);
  });
  ASSERT_TRUE(seen);
  EXPECT_TRUE(*seen);
  EXPECT_EQ(AsyncRuntime::current(), nullptr) << "current only while the loop runs here";
  // The loop can be driven again after it ran dry.
  EXPECT_EQ(runtime->block_on<int>([](auto done) { done(7); }), 7);
}

TEST(AsyncRuntime, WaitersOfOneCurrentThreadLoopTakeTurnsDrivingIt) {
  auto runtime = AsyncRuntime::current_thread();
  asio::steady_timer first_timer(runtime->executor());
  std::promise<void> first_armed;
  std::jthread first([&] {
    auto woke = runtime->block_on<bool>([&](auto done) {
      first_timer.expires_after(std::chrono::hours(1));
      first_timer.async_wait([done](std::error_code error) { done(error == asio::error::operation_aborted); });
      first_armed.set_value();
    });
    EXPECT_TRUE(woke && *woke);
  });
  first_armed.get_future().wait();
  // Whichever thread drives, the second ends the first's wait and both return.
  auto second = runtime->block_on<int>([&](auto done) {
    first_timer.cancel();
    done(2);
  });
  EXPECT_EQ(second, 2);
}

TEST(AsyncRuntime, MultiThreadFlavourRunsOnItsWorkers) {
  auto runtime = AsyncRuntime::multi_thread("tarvo-rt-test", 2).value();
  const auto caller = std::this_thread::get_id();
  auto other_thread = runtime->block_on<bool>([&](auto done) {
    done(std::this_thread::get_id() != caller && AsyncRuntime::current() == runtime);
  });
  ASSERT_TRUE(other_thread);
  EXPECT_TRUE(*other_thread);
}

TEST(AsyncRuntime, BlockingOnAWorkerIsRefusedInsteadOfDeadlocking) {
  auto runtime = AsyncRuntime::multi_thread("tarvo-rt-test", 1).value();
  auto nested = runtime->block_on<std::string>([&](auto done) {
    auto inner = runtime->block_on<int>([](auto finish) { finish(1); });
    done(inner ? std::string("waited") : inner.error());
  });
  ASSERT_TRUE(nested);
  EXPECT_EQ(*nested, kBlockOnOwnThread);
}

TEST(AsyncRuntime, ACancellationSlotEndsAWaitAtOnce) {
  auto runtime = AsyncRuntime::current_thread();
  asio::cancellation_signal signal;
  asio::steady_timer timer(runtime->executor(), std::chrono::hours(1));
  auto outcome = runtime->block_on<std::error_code>([&](auto done) {
    timer.async_wait(asio::bind_cancellation_slot(signal.slot(), [done](std::error_code error) { done(error); }));
    signal.emit(asio::cancellation_type::terminal);
  });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, asio::error::operation_aborted);
}

}  // namespace
}  // namespace tarvo::common
