// The byte budget: shares that fit run side by side, the rest wait their
// turn, and a share larger than the budget runs alone.

#include "common/concurrency/byte_budget.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace {

using tarvo::common::ByteBudget;

TEST(ByteBudget, HeldBytesStayWithinTheBudgetAndAnOversizedShareRunsAlone) {
  constexpr std::uint64_t kBudget = 1000;
  const struct {
    const char* label;
    std::vector<std::uint64_t> shares;
    std::uint64_t most_held;  // what may be held at once
  } cases[] = {
      {"small shares", std::vector<std::uint64_t>(64, 100), kBudget},
      {"shares of 60%, one at a time", std::vector<std::uint64_t>(16, 600), 600},
      {"oversized shares among small ones", {5000, 100, 100, 5000, 100, 100, 5000, 100}, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ByteBudget budget(kBudget);
    std::atomic<std::uint64_t> held{0};
    std::atomic<std::uint64_t> most{0};
    std::atomic<bool> oversized_shared{false};
    std::vector<std::thread> threads;
    for (const std::uint64_t bytes : c.shares) {
      threads.emplace_back([&, bytes] {
        for (int round = 0; round < 20; ++round) {
          const auto share = budget.take(bytes);
          const std::uint64_t now = held.fetch_add(bytes) + bytes;
          std::uint64_t seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          if (bytes > kBudget && now != bytes) oversized_shared = true;
          std::this_thread::yield();
          held.fetch_sub(bytes);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_LE(most.load(), c.most_held);
    EXPECT_FALSE(oversized_shared.load());
    // Everything was given back: the whole budget can be taken again.
    const auto whole = budget.take(kBudget);
  }
}

}  // namespace

TEST(ByteBudget, AShareGrowsOnlyIntoRoomLeftBesideTheOthers) {
  ByteBudget budget(1000);
  std::optional<ByteBudget::Share> first(budget.take(300));
  {
    auto second = budget.take(200);
    EXPECT_TRUE(budget.try_grow(*first, 500));
    EXPECT_FALSE(budget.try_grow(second, 1));
  }
  EXPECT_TRUE(budget.try_grow(*first, 200));
  EXPECT_FALSE(budget.try_grow(*first, 1));
  // The grown share gives back all it holds: a whole-budget share is
  // granted once it has gone.
  first.reset();
  std::atomic<bool> granted{false};
  std::thread whole([&] {
    const auto share = budget.take(1000);
    granted = true;
  });
  whole.join();
  EXPECT_TRUE(granted);
}
