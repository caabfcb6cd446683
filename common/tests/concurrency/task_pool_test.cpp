#include "common/concurrency/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tarvo::common::TaskPool;

constexpr auto kDeadline = 20s;

// Polls `done` until it holds or the deadline passes.
template <class Predicate>
bool eventually(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(TaskPool, SubmittedTasksGiveTheirValueOrTheJoinError) {
  TaskPool pool("test-pool", 4);
  EXPECT_EQ(pool.submit([] { return 42; }).join(), 42);

  auto nothing = pool.submit([] {});
  EXPECT_TRUE(nothing.join().has_value());

  auto failed = pool.submit([]() -> int { throw std::runtime_error("disk \"full\"\n"); });
  auto failure = failed.join();
  ASSERT_FALSE(failure);
  EXPECT_TRUE(failure.error().starts_with("task join: task ")) << failure.error();
  EXPECT_TRUE(failure.error().ends_with(R"( panicked with message "disk \"full\"\n")")) << failure.error();

  auto odd = pool.submit([]() -> int { throw 7; });
  auto odd_failure = odd.join();
  ASSERT_FALSE(odd_failure);
  EXPECT_TRUE(odd_failure.error().ends_with(" panicked")) << odd_failure.error();
}

TEST(TaskPool, TasksThatWaitForEachOtherAllRun) {
  // Eight tasks that can only finish together: a pool that did not start a
  // thread per waiting task would never get past the latch.
  constexpr int kTasks = 8;
  TaskPool pool("test-pool", 64);
  std::latch together(kTasks);
  std::vector<tarvo::common::TaskHandle<int>> handles;
  for (int i = 0; i < kTasks; ++i) {
    handles.push_back(pool.submit([&together, i] {
      together.arrive_and_wait();
      return i;
    }));
  }
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(handles[i].join(), i);
}

TEST(TaskPool, NeverStartsMoreThreadsThanItsLimit) {
  TaskPool pool("test-pool", 2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started = 0;
  std::vector<tarvo::common::TaskHandle<void>> handles;
  for (int i = 0; i < 3; ++i) {
    handles.push_back(pool.submit([&started, released] {
      ++started;
      released.wait();
    }));
  }
  ASSERT_TRUE(eventually([&] { return started == 2; }));
  EXPECT_EQ(pool.thread_count(), 2u);
  EXPECT_EQ(started, 2);  // the third waits for a free worker
  release.set_value();
  for (auto& handle : handles) EXPECT_TRUE(handle.join().has_value());
  EXPECT_EQ(started, 3);
}

TEST(TaskPool, EndingPoolCancelsQueuedTasksAndFinishesRunningOnes) {
  auto pool = std::make_unique<TaskPool>("test-pool", 1);
  std::promise<void> release;
  std::promise<void> running;
  auto first = pool->submit([&] {
    running.set_value();
    release.get_future().wait();
    return 1;
  });
  running.get_future().wait();
  auto queued = pool->submit([] { return 2; });

  std::thread ending([&] { pool.reset(); });
  auto cancelled = queued.join();  // answered before the running task ends
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().starts_with("task join: task ")) << cancelled.error();
  EXPECT_TRUE(cancelled.error().ends_with(" was cancelled")) << cancelled.error();
  release.set_value();
  ending.join();
  EXPECT_EQ(first.join(), 1);
}

TEST(TaskPool, SpawnedTaskThatThrowsLeavesThePoolWorking) {
  TaskPool pool("test-pool", 1);
  ASSERT_TRUE(pool.spawn([] { throw std::runtime_error("lost"); }));
  std::promise<int> after;
  ASSERT_TRUE(pool.spawn([&] { after.set_value(5); }));
  auto value = after.get_future();
  ASSERT_EQ(value.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(value.get(), 5);
}

TEST(TaskPool, IdleWorkersEndAfterTheKeepAlive) {
  TaskPool pool("test-pool", 4, 5ms);
  EXPECT_EQ(pool.submit([] { return 1; }).join(), 1);
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
  // And the pool starts a worker again for the next task.
  EXPECT_EQ(pool.submit([] { return 2; }).join(), 2);
}

// A worker watching the queue is not woken for the next task, which it
// must take itself; tasks handed over from several threads while watches
// begin and end all run; and a pool ends while its worker watches (with a
// day's watch, a pool that waited for it would never end).
TEST(TaskPool, WatchingWorkerTakesTheNextTaskAndLosesNone) {
  {
    TaskPool pool("test-pool", 8, TaskPool::kDefaultKeepAlive, std::chrono::microseconds(24h));
    for (int i = 0; i < 200; ++i) ASSERT_EQ(pool.submit([i] { return i; }).join(), i);
  }
  // A watch as short as the gaps, from four threads at once.
  constexpr int kThreads = 4;
  constexpr int kTasks = 2000;
  TaskPool pool("test-pool", 8, TaskPool::kDefaultKeepAlive, std::chrono::microseconds(20));
  std::atomic<int> ran = 0;
  std::vector<std::thread> handing;
  for (int t = 0; t < kThreads; ++t) {
    handing.emplace_back([&pool, &ran, t] {
      for (int i = 0; i < kTasks; ++i) {
        ASSERT_TRUE(pool.spawn([&ran] { ++ran; }));
        // Every so often wait for the task, so the queue runs empty and a
        // worker starts or ends its watch.
        if ((i + t) % 7 == 0) {
          auto handle = pool.submit([] { return 1; });
          ASSERT_EQ(handle.join(), 1);
        }
      }
    });
  }
  for (auto& thread : handing) thread.join();
  EXPECT_TRUE(eventually([&] { return ran.load() == kThreads * kTasks; })) << ran.load();
}

}  // namespace
