#include "common/files/later_writes.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tarvo::common::wait_for_later_writes;
using tarvo::common::write_durably_after;
using tarvo::common::write_durably_later;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(LaterWrites, WaitingReturnsAfterEveryWriteHandedOverRanInOrderEvenPastAThrowingOne) {
  std::mutex mutex;
  std::vector<int> ran;
  std::promise<void> open;
  // The first write holds the writer until every other one is queued.
  write_durably_later([gate = open.get_future().share()] { gate.wait(); });
  for (int n = 0; n < 5; ++n) {
    write_durably_later([&, n] {
      {
        const std::lock_guard lock(mutex);
        ran.push_back(n);
      }
      if (n == 2) throw std::runtime_error("disk full");
    });
  }
  {
    const std::lock_guard lock(mutex);
    EXPECT_TRUE(ran.empty());
  }
  open.set_value();
  wait_for_later_writes();
  const std::lock_guard lock(mutex);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A write held back to gather more starts as soon as someone waits, however
// long it was to wait, and the writes handed over after it still follow it.
TEST(LaterWrites, AHeldWriteStartsOnceWaitedForAndKeepsItsPlace) {
  std::mutex mutex;
  std::vector<int> ran;
  const auto note = [&](int n) {
    const std::lock_guard lock(mutex);
    ran.push_back(n);
  };
  write_durably_after(std::chrono::hours(1), [&] { note(0); });
  write_durably_later([&] { note(1); });
  write_durably_after(std::chrono::hours(1), [&] { note(2); });
  wait_for_later_writes();
  const std::lock_guard lock(mutex);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

// A write that may not wait is not held up behind one that gathers: the
// held one starts at once, before it, with nobody waiting for them.
TEST(LaterWrites, AWriteThatMayNotWaitStartsTheHeldOneBeforeIt) {
  std::promise<void> held_ran;
  std::promise<void> next_ran;
  write_durably_after(std::chrono::hours(1), [&] { held_ran.set_value(); });
  write_durably_later([&] { next_ran.set_value(); });
  EXPECT_EQ(held_ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(next_ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  wait_for_later_writes();
}

TEST(LaterWrites, AProgramLeavingWithAWriteStillQueuedLeavesOnlyOnceItIsOnDisk) {
  for (const std::string way : {"return", "_exit", "held"}) {
    SCOPED_TRACE(way);
    tarvo::testing::TempDir dir;
    const fs::path file = dir / "summary.json";
    tarvo::testing::ChildProcess writer({TARVO_LATER_WRITER, file.string(), way});
    ASSERT_TRUE(writer.started());
    const auto status = writer.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(tarvo::testing::exited_cleanly(*status)) << "status " << *status;
    EXPECT_EQ(read_file(file), "written");
  }
}

}  // namespace
