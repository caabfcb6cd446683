// Observed moves: the 10-second duplicate window, the same-folder rule and
// the watcher road.

#include "file-watch/observed_moves.hpp"

#include "file-watch/tests/scan_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tarvo::file_watch {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::string>;
using std::chrono::seconds;

class ObservedMovesTest : public ScanStoreTest {
 protected:
  // Builds the root by hand from the fixture's id and path, in the form record_watcher_moves takes
  // its list of roots.
  store::Root root_row() { return {root_.id, 0, root_path(), {}}; }
};

TEST_F(ObservedMovesTest, OneMoveIsRecordedOncePerTenSeconds) {
  // A fixed instant instead of the current time, so the distances between the moves are exact to
  // the second.
  const std::chrono::system_clock::time_point t0{seconds(1'700'000'000)};
  // Source, destination and origin are the same each time; the time alone decides whether a move
  // counts as a duplicate.
  auto move = [&](std::chrono::system_clock::time_point at) {
    return store::ObservedMove{"/r/a/x.txt", "/r/b/x.txt", "txt", at, std::string(kMoveSourceWatcher)};
  };
  struct Case {
    std::chrono::system_clock::time_point at;
    bool recorded;
  };
  // The second move comes exactly 10 seconds after the first and is refused, so the window
  // includes its end. The third is 21 seconds after the recorded move and 11 after the refused
  // one, outside the window by either measure.
  const Case cases[] = {{t0, true}, {t0 + seconds(10), false}, {t0 + seconds(21), true}};
  for (const auto& c : cases) {
    auto recorded = record_observed_move_if_new(store(), move(c.at));
    // A duplicate is a successful result holding false; only a real failure makes the result an
    // error.
    ASSERT_TRUE(recorded) << recorded.error().message();
    EXPECT_EQ(*recorded, c.recorded);
  }
  EXPECT_EQ(rows("SELECT count(*) FROM observed_moves"), Rows{"2"});

  // The byte 0xff never occurs in UTF-8. Such a path is an error, not a quiet false, and the row
  // count stays at 2.
  auto bad = record_observed_move_if_new(
      store(), {"/r/a/x.txt", "/r/b/\xff.txt", std::nullopt, t0, std::string(kMoveSourceWatcher)});
  ASSERT_FALSE(bad);
  ASSERT_NE(bad.error().workspace_error(), nullptr);
  EXPECT_EQ(bad.error().workspace_error()->kind(), store::WorkspaceError::Kind::NonUtf8Path);
  EXPECT_EQ(rows("SELECT count(*) FROM observed_moves"), Rows{"2"});
}

TEST_F(ObservedMovesTest, SameFolderRule) {
  struct Case {
    const char* from;
    const char* to;
    bool same;
  };
  // The rule works on path text, since none of these files exist: doubled slashes and "." steps
  // are ignored, letter case counts, and two bare names share the empty parent folder.
  const Case cases[] = {
      {"/r/a/x.txt", "/r/a/y.txt", true},   {"/r//a/x.txt", "/r/a/./y.txt", true},
      {"/r/a/x.txt", "/r/A/x.txt", false},  {"/r/a/x.txt", "/r/b/x.txt", false},
      {"x.txt", "y.txt", true},             {"x.txt", "/r/x.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_same_folder_move(c.from, c.to), c.same) << c.from << " -> " << c.to;
}

TEST_F(ObservedMovesTest, WatcherRecordsFileMovesBetweenFoldersOfARoot) {
  // Only destinations are created, never sources, which is how the disk looks once a move has
  // happened.
  write("b/moved.TXT", "x");
  write("a/renamed.txt", "x");
  fs::create_directories(root_path() / "b/folder");
  tarvo::testing::TempDir elsewhere;
  std::ofstream(elsewhere / "outside.txt") << "x";
  ChangeBatch batch;
  // Of six changes only the first counts. The others stay in one folder, move a folder, name a
  // destination that does not exist, lie outside the root, or are no move at all. The outside move
  // does change folders, so only the root check can drop it.
  batch.changes = {
      FileMoved{root_path() / "a/moved.TXT", root_path() / "b/moved.TXT"},
      FileMoved{root_path() / "a/old.txt", root_path() / "a/renamed.txt"},
      FileMoved{root_path() / "a/folder", root_path() / "b/folder"},
      FileMoved{root_path() / "a/gone.txt", root_path() / "b/gone.txt"},
      FileMoved{elsewhere / "x/outside.txt", elsewhere / "outside.txt"},
      FileChanged{root_path() / "b/moved.TXT"},
  };
  record_watcher_moves(store(), batch, {root_row()});
  // The same batch again falls into the duplicate window and adds no second row.
  record_watcher_moves(store(), batch, {root_row()});
  // The extension is stored in lower case, "txt" for ".TXT", while both paths keep their spelling.
  EXPECT_EQ(rows("SELECT src, dst, ext, source FROM observed_moves"),
            Rows{(root_path() / "a/moved.TXT").native() + "|" + (root_path() / "b/moved.TXT").native() +
                 "|txt|fs_watcher"});
}

}  // namespace
}  // namespace tarvo::file_watch
