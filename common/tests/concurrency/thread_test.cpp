#include "common/concurrency/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>

namespace {

using namespace std::chrono_literals;
using tarvo::common::spawn_thread;

constexpr auto kDeadline = 20s;

TEST(Thread, NameIsCutToFifteenBytesBetweenCharacters) {
  struct Case {
    std::string name;
    std::string cut;
  };
  const Case cases[] = {
      {"tarvo-file-reconciler", "tarvo-file-reco"},
      {"tarvo-tool-read", "tarvo-tool-read"},
      {"short", "short"},
      {"tarvo-indexé-x", "tarvo-indexé-x"},      // 15 bytes exactly
      {"tarvo-indexeu-éx", "tarvo-indexeu-"},   // é would straddle byte 15
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarvo::common::thread_name_prefix(c.name), c.cut) << c.name;
  }
}

TEST(Thread, RunsUnderItsNameWithTheRequestedStack) {
  // Well above the usual 8 MiB default, so the attribute must have worked.
  constexpr size_t kStack = 32 << 20;
  std::promise<std::string> seen_name;
  std::promise<size_t> seen_stack;
  auto thread = spawn_thread("tarvo-memory-learner", kStack, [&](std::stop_token) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen_name.set_value(name);

    pthread_attr_t attributes;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    // Use most of it, so a stack that is only nominally large would fault.
    volatile char big[24 << 20];
    for (size_t i = 0; i < sizeof big; i += 4096) big[i] = 1;
    seen_stack.set_value(size + big[sizeof big - 4096]);
  });
  ASSERT_TRUE(thread) << thread.error();
  auto name = seen_name.get_future();
  auto stack = seen_stack.get_future();
  ASSERT_EQ(stack.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(name.get(), "tarvo-memory-le");
  EXPECT_GE(stack.get(), kStack + 1);
  thread->join();
  EXPECT_FALSE(thread->joinable());
}

TEST(Thread, DroppingTheHandleStopsAndJoinsDetachingDoesNot) {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool stopped_body_finished = false;
  {
    auto thread = spawn_thread("tarvo-test-stop", 0, [&](std::stop_token token) {
      std::unique_lock lock(mutex);
      changed.wait(lock, token, [] { return false; });  // wakes only on a stop request
      stopped_body_finished = true;
    });
    ASSERT_TRUE(thread) << thread.error();
  }
  EXPECT_TRUE(stopped_body_finished) << "the handle's destructor must have joined";

  // Shared, so the detached thread never touches this frame after the test.
  std::promise<void> release;
  auto detached_result = std::make_shared<std::promise<bool>>();
  auto result = detached_result->get_future();
  {
    auto thread = spawn_thread("tarvo-test-detach", 0,
                               [detached_result, wait = release.get_future().share()](std::stop_token token) {
                                 wait.wait();
                                 detached_result->set_value(token.stop_requested());
                               });
    ASSERT_TRUE(thread) << thread.error();
    thread->detach();
  }
  release.set_value();  // the thread outlived its handle and still runs
  ASSERT_EQ(result.wait_for(kDeadline), std::future_status::ready);
  EXPECT_FALSE(result.get()) << "a detached thread gets no stop request";
}

// A thread begun beside its starter runs with every processor the starter
// may use, whether the starter may use many or only the one it is on.
TEST(Thread, ABesideThreadEndsUpWithTheStartersProcessors) {
  const auto processors_of_a_thread_begun_beside = [] {
    std::promise<cpu_set_t> seen;
    auto future = seen.get_future();
    auto thread = tarvo::common::spawn_thread_beside("tarvo-test-side", [&](std::stop_token) {
      cpu_set_t mine;
      CPU_ZERO(&mine);
      ::sched_getaffinity(0, sizeof mine, &mine);
      seen.set_value(mine);
    });
    EXPECT_TRUE(thread) << thread.error();
    EXPECT_EQ(future.wait_for(kDeadline), std::future_status::ready);
    return future.get();
  };
  // On a thread of its own, so that narrowing its processors leaves the
  // test's thread as it was.
  std::async(std::launch::async, [&] {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t got = processors_of_a_thread_begun_beside();
    EXPECT_TRUE(CPU_EQUAL(&got, &all));

    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    got = processors_of_a_thread_begun_beside();
    EXPECT_TRUE(CPU_EQUAL(&got, &one));
  }).get();
}

}  // namespace
