// A file whose preparation is slow beside ordinary ones: the scan gives it
// up at its deadline and indexes it by name without holding the others back,
// does not try the same contents again (across restarts too), gives changed
// contents one more try, and stops while it is still being read. A reader
// that can stop (the workbook's cell walk) does so at the deadline.

#include "file-watch/root_scan.hpp"

#include "extract/document_text.hpp"
#include "extract/tests/nested_ods.hpp"
#include "file-watch/tests/hostile_files.hpp"
#include "file-watch/tests/scan_fixture.hpp"
#include "search/fts/body_text.hpp"
#include "tests/support/wait.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::file_watch {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::string>;

// Seconds of reading in the ci build, a fraction of one in release.
constexpr int kSlowOperations = 100'000;
constexpr std::chrono::milliseconds kShortDeadline{200};
constexpr int kOrdinaryFiles = 40;
// Rows every one of 32 tables around them reads again.
constexpr int kHostileRows = 10'000;

class SlowFileScanTest : public ScanStoreTest {
 protected:
  void TearDown() override {
    // A given-up preparation runs on after its scan; it must end before the
    // test's folder goes.
    EXPECT_TRUE(tarvo::testing::wait_until([] { return running_preparations() == 0; }, std::chrono::minutes(2)));
    ScanStoreTest::TearDown();
  }

  fs::path slow_path() const { return root_path() / "drawing" / "slow.pdf"; }

  void make_root() {
    testing::write_ordinary_files(root_path(), kOrdinaryFiles);
    fs::create_directories(slow_path().parent_path());
    testing::write_busy_pdf(slow_path(), "drawn", kSlowOperations);
  }

  ScanStats scan_with(std::chrono::milliseconds deadline, KeepGoing keep_going = [] { return true; }) {
    ScanOptions options;
    options.preparation_deadline = deadline;
    options.keep_going = std::move(keep_going);
    return scan_root(store(), root_, options);
  }

  std::vector<std::string> hits(const std::string& query) {
    std::vector<std::string> names;
    auto found = search::search_files_fts(store().connection, query, 20, std::nullopt);
    EXPECT_TRUE(found) << found.error().message();
    if (found) {
      for (const auto& hit : *found) names.push_back(fs::path(hit.path).filename().native());
    }
    return names;
  }

  Rows slow_body() {
    return rows("SELECT x.body FROM files f JOIN files_ext x ON x.file_id = f.id WHERE f.path LIKE '%/slow.pdf'");
  }

  long overrun_lines(std::string_view name = "slow.pdf") {
    const auto lines = sink_->last_formatted();
    return std::count_if(lines.begin(), lines.end(), [name](const std::string& line) {
      return line.find(kPreparationOverran) != std::string::npos && line.find(name) != std::string::npos;
    });
  }

  void touch_slow() {
    fs::last_write_time(slow_path(), fs::last_write_time(slow_path()) + std::chrono::hours(1));
  }
};

TEST_F(SlowFileScanTest, SlowFileIsIndexedByNameWhileItsChunkIsWrittenWithoutIt) {
  make_root();
  const auto stats = scan_with(kShortDeadline);
  // The slow file is still being read when the scan is done: nothing of the
  // chunk waited for it.
  EXPECT_GT(running_preparations(), 0u);
  EXPECT_FALSE(stats.cancelled);
  EXPECT_EQ(stats.considered, kOrdinaryFiles + 1u);
  EXPECT_EQ(stats.indexed, kOrdinaryFiles + 1u);
  EXPECT_EQ(stats.errors, 0u);
  for (int i : {0, 17, kOrdinaryFiles - 1}) {
    EXPECT_EQ(hits(fmt::format("ordinary{}", i)), Rows{fmt::format("doc{:03}.txt", i)}) << i;
  }
  EXPECT_EQ(slow_body(), Rows{"slow"});
  EXPECT_EQ(hits("slow"), Rows{"slow.pdf"});
  EXPECT_EQ(overrun_lines(), 1);
  EXPECT_TRUE(logged("deadline_ms=200"));

  // The coverage was complete, so the prune still runs.
  fs::remove(root_path() / "plain" / "doc003.txt");
  EXPECT_EQ(scan_with(kShortDeadline).pruned, 1u);
}

TEST_F(SlowFileScanTest, SameContentsAreNotTriedAgainAndChangedOnesGetOneMoreTry) {
  make_root();
  ASSERT_EQ(scan_with(kShortDeadline).indexed, kOrdinaryFiles + 1u);
  ASSERT_EQ(overrun_lines(), 1);

  struct Step {
    const char* what;
    std::function<void()> change;
    // Overrun reports for the slow file, in all, after the step's scan.
    long overruns;
    Rows body;
  };
  const std::vector<Step> steps = {
      {"touched, same contents", [&] { touch_slow(); }, 1, {"slow"}},
      {"changed contents, still slow",
       [&] { testing::write_busy_pdf(slow_path(), "redrawn", kSlowOperations + 1); }, 2, {"slow"}},
      {"touched again", [&] { touch_slow(); }, 2, {"slow"}},
      {"changed to a quick drawing",
       [&] { testing::write_busy_pdf(slow_path(), "quick", 1); }, 2, {"quick\n\n\nslow"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(tarvo::testing::wait_until([] { return running_preparations() == 0; }, std::chrono::minutes(2)));
    step.change();
    // What overran is kept in the store: a restart does not forget it.
    close();
    open();
    const auto stats = scan_with(kShortDeadline);
    EXPECT_EQ(stats.indexed, 1u);
    EXPECT_EQ(stats.unchanged, static_cast<std::uint32_t>(kOrdinaryFiles));
    EXPECT_EQ(overrun_lines(), step.overruns);
    EXPECT_EQ(slow_body(), step.body);
  }
  EXPECT_EQ(hits("quick"), Rows{"slow.pdf"});
  EXPECT_EQ(rows("SELECT value FROM app_settings WHERE key LIKE 'file_watch.overran.%'"), Rows{"{}"});
}

// A workbook whose reading grows far past its parsing stops being read at
// its deadline, with the outcome of any file that overran it: indexed by
// name, the overrun logged. Its reading ends soon after instead of running
// on beside the scan; every bound is a part of the time the whole reading
// takes, measured here first.
TEST_F(SlowFileScanTest, AHostileWorkbookStopsBeingReadAtItsDeadline) {
  const fs::path workbook = root_path() / "sheets" / "hostile.ods";
  fs::create_directories(workbook.parent_path());
  // 31 tables around the rows' own: the 32 that are read as tables all read the rows.
  std::ofstream(workbook, std::ios::binary) << extract::testing::nested_ods_around_rows(31, kHostileRows);
  using Clock = std::chrono::steady_clock;
  const auto read_from = Clock::now();
  ASSERT_TRUE(extract::extract_document_text(workbook));
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - read_from);
  const auto deadline = std::max(std::chrono::milliseconds(1), whole / 20);

  const auto scan_from = Clock::now();
  const auto stats = scan_with(deadline);
  EXPECT_EQ(stats.indexed, 1u);
  EXPECT_EQ(stats.errors, 0u);
  ASSERT_TRUE(tarvo::testing::wait_until([] { return running_preparations() == 0; }, 2 * whole));
  const auto ended = Clock::now() - scan_from;
  EXPECT_LT(ended, whole / 2) << "the reading ran on past its deadline of " << deadline.count() << " ms; the whole "
                              << "reading takes " << whole.count() << " ms";
  EXPECT_EQ(rows("SELECT x.body FROM files f JOIN files_ext x ON x.file_id = f.id WHERE f.path LIKE '%/hostile.ods'"),
            Rows{"hostile"});
  EXPECT_EQ(overrun_lines("hostile.ods"), 1);
}

TEST_F(SlowFileScanTest, StopIsSeenWhileASlowFileIsRead) {
  // The slow file alone, so a preparation that runs is its own.
  fs::create_directories(slow_path().parent_path());
  testing::write_busy_pdf(slow_path(), "drawn", kSlowOperations);
  std::atomic<bool> stop{false};
  ScanStats stats;
  std::thread scanning([&] {
    // A deadline the slow file never reaches: only the stop can end its wait.
    stats = scan_with(std::chrono::minutes(10), [&] { return !stop.load(); });
  });
  ASSERT_TRUE(tarvo::testing::wait_until([] { return running_preparations() > 0; }, std::chrono::minutes(1)));
  stop = true;
  scanning.join();
  EXPECT_TRUE(stats.cancelled);
  // The scan returned while the slow file was still being read.
  EXPECT_GT(running_preparations(), 0u);
  EXPECT_EQ(slow_body(), Rows{});
  EXPECT_EQ(overrun_lines(), 0);
}

}  // namespace
}  // namespace tarvo::file_watch
