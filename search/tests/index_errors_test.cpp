/*
 * Pins the exact strings that store, workspace and memory errors render to, in their display and
 * debug forms. Two table tests build an error per case and compare the whole string, so a changed
 * word, quote or escape fails. The test between them takes its error from a mutex really poisoned
 * by a thrown exception, and also checks that the failed attempt leaves the mutex free.
 */
#include "search/index_errors.hpp"

#include "common/concurrency/poison_mutex.hpp"
#include "store/error_debug.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tarvo::search {
namespace {

using store::StoreError;
using store::WorkspaceError;

TEST(IndexErrorText, ConversionsDisplayTheirTextWithNothingAdded) {
  struct Case {
    const char* name;
    StoreError error;
    std::string display;
  };
  // The byte FF can't occur in valid UTF-8, so the expected path holds EF BF BD, the encoding of
  // U+FFFD, in its place.
  const Case cases[] = {
      {"fixed text", StoreError::other("Document changed during context preparation"),
       "Document changed during context preparation"},
      {"non-UTF-8 path", StoreError::domain(WorkspaceError::non_utf8_path("/r/a\xFF.txt")),
       "path is not valid utf-8: /r/a\xEF\xBF\xBD.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.message(), c.display);
  }
}

TEST(IndexErrorText, PoisonedLockBecomesItsTextAndTheLockIsReleased) {
  common::PoisonMutex<int> mutex(0);
  try {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard);
    // The guard is destroyed while this exception unwinds, and that is what poisons the mutex for
    // the next lock().
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto attempt = mutex.lock();
  ASSERT_FALSE(attempt);
  const StoreError error = err_lock_poisoned_index(std::move(attempt).error());
  EXPECT_EQ(error.kind(), StoreError::Kind::Other);
  EXPECT_EQ(error.message(), "poisoned lock: another task failed inside");
  // Still poisoned, but no longer held: taking it does not wait.
  auto again = mutex.try_lock();
  // Two layers: an empty optional would mean the lock is still held, while a false inner result
  // means it was reached and is poisoned.
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(*again);
}

TEST(IndexErrorText, DebugFormsNameEachVariantAndQuoteTheirTexts) {
  struct Case {
    const char* name;
    std::string rendered;
    std::string expected;
  };
  // Most expected values are raw strings, so their backslashes are literal: a newline must come
  // out as the two characters \n, and a backslash in a path doubled.
  const Case cases[] = {
      {"policy around other with a quote",
       memory_error_debug(memory::MemoryError(StoreError::other("a \"b\""))),
       R"(Policy(Other("a \"b\"")))"},
      {"storage", memory_error_debug(memory::MemoryError::storage(StoreError::sqlite("database is locked", 5))),
       R"(Sqlite(Error { code: 5, message: "database is locked" }))"},
      {"serialization", memory_error_debug(memory::MemoryError::serialization("EOF while parsing")),
       R"(Json(Error("EOF while parsing")))"},
      {"invalid", memory_error_debug(memory::MemoryError::invalid_input("line\nbreak")), R"(Invalid("line\nbreak"))"},
      {"policy around a workspace",
       memory_error_debug(memory::MemoryError(StoreError::domain(WorkspaceError::non_utf8_path("/w")))),
       R"(Policy(Domain(NonUtf8Path("/w"))))"},
      {"path with backslashes", store::workspace_error_debug(WorkspaceError::non_utf8_path("C:\\Users\\a")),
       R"(NonUtf8Path("C:\\Users\\a"))"},
      {"store json", store::store_error_debug(StoreError::json("expected value", 1, 5)),
       R"(Json(Error("expected value", line: 1, column: 5)))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.rendered, c.expected);
  }
}

}  // namespace
}  // namespace tarvo::search
