// A scan's page cache: a connection with a smaller cache gets the scan's
// while the scan runs and its own back afterwards, whichever way its own is
// counted; one with a larger cache keeps it throughout.

#include "file-watch/scan_page_cache.hpp"

#include "store/connection.hpp"
#include "store/tests/sql_probe.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tarvo::file_watch {
namespace {

TEST(ScanPageCache, ASmallerCacheIsRaisedForTheScanAndComesBackAfterIt) {
  constexpr std::int64_t kScanBytes = 8 * 1024 * 1024;
  struct Case {
    const char* what;
    const char* own;
    std::int64_t during;
  };
  // The store's pages are 4 KiB.
  const Case cases[] = {
      {"SQLite's default, in kibibytes", "-2000", -8192},
      {"a small cache counted in pages", "100", -8192},
      {"a larger cache in kibibytes", "-65536", -65536},
      {"a larger cache counted in pages", "4096", 4096},
      {"exactly the scan's size", "2048", 2048},
  };
  const testing::TempDir dir;
  auto opened = store::open_store_at(dir.path() / "store.db");
  ASSERT_TRUE(opened) << opened.error().message();
  store::Connection& connection = opened->connection;
  ASSERT_EQ(store::probe::scalar(connection, "PRAGMA page_size"), 4096);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(connection.execute(std::string("PRAGMA cache_size = ") + c.own));
    {
      const ScanPageCache cache(connection, kScanBytes);
      EXPECT_EQ(store::probe::scalar(connection, "PRAGMA cache_size"), c.during);
    }
    EXPECT_EQ(std::to_string(store::probe::scalar(connection, "PRAGMA cache_size")), c.own);
  }
}

}  // namespace
}  // namespace tarvo::file_watch
