// The ordered parallel map: results in input order whatever finishes first,
// a failure handed back to the caller, and a map inside a map.

#include "common/concurrency/parallel_map.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace tarvo::common {
namespace {

TEST(ParallelMapTest, ResultsKeepTheInputOrder) {
  std::vector<int> items(1000);
  std::iota(items.begin(), items.end(), 0);
  // Early items take the longest, so later ones finish first.
  const auto squares = parallel_map(items, [](int n) {
    volatile long spin = 0;
    for (int i = 0; i < (1000 - n) * 200; ++i) spin = spin + i;
    return n * n;
  });
  ASSERT_EQ(squares.size(), items.size());
  for (int n = 0; n < 1000; ++n) EXPECT_EQ(squares[n], n * n);
  EXPECT_TRUE(parallel_map(std::vector<int>{}, [](int n) { return n; }).empty());
}

TEST(ParallelMapTest, AFailureReachesTheCallerAfterEveryItemRan) {
  std::vector<int> items(200, 1);
  std::atomic<int> ran{0};
  EXPECT_THROW(parallel_map(items,
                            [&](int) {
                              if (ran.fetch_add(1) == 50) throw std::runtime_error("bad item");
                              return 0;
                            }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 200);
}

TEST(ParallelMapTest, MapsNestWithoutWaitingForFreeWorkers) {
  std::vector<int> outer(DataParallelPool::instance().worker_count() * 4, 10);
  const auto sums = parallel_map(outer, [](int n) {
    std::vector<int> inner(n, 1);
    const auto ones = parallel_map(inner, [](int x) { return x; });
    return std::accumulate(ones.begin(), ones.end(), 0);
  });
  for (const int sum : sums) EXPECT_EQ(sum, 10);
}

}  // namespace
}  // namespace tarvo::common
