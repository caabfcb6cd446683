// The reconciler on a store in a private folder with real notifications:
// the first pass indexes every root, an edit reaches its row through the
// watcher, lost certainty rescans, and signing out stops all work until the
// next sign-in reconciles everything at once.

#include "file-watch/reconciler.hpp"

#include "file-watch/tests/scan_fixture.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace tarvo::file_watch {
namespace {

using namespace std::chrono_literals;
using Rows = std::vector<std::string>;

// Generous: the machine is shared by several builds.
constexpr auto kDeadline = 20s;

// Polls until the condition holds or the limit has passed. The condition is tried before the
// clock, so one that already holds succeeds whatever the limit, and false is returned only after a
// failed try past the deadline.
bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = kDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);  // polling interval of the deadline wait
  }
  return true;
}

// Runs the reconciler on a thread of its own and watches it from outside: through log lines,
// through rows read over the fixture's own connection, and through the folder lists it asks to
// watch. The sign-in flag and the injected watcher failure steer it.
class ReconcilerTest : public ScanStoreTest {
 protected:
  void SetUp() override {
    ScanStoreTest::SetUp();
    // Attached before any thread runs, so the lines of the very first pass are counted too.
    log_->sinks().push_back(lines_);
    // A further connection to the same database file, for the reconciler alone. The tests query
    // through store(), so they never wait for this lock.
    auto shared = store::repo_open_connection(db_path(), false);
    ASSERT_TRUE(shared) << shared.error().message();
    shared_ = std::make_shared<common::PoisonMutex<store::Store>>(std::move(*shared));
  }

  void TearDown() override {
    // Comes first because the running thread logs through the sink list changed below and uses
    // members of this fixture.
    stop();
    auto& sinks = log_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), lines_), sinks.end());
    ScanStoreTest::TearDown();
  }

  // Builds the stop channel, the store access and the two callbacks, then moves them into the
  // thread. Whatever a test wants to preset, such as signed_in_ or watcher_failure_, has to be set
  // before this call.
  void start() {
    auto [stop, receiver] = common::unbounded_channel<std::monostate>();
    stop_.emplace(std::move(stop));
    ReconcilerStore store{
        .lock = [shared = shared_]() -> std::optional<common::PoisonGuard<store::Store>> {
          // A poisoned mutex is reported as "no store" instead of an error; background_scan then
          // scans nothing.
          auto guard = shared->lock();
          if (!guard) return std::nullopt;
          return std::move(*guard);
        },
        .path = db_path(),
    };
    auto keep_going = [this] {
      const bool going = signed_in_.load();
      // Counted only while signed out, so the counter shows that the idle loop is still turning
      // and roughly how long it has done so.
      if (!going) ++idle_checks_;
      return going;
    };
    // Stands between the reconciler and the real watcher to record each request, to fail on
    // demand, and to keep a pointer through which a test can inject an overflow.
    auto make_watcher = [this](const std::vector<std::filesystem::path>& folders,
                               ChangeSender sender) -> tl::expected<Watcher, std::string> {
      {
        // The lock ends with this block. Held any longer, it would meet the second lock below on
        // the same thread, and std::mutex is not recursive.
        std::lock_guard lock(watcher_mutex_);
        // Recorded before the injected failure is looked at, so a test can check the requested
        // folders even when no watcher is ever made.
        watched_.push_back(folders);
      }
      if (watcher_failure_) return tl::unexpected(*watcher_failure_);
      auto watcher = create_watcher(folders, std::move(sender));
      std::lock_guard lock(watcher_mutex_);
      // A borrowed pointer: the watcher itself goes back to the reconciler, so this is valid only
      // as long as the reconciler keeps it. It is null when creation failed.
      watcher_ = watcher ? watcher->get() : nullptr;
      return watcher;
    };
    // The callbacks hold `this`, so the thread has to be joined before the fixture goes away. The
    // lambda is mutable because store and receiver are moved on into run_reconciler.
    thread_ = std::jthread([store = std::move(store), receiver = std::move(receiver), keep_going,
                            make_watcher]() mutable {
      run_reconciler(std::move(store), ReconcilerConfig{}, std::move(receiver), keep_going, make_watcher);
    });
  }

  // May be called twice, as happens when a test stops the thread itself and TearDown follows: the
  // second time the sender is gone and the thread is no longer joinable.
  void stop() {
    // The message has to go out before the join. The loop gets no stop token from the jthread, so
    // the channel is its signal to end.
    if (stop_) stop_->send({});
    if (thread_.joinable()) thread_.join();
    stop_.reset();
  }

  // Counts lines, not occurrences, and sees only what the ring still holds; once it is full, the
  // oldest lines drop out and counts could fall.
  int count_logged(std::string_view message) {
    int count = 0;
    for (const auto& line : lines_->last_formatted()) count += line.find(message) != std::string::npos ? 1 : 0;
    return count;
  }

  bool has_row(const std::string& name) {
    // Rows hold full paths, so the name is joined to the root before comparing.
    const auto path = (root_path() / name).string();
    for (const auto& row : rows("SELECT path FROM files")) {
      if (row == path) return true;
    }
    return false;
  }

  std::shared_ptr<common::PoisonMutex<store::Store>> shared_;
  std::optional<common::Sender<std::monostate>> stop_;
  std::jthread thread_;
  // Written by the test while the reconciler thread reads it through the keep-going check, hence
  // atomic.
  std::atomic<bool> signed_in_{true};
  std::atomic<int> idle_checks_{0};
  // Guards watcher_ and watched_, which the reconciler thread writes and the tests read.
  std::mutex watcher_mutex_;
  platform::FileWatcher* watcher_ = nullptr;
  // The folder lists the reconciler asked to watch, in order.
  std::vector<std::vector<std::filesystem::path>> watched_;
  // Read on the reconciler thread without the lock, so it may be set only before start().
  std::optional<std::string> watcher_failure_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> lines_ =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
};

// One long run through the life of an index. Each step waits for the log line of the previous one,
// because the later checks compare exact counts of files and scans.
TEST_F(ReconcilerTest, KeepsTheIndexCurrentWhileSignedIn) {
  write("a.md", "alpha");
  write("docs/b.md", "beta");
  write("docs/c.txt", "gamma");
  // Made before the start, so that the later rename into it is a change to one file and not to a
  // new folder as well.
  std::filesystem::create_directories(root_path() / "archive");
  start();

  // The first pass indexes the root it has never seen.
  ASSERT_TRUE(wait_for([&] { return count_logged(kReconcilerScanComplete) >= 1; }));
  EXPECT_EQ(rows("SELECT count(*) FROM files"), Rows{"3"});
  EXPECT_EQ(count_logged("indexed=3"), 1);
  // The edit below must come after the watcher exists, since a watcher does not report what
  // happened before it.
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(watcher_mutex_);
    return watcher_ != nullptr;
  }));

  // An edit reaches the index through the watcher.
  write("new.md", "fresh");
  EXPECT_TRUE(wait_for([&] { return has_row("new.md"); }));
  // The row can be visible before its scan is logged, so the log line is awaited too. The three
  // unchanged files are a.md, docs/b.md and docs/c.txt.
  ASSERT_TRUE(wait_for([&] { return count_logged("indexed=1 unchanged=3") >= 1; }));

  // A move into another folder, reported with both names: logged as a move
  // and indexed at its new place.
  std::filesystem::rename(root_path() / "docs" / "b.md", root_path() / "archive" / "b.md");
  EXPECT_TRUE(wait_for([&] { return has_row("archive/b.md") && !has_row("docs/b.md"); }));
  EXPECT_EQ(rows("SELECT src, dst, source FROM observed_moves"),
            Rows{(root_path() / "docs" / "b.md").string() + "|" + (root_path() / "archive" / "b.md").string() +
                 "|fs_watcher"});
  // The moved file is indexed once under its new path, its old row is the one pruned, and a.md,
  // docs/c.txt and new.md are unchanged.
  ASSERT_TRUE(wait_for([&] { return count_logged("indexed=1 unchanged=3 pruned=1") >= 1; }));

  // Lost certainty: the log, then a rescan of the root that finds nothing new.
  const int rescans = count_logged("indexed=0 unchanged=4 pruned=0");
  {
    std::lock_guard lock(watcher_mutex_);
    watcher_->inject_overflow();
  }
  EXPECT_TRUE(wait_for([&] { return count_logged(kWatcherLostCertainty) == 1; }));
  // Compared with the count taken before the overflow, because an earlier scan may have logged the
  // same totals.
  EXPECT_TRUE(wait_for([&] { return count_logged("indexed=0 unchanged=4 pruned=0") > rescans; }));

  // Signed out: nothing is watched or scanned, however long it runs.
  signed_in_ = false;
  // The loop notices the cleared flag only at its next check, so the count of finished scans is
  // read after two refusals and not right away.
  ASSERT_TRUE(wait_for([&] { return idle_checks_ >= 2; }));
  const int scans_before_idle = count_logged(kReconcilerScanComplete);
  write("idle.md", "ignored");
  write("a.md", "alpha, changed");
  // About two seconds of idle passes: well past the quiet period.
  ASSERT_TRUE(wait_for([&] { return idle_checks_ >= 22; }));
  EXPECT_FALSE(has_row("idle.md"));
  // 5 is the size of "alpha" as indexed before signing out; on disk the file is already longer.
  EXPECT_EQ(rows("SELECT size FROM files WHERE path='" + (root_path() / "a.md").string() + "'"), Rows{"5"});
  EXPECT_EQ(count_logged(kReconcilerScanComplete), scans_before_idle);

  // Signed in again: a full reconciliation at once.
  signed_in_ = true;
  EXPECT_TRUE(wait_for([&] { return has_row("idle.md"); }));
  EXPECT_TRUE(wait_for([&] {
    // 14 is the byte length of "alpha, changed", so the edit made while signed out has been picked
    // up.
    return rows("SELECT size FROM files WHERE path='" + (root_path() / "a.md").string() + "'") == Rows{"14"};
  }));
}

TEST_F(ReconcilerTest, WithoutAWatcherMissingFoldersAreSkippedAndScansGoOn) {
  write("a.md", "alpha");
  // A second root on the same folder, and one whose folder does not exist.
  auto workspace = store::repo_create_workspace(store(), "Other");
  ASSERT_TRUE(workspace) << workspace.error().message();
  // The trailing "." spells the existing folder differently. It is a root of its own to scan, but
  // must not lead to a second watch.
  ASSERT_TRUE(store::repo_add_root(store(), workspace->id, root_path() / "."));
  ASSERT_TRUE(store::repo_add_root(store(), workspace->id, dir_ / "gone"));
  watcher_failure_ = "no watches left";
  start();

  // Both roots on the existing folder are scanned; the missing one is not.
  ASSERT_TRUE(wait_for([&] { return count_logged(kReconcilerScanComplete) >= 2; }));
  EXPECT_TRUE(wait_for([&] { return count_logged(kWatcherUnavailable) >= 1; }));
  // How often the watcher is tried again is left open; what counts is that each of those lines
  // carries the reason.
  EXPECT_EQ(count_logged(std::string(kWatcherUnavailable) + " error=\"no watches left\""), count_logged(kWatcherUnavailable));
  // Ends the thread before the exact counts, so no later pass can add a line between them.
  stop();
  EXPECT_EQ(count_logged(kReconcilerScanComplete), 2);
  // A missing root leaves no trace in the log at all, neither as a scan nor as an error.
  EXPECT_EQ(count_logged((dir_ / "gone").string()), 0);
  std::lock_guard lock(watcher_mutex_);
  ASSERT_FALSE(watched_.empty());
  // One watch for the shared folder, none for the missing one.
  EXPECT_EQ(watched_.front(), std::vector<std::filesystem::path>{root_path()});
}

TEST_F(ReconcilerTest, ARootAddedWhileRunningIsScannedAndWatched) {
  write("a.md", "alpha");
  start();
  ASSERT_TRUE(wait_for([&] { return count_logged(kReconcilerScanComplete) >= 1; }));

  // Filled before it becomes a root, so its first scan already has one file to index.
  const auto second = dir_ / "second";
  std::filesystem::create_directories(second);
  std::ofstream(second / "b.md") << "beta";
  auto workspace = store::repo_create_workspace(store(), "Other");
  ASSERT_TRUE(workspace) << workspace.error().message();
  // Written through the test's own connection. Nothing tells the reconciler about it; it has to
  // find the new root in the database.
  ASSERT_TRUE(store::repo_add_root(store(), workspace->id, second));

  // Picked up by the next roots refresh, without waiting for the next full
  // reconciliation: only the new root is scanned.
  ASSERT_TRUE(wait_for([&] { return count_logged("root=" + second.string() + " indexed=1") == 1; }));
  // The space after the path keeps longer paths with the same beginning from matching. A count of
  // one means the first root was not scanned again.
  EXPECT_EQ(count_logged("root=" + root_path().string() + " "), 1);
  std::lock_guard lock(watcher_mutex_);
  // The latest request names the old folder as well as the new one: the whole list is watched
  // anew, not just the addition.
  EXPECT_EQ(watched_.back(), (std::vector<std::filesystem::path>{root_path(), second}));
}

// A folder moved and its root pointed at the new place: the next roots
// refresh watches the new folder alone, finds its files as the index holds
// them, and an edit there reaches the index.
TEST_F(ReconcilerTest, ARootMovedWhileRunningIsWatchedAtItsNewPlace) {
  write("a.md", "alpha");
  start();
  ASSERT_TRUE(wait_for([&] { return count_logged(kReconcilerScanComplete) >= 1; }));

  const auto moved = dir_ / "moved";
  std::filesystem::rename(root_path(), moved);
  auto workspace = store::repo_workspace_by_name(store(), "Research");
  // The lookup gives a result that may hold no workspace, so both layers are checked before the id
  // is read.
  ASSERT_TRUE(workspace && *workspace);
  ASSERT_TRUE(store::repo_move_root(store(), (*workspace)->id, root_.id, moved));

  // Nothing indexed and one unchanged shows that a.md kept its row through the move and was not
  // read again.
  ASSERT_TRUE(wait_for([&] { return count_logged("root=" + moved.string() + " indexed=0 unchanged=1") == 1; }));
  {
    std::lock_guard lock(watcher_mutex_);
    EXPECT_EQ(watched_.back(), std::vector<std::filesystem::path>{moved});
  }
  std::ofstream(moved / "new.md") << "fresh";
  EXPECT_TRUE(wait_for([&] {
    // The whole table is compared, so a row left under the old folder would fail this as much as a
    // missing new one.
    const Rows paths = rows("SELECT path FROM files ORDER BY path");
    return paths == Rows{(moved / "a.md").string(), (moved / "new.md").string()};
  }));
}

// Calls background_scan directly, without the reconciler thread, so each way of getting a
// connection can be tried alone.
TEST_F(ReconcilerTest, BackgroundScanUsesASecondConnectionOnlyWhereItCan) {
  write("a.md", "alpha");
  const std::vector<store::Root> roots = {{root_.id, 0, root_path(), {}}};
  struct Case {
    const char* name;
    std::filesystem::path path;
    bool poisoned;
    int rows;
    bool warned;
  };
  // The poisoned case has a usable path and still scans nothing, so the lock is needed even where
  // a second connection could be opened. A path that does not open gives a warning and no scan,
  // while an empty path falls back to the shared connection without one.
  const std::vector<Case> cases = {
      {"poisoned lock", db_path(), true, 0, false},
      {"database file cannot be opened", dir_ / "db", false, 0, true},
      {"no database file: the shared connection", {}, false, 1, false},
      {"second connection", db_path(), false, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so that the count afterwards shows what this scan alone wrote.
    ASSERT_TRUE(store().connection.execute("DELETE FROM files"));
    ReconcilerStore reconciler_store{
        .lock = [&]() -> std::optional<common::PoisonGuard<store::Store>> {
          if (c.poisoned) return std::nullopt;
          auto guard = shared_->lock();
          if (!guard) return std::nullopt;
          return std::move(*guard);
        },
        .path = c.path,
    };
    // Warnings pile up in the sink over the cases, so only the difference is checked.
    const int warnings = count_logged(kScanConnectionFailed);
    // The rows are counted right after this, so the scan has to be finished when the call returns.
    background_scan(reconciler_store, roots, std::nullopt, [] { return true; });
    EXPECT_EQ(rows("SELECT count(*) FROM files"), Rows{std::to_string(c.rows)});
    EXPECT_EQ(count_logged(kScanConnectionFailed) - warnings, c.warned ? 1 : 0);
  }
  // A keep-going check that says no scans nothing.
  ASSERT_TRUE(store().connection.execute("DELETE FROM files"));
  background_scan({.lock = [&]() -> std::optional<common::PoisonGuard<store::Store>> {
                     return std::move(*shared_->lock());
                   },
                   .path = db_path()},
                  roots, std::nullopt, [] { return false; });
  EXPECT_EQ(rows("SELECT count(*) FROM files"), Rows{"0"});
}

TEST(WatchEventTest, NotificationsBecomeChanges) {
  using platform::FileEvent;
  using platform::FileEventKind;
  using platform::FileModification;
  struct Case {
    const char* name;
    platform::FileNotification notification;
    std::vector<std::string> changes;
  };
  // A rename with both names uses the first two paths and ignores a third. With a single path, or
  // only one side of the rename known, it becomes a plain change of that path. An error names no
  // path, so each watched folder gets a rescan.
  const std::vector<Case> cases = {
      {"created", FileEvent{FileEventKind::Created, FileModification::None, {"/r/a", "/r/b"}},
       {"changed /r/a", "changed /r/b"}},
      {"written", FileEvent{FileEventKind::Modified, FileModification::Data, {"/r/a"}}, {"changed /r/a"}},
      {"renamed with both names", FileEvent{FileEventKind::Modified, FileModification::RenameBoth, {"/r/a", "/r/b", "/r/c"}},
       {"moved /r/a -> /r/b"}},
      {"renamed with both names but one path", FileEvent{FileEventKind::Modified, FileModification::RenameBoth, {"/r/a"}},
       {"changed /r/a"}},
      {"old name only", FileEvent{FileEventKind::Modified, FileModification::RenameFrom, {"/r/a"}}, {"changed /r/a"}},
      {"new name only", FileEvent{FileEventKind::Modified, FileModification::RenameTo, {"/r/b"}}, {"changed /r/b"}},
      {"removed", FileEvent{FileEventKind::Removed, FileModification::None, {"/r/a"}}, {"removed /r/a"}},
      {"lost certainty", platform::FileNotificationError{"overflow"}, {"rescan /r", "rescan /s"}},
  };
  const std::vector<std::filesystem::path> folders = {"/r", "/s"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sender, receiver] = common::unbounded_channel<FileChange>();
    on_watch_event(folders, sender, c.notification);
    std::vector<std::string> changes;
    while (true) {
      // The deadline has already passed when it is given, so this takes what is queued and does
      // not block once the channel is empty.
      auto change = receiver.recv_until(std::chrono::steady_clock::now());
      if (change.status != common::RecvStatus::Value) break;
      changes.push_back(std::visit(
          [](const auto& one) -> std::string {
            using T = std::decay_t<decltype(one)>;
            if constexpr (std::is_same_v<T, FileMoved>) return "moved " + one.from.string() + " -> " + one.to.string();
            if constexpr (std::is_same_v<T, FileChanged>) return "changed " + one.path.string();
            if constexpr (std::is_same_v<T, FileRemoved>) return "removed " + one.path.string();
            if constexpr (std::is_same_v<T, RescanRoot>) return "rescan " + one.path.string();
          },
          *change.value));
    }
    EXPECT_EQ(changes, c.changes);
  }
}

TEST_F(ReconcilerTest, StopEndsAnIdleLoop) {
  // Cleared before the start, so the loop never has a signed-in moment in which to scan.
  signed_in_ = false;
  start();
  ASSERT_TRUE(wait_for([&] { return idle_checks_ >= 1; }));
  // That this returns is the main check: stop() joins the thread, so a loop deaf to the message
  // while idle would hang here.
  stop();
  EXPECT_FALSE(thread_.joinable());
  EXPECT_EQ(count_logged(kReconcilerScanComplete), 0);
}

}  // namespace
}  // namespace tarvo::file_watch
