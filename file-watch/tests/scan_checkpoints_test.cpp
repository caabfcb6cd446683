// The scan's checkpoints on a store in a file: the log stays under its size
// whether the checkpoints run beside the writer or on it, its pages reach the
// database file by the scan's end once it called for a checkpoint, from the
// connection's own threshold on, a scan that never did waits for none, and a
// reader of an older snapshot holds nobody up.

#include "file-watch/scan_checkpoints.hpp"

#include "store/connection.hpp"
#include "store/tests/sql_probe.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::file_watch {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kLogPages = 64;
// Each commit writes a few pages: a row that overflows into four more.
constexpr int kCommits = 200;
// A commit's pages on top of the size, and the pages of the commits made
// while a checkpoint runs beside.
constexpr std::int64_t kSlack = 12;

class ScanCheckpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open(db_path());
    ASSERT_TRUE(store_->connection.execute("CREATE TABLE t(x BLOB)"));
    ASSERT_TRUE(store_->connection.execute("PRAGMA wal_autocheckpoint = 123"));
  }

  static std::optional<store::Store> open(const fs::path& path) {
    auto opened = store::open_store_at(path);
    EXPECT_TRUE(opened) << opened.error().message();
    if (!opened) return std::nullopt;
    return std::move(*opened);
  }

  fs::path db_path() const { return dir_ / "store.db"; }
  store::Connection& connection() { return store_->connection; }

  void commit_rows(int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(connection().execute("BEGIN IMMEDIATE"));
      ASSERT_TRUE(connection().execute("INSERT INTO t VALUES (randomblob(16000))"));
      ASSERT_TRUE(connection().execute("COMMIT"));
    }
  }

  // The most pages the log has held: SQLite writes a log from its start again
  // once it was copied whole, and never makes its file smaller.
  std::int64_t most_log_pages() const {
    const auto size = static_cast<std::int64_t>(fs::file_size(db_path().string() + "-wal"));
    return (size - 32) / (4096 + 24);
  }

  // The rows that reached the database file itself.
  std::int64_t rows_in_database_file() {
    const fs::path copy = dir_ / "copy.db";
    fs::copy_file(db_path(), copy);
    std::int64_t rows = -1;
    if (auto copied = open(copy)) rows = store::probe::scalar(copied->connection, "SELECT count(*) FROM t");
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(copy.string() + suffix);
    return rows;
  }

  std::string threshold() { return store::probe::rows(connection(), "PRAGMA wal_autocheckpoint").front(); }

  testing::TempDir dir_;
  std::optional<store::Store> store_;
};

TEST_F(ScanCheckpointsTest, TheLogStaysUnderItsSizeAndItsPagesReachTheDatabaseFile) {
  ASSERT_TRUE(open(dir_ / "other.db"));
  struct Case {
    const char* what;
    fs::path database;
  };
  const Case cases[] = {
      {"checkpoints beside the writer", db_path()},
      {"no connection beside: the writer checkpoints", dir_ / "missing.db"},
      {"the one beside opens another file", dir_ / "other.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(connection().execute("DELETE FROM t"));
    ASSERT_TRUE(connection().execute("PRAGMA wal_checkpoint(TRUNCATE)"));
    {
      const ScanCheckpoints checkpoints(connection(), c.database, kLogPages);
      EXPECT_EQ(threshold(), "0") << "the automatic checkpoint gives way while the scan runs";
      commit_rows(kCommits);
    }
    EXPECT_EQ(threshold(), "123");
    EXPECT_LE(most_log_pages(), kLogPages + kSlack);
    // A scan that called for checkpoints ends with its log copied whole.
    EXPECT_EQ(rows_in_database_file(), kCommits);
  }
}

// A scan whose commits never filled three quarters of the log calls for no
// checkpoint and ends without one: its pages stay in the log, and it waits
// for nothing; the next one that fills the log copies them.
TEST_F(ScanCheckpointsTest, AScanThatNeverFilledItsLogEndsWithoutACheckpoint) {
  ASSERT_TRUE(connection().execute("PRAGMA wal_checkpoint(TRUNCATE)"));
  constexpr int kFewCommits = 4;
  {
    const ScanCheckpoints checkpoints(connection(), db_path(), kLogPages);
    commit_rows(kFewCommits);
  }
  EXPECT_EQ(threshold(), "123");
  EXPECT_EQ(rows_in_database_file(), 0);
  {
    const ScanCheckpoints checkpoints(connection(), db_path(), kLogPages);
    commit_rows(kCommits);
  }
  EXPECT_EQ(rows_in_database_file(), kFewCommits + kCommits);
}

// A scan copies its log beside the writer once its commits leave the
// connection's own threshold in it, where SQLite's automatic checkpoint would
// have run, though they never come near three quarters of its size; on a
// connection without one, the size alone calls for checkpoints.
TEST_F(ScanCheckpointsTest, AScanCopiesItsLogFromTheConnectionsOwnThreshold) {
  constexpr std::int64_t kLargeLogPages = 64 * 1024;
  struct Case {
    const char* what;
    const char* threshold;
    std::int64_t copied;
  };
  const Case cases[] = {
      {"past the connection's threshold", "123", kCommits},
      {"a connection without one", "0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(connection().execute("DELETE FROM t"));
    ASSERT_TRUE(connection().execute("PRAGMA wal_checkpoint(TRUNCATE)"));
    ASSERT_TRUE(connection().execute(std::string("PRAGMA wal_autocheckpoint = ") + c.threshold));
    {
      const ScanCheckpoints checkpoints(connection(), db_path(), kLargeLogPages);
      commit_rows(kCommits);
    }
    EXPECT_EQ(threshold(), c.threshold);
    EXPECT_EQ(rows_in_database_file(), c.copied);
  }
}

TEST_F(ScanCheckpointsTest, AReaderOfAnOlderSnapshotHoldsNobodyUp) {
  auto reader = open(db_path());
  ASSERT_TRUE(reader);
  {
    const ScanCheckpoints checkpoints(connection(), db_path(), kLogPages);
    ASSERT_TRUE(reader->connection.execute("BEGIN"));
    EXPECT_EQ(store::probe::scalar(reader->connection, "SELECT count(*) FROM t"), 0);
    // The reader keeps its snapshot's pages in the log: it grows past its
    // size, and every commit still ends.
    commit_rows(kCommits);
    EXPECT_GT(most_log_pages(), kLogPages + kSlack);
    EXPECT_EQ(store::probe::scalar(reader->connection, "SELECT count(*) FROM t"), 0);
    ASSERT_TRUE(reader->connection.execute("COMMIT"));
    // Once the reader is gone, the log is copied and written from its start.
    commit_rows(kLogPages / 4);
  }
  {
    // The pages in the log now, as a checkpoint reports them.
    auto checkpoint = reader->connection.prepare("PRAGMA wal_checkpoint(PASSIVE)");
    ASSERT_TRUE(checkpoint);
    auto row = checkpoint->step();
    ASSERT_TRUE(row && *row);
    EXPECT_LE(checkpoint->column_int64(1), kLogPages + kSlack);
  }
  EXPECT_EQ(store::probe::scalar(reader->connection, "SELECT count(*) FROM t"), kCommits + kLogPages / 4);
}

}  // namespace
}  // namespace tarvo::file_watch
