// Faults of the disk reach the user in the program's words with the folder
// named: a store that has no room left, one opened where nothing may be
// written, and the error numbers files report.

#include "store/storage_fault.hpp"

#include "platform/process/child_process.hpp"
#include "store/connection.hpp"
#include "store/error.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

namespace tarvo::store {
namespace {

using tarvo::testing::TempDir;

// SQLite's page limit stands for a disk with no room left: the write fails
// with SQLITE_FULL as it does on a full file system.
TEST(StorageFault, AFullStoreSaysTheDiskIsFullAndNamesItsFolder) {
  TempDir dir;
  auto store = open_store_at(dir / "tarvo.db");
  ASSERT_TRUE(store) << store.error().message();
  Connection& connection = store->connection;
  ASSERT_TRUE(connection.execute("CREATE TABLE notes(body BLOB)"));
  ASSERT_TRUE(connection.execute("PRAGMA max_page_count = 8"));
  const auto written = connection.execute("INSERT INTO notes VALUES (zeroblob(1000000))");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().sqlite_code() & 0xFF, 13);  // SQLITE_FULL
  EXPECT_EQ(written.error().message(),
            "the disk is full: nothing more can be saved in " + dir.path().string() +
                ". Free some space on that disk and try again");
}

TEST(StorageFault, AStoreThatMayNotBeWrittenSaysTheDiskIsReadOnly) {
  TempDir dir;
  {
    auto store = open_store_at(dir / "tarvo.db");
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->connection.execute("CREATE TABLE notes(body TEXT)"));
  }
  auto reader = repo_open_connection(dir / "tarvo.db", true);
  ASSERT_TRUE(reader) << reader.error().message();
  const auto written = reader->connection.execute("INSERT INTO notes VALUES ('x')");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "the disk is read-only: nothing can be saved in " + dir.path().string() +
                                           ". Make that disk writable and try again");
}

// The data home stops taking writes while the program runs: a read-only
// bind mount put over it before a job opens its connection, and a disk the
// kernel makes read-only after an error while a connection is open, whose
// writes then fail as I/O errors with no error number SQLite kept. Both are
// told as a read-only disk naming the folder, not as a failing one.
TEST(StorageFault, ADataHomeThatStopsTakingWritesIsToldAsReadOnly) {
  for (const char* mode : {"bind", "kernel"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const std::filesystem::path folder = std::filesystem::canonical(dir.path());
    auto run = platform::run_child_process({TARVO_READ_ONLY_STORE_CHILD, {mode, folder.string()},
                                            platform::child_environment({}), std::chrono::seconds(120)});
    ASSERT_TRUE(run) << run.error();
    if (run->end == platform::ChildEnd::Exited && run->exit_code == 3) {
      std::printf("skipped %s: %s", mode, run->stderr_bytes.c_str());
      continue;
    }
    ASSERT_TRUE(run->succeeded()) << run->exit_code << ": " << run->stdout_bytes << run->stderr_bytes;
    const std::string home = (std::string_view(mode) == "kernel" ? folder / "home" : folder).string();
    EXPECT_EQ(run->stdout_bytes, "the disk is read-only: nothing can be saved in " + home +
                                     ". Make that disk writable and try again\n");
  }
}

// The texts are found again inside a caller's words, which is how the
// windows learn the cause of a failure that reached them as text.
TEST(StorageFault, TheTextsTellTheirFaultAgain) {
  for (const StorageFault fault : {StorageFault::kFull, StorageFault::kReadOnly, StorageFault::kFailing}) {
    EXPECT_EQ(storage_fault_in("storage error: " + storage_fault_text(fault, "/data/tarvo")), fault);
  }
  EXPECT_EQ(storage_fault_in("database is locked"), std::nullopt);
  EXPECT_EQ(storage_fault_code(StorageFault::kFull), "disk_full");
}

TEST(StorageFault, ErrorNumbersAndResultCodesNameTheirFault) {
  struct Case {
    int error_number;
    std::optional<StorageFault> fault;
  };
  for (const Case& c : {Case{ENOSPC, StorageFault::kFull}, Case{EDQUOT, StorageFault::kFull},
                        Case{EROFS, StorageFault::kReadOnly}, Case{EIO, StorageFault::kFailing},
                        Case{EACCES, std::nullopt}, Case{ENOENT, std::nullopt}}) {
    EXPECT_EQ(storage_fault_of_errno(c.error_number), c.fault) << c.error_number;
  }
  // SQLITE_FULL, SQLITE_READONLY_DBMOVED, SQLITE_IOERR_WRITE, SQLITE_IOERR_NOMEM, SQLITE_BUSY.
  for (const auto& [code, fault] : {std::pair{13, std::optional{StorageFault::kFull}},
                                    std::pair{8 | (4 << 8), std::optional{StorageFault::kReadOnly}},
                                    std::pair{10 | (3 << 8), std::optional{StorageFault::kFailing}},
                                    std::pair{10 | (12 << 8), std::optional<StorageFault>{}},
                                    std::pair{5, std::optional<StorageFault>{}}}) {
    EXPECT_EQ(storage_fault_of_sqlite(code), fault) << code;
  }
}

}  // namespace
}  // namespace tarvo::store
