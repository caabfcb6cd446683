#include "common/concurrency/poison_mutex.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tarvo::common::PoisonMutex;

// Changes the value halfway and then fails, as a holder that dies mid-update.
template <class T>
void fail_while_holding(PoisonMutex<T>& mutex) {
  try {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard);
    if constexpr (!std::is_void_v<T>) (*guard)->push_back(-1);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(PoisonMutex, GuardGivesAccessAndNormalReleaseKeepsItHealthy) {
  PoisonMutex<std::vector<int>> numbers(std::vector<int>{1});
  {
    auto guard = numbers.lock();
    ASSERT_TRUE(guard);
    (*guard)->push_back(2);
    auto moved = std::move(*guard);  // a moved-from guard must not unlock twice
    moved->push_back(3);
  }
  auto again = numbers.lock();
  ASSERT_TRUE(again);
  EXPECT_EQ(**again, (std::vector<int>{1, 2, 3}));
}

TEST(PoisonMutex, FailedHolderPoisonsUntilACallerRecovers) {
  PoisonMutex<std::vector<int>> numbers;
  fail_while_holding(numbers);

  {
    auto refused = numbers.lock();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "poisoned lock: another task failed inside");
  }
  // The refused attempt released the lock again, and the poison stays.
  ASSERT_FALSE(numbers.lock());

  {
    auto recovered = std::move(numbers.lock().error()).into_inner();
    EXPECT_EQ(*recovered, (std::vector<int>{-1})) << "the half-done change is visible to the recoverer";
    recovered->clear();
    numbers.clear_poison();  // while still holding it
  }
  EXPECT_TRUE(numbers.lock());
}

TEST(PoisonMutex, LockTakenAndReleasedDuringUnwindingDoesNotPoison) {
  // A destructor that runs because of an exception may use the lock; its own
  // release is normal, since the exception was already in flight when it
  // locked.
  PoisonMutex<int> counter(0);
  struct Cleanup {
    PoisonMutex<int>& counter;
    ~Cleanup() {
      auto guard = counter.lock();
      if (guard) ++**guard;
    }
  };
  try {
    Cleanup cleanup{counter};
    throw std::runtime_error("unrelated failure");
  } catch (const std::runtime_error&) {
  }
  auto guard = counter.lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(**guard, 1);
}

TEST(PoisonMutex, PlainLockWithoutValueFollowsTheSameRules) {
  PoisonMutex<void> settings_lock;
  EXPECT_TRUE(settings_lock.lock());
  fail_while_holding(settings_lock);
  {
    auto refused = settings_lock.lock();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "poisoned lock: another task failed inside");
  }
  {
    auto held = settings_lock.lock_ignoring_poison();
    settings_lock.clear_poison();
  }
  EXPECT_TRUE(settings_lock.lock());
}

TEST(PoisonMutex, TryLockNeverWaitsAndReportsAFailedHolder) {
  PoisonMutex<void> gate;
  auto attempt_elsewhere = [&] {
    std::optional<bool> outcome;  // none: busy; else whether the guard was healthy
    std::thread([&] {
      auto attempt = gate.try_lock();
      if (attempt) outcome = attempt->has_value();
    }).join();
    return outcome;
  };
  {
    auto held = gate.lock();
    ASSERT_TRUE(held);
    EXPECT_EQ(attempt_elsewhere(), std::nullopt);
  }
  EXPECT_EQ(attempt_elsewhere(), std::optional<bool>(true));
  fail_while_holding(gate);
  EXPECT_EQ(attempt_elsewhere(), std::optional<bool>(false));
  auto refused = gate.try_lock();
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(refused->error().message(), "poisoned lock: another task failed inside");
}

}  // namespace
