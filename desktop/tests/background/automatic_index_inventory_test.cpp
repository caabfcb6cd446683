// The inventory fingerprint reads every file row of a workspace at each pass
// of the automatic index, for the life of the program: what it keeps of
// those pages while it reads, and the connection it leaves as it found it.

#include "desktop/background/automatic_index_inventory.hpp"

#include "store/connection.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace tarvo::desktop {
namespace {

int cache_used_kib(store::Connection& connection) {
  int used = 0;
  int highest = 0;
  (void)sqlite3_db_status(connection.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
  return used / 1024;
}

TEST(InventoryPageCache, AnInventoryOfManyMegabytesKeepsAQuarterMegabyteOfPagesAndTheCacheSizeAsItWas) {
  tarvo::testing::TempDir dir;
  auto store = store::open_store_at(dir / "inventory.db");
  ASSERT_TRUE(store.has_value());
  store::Connection& connection = store->connection;
  ASSERT_TRUE(connection
                  .execute_batch("CREATE TABLE inv_roots(id INTEGER PRIMARY KEY, workspace_id INTEGER, path TEXT);"
                                 "CREATE TABLE inv_files(id INTEGER PRIMARY KEY, root_id INTEGER, path TEXT,"
                                 " fingerprint TEXT, size INTEGER, mtime INTEGER);"
                                 "CREATE TEMP VIEW roots AS SELECT * FROM inv_roots;"
                                 "CREATE TEMP VIEW files AS SELECT * FROM inv_files;"
                                 "INSERT INTO inv_roots VALUES(1,7,'/r');"
                                 // 20,000 rows of some 250 bytes: about 5 MB of pages.
                                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
                                 " INSERT INTO inv_files SELECT i, 1, '/r/' || printf('%0200d', i),"
                                 " printf('%040x', i), i, i FROM n;")
                  .has_value());
  for (const std::int64_t own : {std::int64_t{-2000}, std::int64_t{-8192}}) {
    ASSERT_TRUE(connection.execute(fmt::format("PRAGMA cache_size = {}", own)).has_value());
    // As the pass finds it: the connection's pages handed back after the
    // pass before.
    connection.release_cached_pages();
    const auto hashed = inventory_fingerprint(connection, 7, 1);
    ASSERT_TRUE(hashed.has_value()) << hashed.error().message();
    EXPECT_LE(cache_used_kib(connection), 512) << "with a cache of " << -own << " KiB";
    EXPECT_EQ(connection.pragma_number("cache_size").value_or(0), own);
    // The same rows give the same fingerprint whatever the cache held.
    EXPECT_EQ(inventory_fingerprint(connection, 7, 1).value_or(0), *hashed);
  }
}

}  // namespace
}  // namespace tarvo::desktop
