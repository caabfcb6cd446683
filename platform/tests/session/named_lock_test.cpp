// The lock processes share by a file name: another holder keeps it until it
// ends (a killed one included), a finite wait gives up, and the thread that
// holds it may take it again.

#include "platform/session/named_lock.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <future>

namespace tarvo::platform {
namespace {

using namespace std::chrono_literals;

// Whether another open file could take the lock now.
bool free_for_others(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  const bool got = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return got;
}

TEST(NamedLock, AnotherHolderWaitsAKilledOneDoesNot) {
  tarvo::testing::TempDir dir;
  const auto file = dir / "setup.lock";
  // One process that holds the lock itself (no child of it holds the file).
  tarvo::testing::ChildProcess holder({"/bin/sh", "-c", "exec 9>\"$0\" && flock 9 && exec sleep 60", file.string()});
  ASSERT_TRUE(tarvo::testing::wait_until([&] { return std::filesystem::exists(file) && !free_for_others(file); }));
  auto waited = acquire_named_lock(file, 200ms);
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().kind, NamedLockError::Kind::kTimedOut);

  ASSERT_TRUE(holder.kill_and_reap().has_value());
  auto taken = acquire_named_lock(file, 20s);
  ASSERT_TRUE(taken.has_value()) << "a dead holder's lock is taken over";
  EXPECT_FALSE(free_for_others(file));
}

TEST(NamedLock, NestsOnItsThreadAndHoldsOffOtherThreads) {
  tarvo::testing::TempDir dir;
  const auto file = dir / "setup.lock";
  auto outer = acquire_named_lock(file, std::nullopt);
  ASSERT_TRUE(outer.has_value());
  {
    auto inner = acquire_named_lock(file, 0ms);
    ASSERT_TRUE(inner.has_value()) << "the holding thread takes it again at once";
  }
  EXPECT_FALSE(free_for_others(file)) << "the outer hold outlives the inner one";
  auto other_thread = std::async(std::launch::async, [&] { return acquire_named_lock(file, 100ms).has_value(); });
  EXPECT_FALSE(other_thread.get()) << "another thread of this process waits like another process";
  { auto released = std::move(*outer); }
  EXPECT_TRUE(free_for_others(file));
  auto after = acquire_named_lock(dir / "missing" / "setup.lock", 0ms);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().kind, NamedLockError::Kind::kOpen);
  EXPECT_EQ(after.error().os_error, ENOENT);
}

}  // namespace
}  // namespace tarvo::platform
