// The change debouncer, driven by an injected clock: when a batch comes out,
// what it holds, and when the whole index must be rescanned.

#include "file-watch/reconciler_debouncer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <type_traits>
#include <variant>
#include <string>
#include <vector>

namespace tarvo::file_watch {
namespace {

using std::chrono::milliseconds;
using Clock = ChangeDebouncer::Clock;

// Times are milliseconds after the start instant each case is run from.
struct Push {
  int at_ms;
  FileChange change;
};

struct Case {
  const char* name;
  std::vector<Push> pushes;
  // The case makes a single take at this time; whether a batch comes out then is the point of the
  // timing cases.
  int take_at_ms;
  // Nothing expected when empty and `batch` is false.
  bool batch;
  // Expected in batch order, so this checks the sorting as well as the contents.
  std::vector<std::string> primary_paths;
  bool rescan_all = false;
  // The change kept for the last key, when it matters.
  std::optional<FileChange> last_change = std::nullopt;
};

// Turns a change into text so that two can be compared and printed. The primary path alone could
// not tell a removal from an edit of the same file.
std::string describe(const FileChange& change) {
  return std::visit(
      [](const auto& one) -> std::string {
        using T = std::decay_t<decltype(one)>;
        // Each alternative compiles only the branch for its own type; `from` and `to` would not
        // compile for a change that has just `path`.
        if constexpr (std::is_same_v<T, FileMoved>) return "moved " + one.from.string() + " -> " + one.to.string();
        if constexpr (std::is_same_v<T, FileChanged>) return "changed " + one.path.string();
        if constexpr (std::is_same_v<T, FileRemoved>) return "removed " + one.path.string();
        if constexpr (std::is_same_v<T, RescanRoot>) return "rescan " + one.path.string();
      },
      change);
}

std::vector<Push> many_paths(int count) {
  std::vector<Push> pushes;
  // Numbering from 100 keeps the names equally long, so sorted order equals push order: f100, f101
  // and so on. Counting from 0 would put f10 before f2. Pushes are 1 ms apart, so 50 paths end at
  // 49 ms.
  for (int i = 0; i < count; ++i) pushes.push_back({i, FileChanged{"/r/f" + std::to_string(100 + i)}});
  return pushes;
}

TEST(ChangeDebouncerTest, FlushesBatchesAtTheRightTime) {
  const auto fifty = many_paths(50);
  const auto forty_nine = many_paths(49);
  std::vector<std::string> fifty_paths;
  for (const auto& push : fifty) fifty_paths.push_back(change_primary_path(push.change).string());
  std::vector<std::string> forty_nine_paths(fifty_paths.begin(), fifty_paths.end() - 1);

  // A path touched every 400 ms for 6 s, never quiet for a second.
  std::vector<Push> busy;
  // Gives 16 events, at 0, 400 up to 6000 ms; the cases below use the first 12 or 13 of them.
  for (int at = 0; at <= 6000; at += 400) busy.push_back({at, FileChanged{"/r/busy"}});

  // With 12 events the busy path was last touched at 4400, so at 4500 it is neither quiet for a
  // second nor 5 seconds old. With 13 the last touch is at 4800, only 200 ms before the take at
  // 5000, yet the batch comes out because the first event is 5 seconds old.
  const std::vector<Case> cases = {
      {"nothing pending", {}, 10'000, false, {}},
      {"quiet for less than a second", {{0, FileChanged{"/r/a"}}}, 999, false, {}},
      {"quiet for a second", {{0, FileChanged{"/r/a"}}}, 1000, true, {"/r/a"}},
      {"busy path held back before 5 s", {busy.begin(), busy.begin() + 12}, 4500, false, {}},
      {"busy path flushed 5 s after its first event", {busy.begin(), busy.begin() + 13}, 5000, true, {"/r/busy"}},
      {"one ready path takes every pending path",
       {{0, FileRemoved{"/r/z"}}, {990, FileChanged{"/r/b"}}, {999, FileChanged{"/r/a"}}},
       1000,
       true,
       {"/r/a", "/r/b", "/r/z"}},
      {"sorted by primary path component-wise",
       {{0, FileChanged{"/r/a.b"}}, {0, FileChanged{"/r/a/b"}}, {0, FileMoved{"/r/m", "/r/0"}}},
       1000,
       true,
       {"/r/a/b", "/r/a.b", "/r/m"}},
      {"equal paths share one entry",
       {{0, FileChanged{"/r/a"}}, {500, FileRemoved{"/r//a/"}}, {900, FileChanged{"/r/./a"}}},
       1899,
       false,
       {}},
      {"equal paths: the last change is kept",
       {{0, FileChanged{"/r/a"}}, {500, FileRemoved{"/r//a/"}}},
       1500,
       true,
       {"/r//a/"},
       false,
       FileRemoved{"/r//a/"}},
      {"a later event for a move's new path replaces it",
       {{0, FileMoved{"/r/a/x", "/r/b/x"}}, {300, FileChanged{"/r/b/x"}}},
       1300,
       true,
       {"/r/b/x"},
       false,
       FileChanged{"/r/b/x"}},
      {"a move is keyed by its new path, not its old one",
       {{0, FileMoved{"/r/a/x", "/r/b/x"}}, {300, FileChanged{"/r/a/x"}}},
       1300,
       true,
       {"/r/a/x", "/r/a/x"}},
      {"49 pending paths", forty_nine, 2000, true, forty_nine_paths, false},
      {"50 pending paths rescan everything", fifty, 2000, true, fifty_paths, true},
      {"a lost-certainty rescan", {{0, RescanRoot{"/r"}}, {0, FileChanged{"/r/a"}}}, 1000, true, {"/r", "/r/a"}, true},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new debouncer for each case, so no pending path or rescan flag leaks into the next one.
    ChangeDebouncer debouncer(ReconcilerConfig{});
    const Clock::time_point t0{std::chrono::hours(1)};
    for (const auto& push : c.pushes) debouncer.push(push.change, t0 + milliseconds(push.at_ms));
    // One ready path releases everything. With events at 0, 990 and 999 only /r/z has been quiet
    // for a second at 1000, but all three come out. For equal paths the last event restarts the
    // wait: touched at 900, the entry is still held at 1899.
    auto batch = debouncer.take_ready(t0 + milliseconds(c.take_at_ms));
    ASSERT_EQ(batch.has_value(), c.batch);
    if (!batch) continue;
    std::vector<std::string> paths;
    for (const auto& change : batch->changes) paths.push_back(change_primary_path(change).string());
    // Sorting goes by path component: "a" comes before "a.b", so /r/a/b precedes /r/a.b, although
    // as plain text "." sorts before "/". A move sorts by its old path, so /r/m to /r/0 comes
    // last.
    EXPECT_EQ(paths, c.primary_paths);
    // The flag is set by 50 pending paths but not by 49, and by a single RescanRoot however few
    // paths are pending. The paths are still listed in the batch.
    EXPECT_EQ(batch->rescan_all, c.rescan_all);
    if (c.last_change) {
      // The cases that set last_change leave a single entry, so the last element is that entry.
      // The kept change also brings its own spelling of the path, /r//a/ and not /r/a.
      EXPECT_EQ(describe(batch->changes.back()), describe(*c.last_change));
    }
    // Drained: nothing pending, and the rescan flag does not carry over.
    EXPECT_EQ(debouncer.pending(), 0u);
    // Pushed at the time of the take and taken one second later, which is just enough quiet for a
    // batch of its own.
    debouncer.push(FileChanged{"/r/next"}, t0 + milliseconds(c.take_at_ms));
    auto next = debouncer.take_ready(t0 + milliseconds(c.take_at_ms + 1000));
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->rescan_all);
  }
}

// A limit of zero neither switches the limit off nor rescans with nothing pending: one pending
// path reaches it, as it would reach a limit of one.
TEST(ChangeDebouncerTest, PendingLimitZeroActsAsOne) {
  ReconcilerConfig config;
  config.pending_limit = 0;
  ChangeDebouncer debouncer(config);
  const Clock::time_point t0{std::chrono::hours(1)};
  debouncer.push(FileChanged{"/r/a"}, t0);
  auto batch = debouncer.take_ready(t0 + milliseconds(1000));
  ASSERT_TRUE(batch);
  EXPECT_TRUE(batch->rescan_all);
}

}  // namespace
}  // namespace tarvo::file_watch
