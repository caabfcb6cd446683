#include "account/request_id.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::account {
namespace {

struct IdParts {
  std::uint64_t pid = 0;
  std::uint64_t nanoseconds = 0;
  std::uint64_t counter = 0;
};

// Reads an id back, insisting on lower-case hexadecimal without leading
// zeros in each of its three numbers.
std::optional<IdParts> parse_id(const std::string& id) {
  if (!id.starts_with("tv-")) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  std::size_t start = 3;
  for (int part = 0; part < 3; ++part) {
    const std::size_t end = part < 2 ? id.find('-', start) : id.size();
    if (end == std::string::npos || end == start) return std::nullopt;
    const std::string digits = id.substr(start, end - start);
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    if (digits.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
    numbers.push_back(std::stoull(digits, nullptr, 16));
    start = end + 1;
  }
  return IdParts{numbers[0], numbers[1], numbers[2]};
}

TEST(RequestId, NamesTheProcessTheTimeAndAnIncreasingCounter) {
  const auto before = std::chrono::system_clock::now().time_since_epoch();
  const auto first = parse_id(new_request_id());
  const auto second = parse_id(new_request_id());
  const auto after = std::chrono::system_clock::now().time_since_epoch();
  ASSERT_TRUE(first && second);

  EXPECT_EQ(first->pid, static_cast<std::uint64_t>(::getpid()));
  EXPECT_GE(first->nanoseconds, static_cast<std::uint64_t>(std::chrono::nanoseconds(before).count()));
  EXPECT_LE(second->nanoseconds, static_cast<std::uint64_t>(std::chrono::nanoseconds(after).count()));
  EXPECT_EQ(second->counter, first->counter + 1);
}

TEST(RequestId, ThreadsNeverDrawTheSameId) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  std::vector<std::vector<std::string>> drawn(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&drawn, t] {
        for (int i = 0; i < kPerThread; ++i) drawn[t].push_back(new_request_id());
      });
    }
  }
  std::set<std::uint64_t> counters;
  for (const auto& ids : drawn) {
    for (const std::string& id : ids) {
      const auto parts = parse_id(id);
      ASSERT_TRUE(parts) << id;
      counters.insert(parts->counter);
    }
  }
  EXPECT_EQ(counters.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace tarvo::account
