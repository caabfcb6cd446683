/*
 * Turns failures around document metadata into a StoreError of kind Other and pins the exact
 * message. The first test poisons a fresh mutex for each converter, passes it the failed lock
 * result, then asks from a second thread whether the mutex can be taken. The second test covers a
 * context pool that fails to start.
 */
#include "desktop/background/doc_metadata_errors.hpp"

#include "common/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace tarvo::desktop {
namespace {

// A lock whose holder failed while inside.
void poison(common::PoisonMutex<int>& mutex) {
  try {
    // The guard has to be alive at the throw, because its destruction during unwinding is what
    // poisons the mutex.
    auto guard = mutex.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

// Whether another thread can take the lock, waiting at most ten seconds.
bool lock_is_free(common::PoisonMutex<int>& mutex) {
  std::promise<void> taken;
  auto future = taken.get_future();
  std::thread taker([&mutex, taken = std::move(taken)]() mutable {
    (void)mutex.lock_ignoring_poison();
    taken.set_value();
  });
  const bool free = future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (free) {
    taker.join();
  } else {
    taker.detach();
  }
  return free;
}

TEST(DocMetadataErrors, BrokenLocksAreReportedAndReleased) {
  struct Case {
    store::StoreError (*make)(common::PoisonError<int>);
    const char* text;
  };
  const Case cases[] = {
      {err_lock_poisoned_meta<int>, "poisoned lock: another task failed inside"},
      {err_store_lock<int>, "store lock: poisoned lock: another task failed inside"},
  };
  for (const Case& c : cases) {
    common::PoisonMutex<int> mutex(0);
    poison(mutex);
    auto locked = mutex.lock();
    ASSERT_FALSE(locked);
    // The variable locked is still in scope at the last check, so the conversion itself has to let
    // go of the lock.
    const store::StoreError error = c.make(std::move(locked).error());
    EXPECT_EQ(error.kind(), store::StoreError::Kind::Other);
    EXPECT_EQ(error.message(), c.text);
    EXPECT_TRUE(lock_is_free(mutex)) << c.text;
  }
}

TEST(DocMetadataErrors, AContextPoolThatCannotStartGivesTheSystemsText) {
  // EAGAIN is 11 on Linux, which gives the number in the expected text.
  const store::StoreError error = err_context_pool(common::os_error_text(EAGAIN));
  EXPECT_EQ(error.kind(), store::StoreError::Kind::Other);
  EXPECT_EQ(error.message(), "context pool: Resource temporarily unavailable (os error 11)");
}

}  // namespace
}  // namespace tarvo::desktop
