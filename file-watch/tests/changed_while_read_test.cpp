// Files that change in the second a scan reads them: their size and time may
// stay as they were, so the scan's next run must read them again rather than
// keep the body it read before the change. Stamps are set with utimensat, so
// no case races the clock.

#include "file-watch/root_scan.hpp"

#include "extract/document_text.hpp"
#include "file-watch/tests/scan_fixture.hpp"
#include "search/fts/body_text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

namespace tarvo::file_watch {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

constexpr std::int64_t kPastSecond = 1'700'000'000;

void set_stamp(const fs::path& path, std::int64_t seconds, long nanoseconds) {
  const struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                                    {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::int64_t seconds_now() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec);
}

class ChangedWhileReadTest : public ScanStoreTest {
 protected:
  Paths hits(const std::string& query) {
    Paths names;
    auto found = search::search_files_fts(store().connection, query, 20, std::nullopt);
    EXPECT_TRUE(found) << found.error().message();
    if (found) {
      for (const auto& hit : *found) names.push_back(fs::path(hit.path).filename().native());
    }
    return names;
  }

  std::string stamp_of(const std::string& name) {
    const auto found = rows(fmt::format("SELECT mtime_ns FROM files WHERE path LIKE '%/{}'", name));
    return found.empty() ? std::string() : found.front();
  }
};

// The edit comes after the read and carries the very stamp the read saw. A
// stamp an hour ahead stands for every stamp not before the second of the
// read, the same second included, without depending on when the scan runs.
TEST_F(ChangedWhileReadTest, AnEditWithTheReadsSizeAndStampIsIndexedByTheNextScan) {
  for (int trial = 0; trial < 10; ++trial) {
    const std::string name = fmt::format("trial{}.txt", trial);
    const fs::path file = root_path() / name;
    const std::int64_t stamp = seconds_now() + 3600 + trial;
    write(name, "alpha original");
    set_stamp(file, stamp, 0);
    ASSERT_EQ(scan().indexed, 1u) << name;
    EXPECT_EQ(hits("original"), Paths{name});

    write(name, "omega changed!");
    set_stamp(file, stamp, 0);
    const auto rescan = scan();
    EXPECT_EQ(rescan.indexed, 1u) << name;
    EXPECT_EQ(hits("omega"), Paths{name}) << name;
    EXPECT_EQ(hits("original"), Paths{}) << name;
    fs::remove(file);
    scan();
  }
}

TEST_F(ChangedWhileReadTest, StampsAreComparedToTheNanosecond) {
  const fs::path file = root_path() / "notes.txt";
  write("notes.txt", "alpha original");
  set_stamp(file, kPastSecond, 100);
  ASSERT_EQ(scan().indexed, 1u);
  EXPECT_EQ(stamp_of("notes.txt"), std::to_string(kPastSecond * 1'000'000'000 + 100));

  write("notes.txt", "omega changed!");
  set_stamp(file, kPastSecond, 200);
  EXPECT_EQ(scan().indexed, 1u);
  EXPECT_EQ(hits("omega"), Paths{"notes.txt"});

  // Read well after its stamp, the file is told unchanged from then on.
  const auto again = scan();
  EXPECT_EQ(again.indexed, 0u);
  EXPECT_EQ(again.unchanged, 1u);
}

// A file marked to read again whose contents kept their fingerprint is not
// extracted again: it counts as unchanged and its row takes its stamp.
TEST_F(ChangedWhileReadTest, AnUnchangedFileToReadAgainIsSettledByItsContents) {
  const fs::path file = root_path() / "kept.txt";
  write("kept.txt", "alpha original");
  set_stamp(file, kPastSecond, 5);
  ASSERT_EQ(scan().indexed, 1u);
  ASSERT_TRUE(store().connection.execute(
      "UPDATE files SET mtime_ns = ?1, fingerprint = ?2", store::kReadAgainStamp,
      *extract::file_content_hash(file)));

  const auto settled = scan();
  EXPECT_EQ(settled.indexed, 0u);
  EXPECT_EQ(settled.unchanged, 1u);
  EXPECT_EQ(stamp_of("kept.txt"), std::to_string(kPastSecond * 1'000'000'000 + 5));

  // Marked again, with the fingerprint of other contents: read again.
  ASSERT_TRUE(store().connection.execute("UPDATE files SET mtime_ns = ?1, fingerprint = 'f00d'",
                                         store::kReadAgainStamp));
  EXPECT_EQ(scan().indexed, 1u);
  EXPECT_EQ(hits("original"), Paths{"kept.txt"});
}

// A file stamped not before the second of its read stays marked while its
// stamp is not before the second its contents are compared in.
TEST_F(ChangedWhileReadTest, AStampAheadOfTheScanKeepsTheFileMarked) {
  const fs::path file = root_path() / "ahead.txt";
  write("ahead.txt", "alpha original");
  set_stamp(file, seconds_now() + 3600, 0);
  ASSERT_EQ(scan().indexed, 1u);
  EXPECT_EQ(stamp_of("ahead.txt"), std::to_string(store::kReadAgainStamp));
  const auto rescan = scan();
  EXPECT_EQ(rescan.indexed, 0u);
  EXPECT_EQ(rescan.unchanged, 1u);
  EXPECT_EQ(stamp_of("ahead.txt"), std::to_string(store::kReadAgainStamp));
}

}  // namespace
}  // namespace tarvo::file_watch
