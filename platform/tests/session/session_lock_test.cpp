#include "platform/session/session_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tarvo::platform {
namespace {

using namespace std::chrono_literals;

// A recording checks the lock on every 5 ms pass; logind hears of it at most
// every kSessionLockRecheck, and a lock is seen once that has passed.
TEST(SessionLockWatch, AsksAgainOnlyAfterTheRecheckInterval) {
  SessionLockWatch::Clock::time_point now{};
  int asked = 0;
  bool locked = false;
  SessionLockWatch watch(
      [&] {
        ++asked;
        return locked;
      },
      [&] { return now; });

  EXPECT_FALSE(watch.locked());
  locked = true;
  for (int pass = 0; pass < 19; ++pass) {
    now += 5ms;
    EXPECT_FALSE(watch.locked()) << pass;
  }
  EXPECT_EQ(asked, 1);
  now += 5ms;
  EXPECT_TRUE(watch.locked());
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace tarvo::platform
