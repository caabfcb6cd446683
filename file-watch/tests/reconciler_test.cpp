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

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = kDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);  // polling interval of the deadline wait
  }
  return true;
}

class ReconcilerTest : public ScanStoreTest {
 protected:
  void SetUp() override {
    ScanStoreTest::SetUp();
    log_->sinks().push_back(lines_);
    auto shared = store::repo_open_connection(db_path(), false);
    ASSERT_TRUE(shared) << shared.error().message();
    shared_ = std::make_shared<common::PoisonMutex<store::Store>>(std::move(*shared));
  }

  void TearDown() override {
    stop();
    auto& sinks = log_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), lines_), sinks.end());
    ScanStoreTest::TearDown();
  }

  void start() {
    auto [stop, receiver] = common::unbounded_channel<std::monostate>();
    stop_.emplace(std::move(stop));
    ReconcilerStore store{
        .lock = [shared = shared_]() -> std::optional<common::PoisonGuard<store::Store>> {
          auto guard = shared->lock();
          if (!guard) return std::nullopt;
          return std::move(*guard);
        },
        .path = db_path(),
    };
    auto keep_going = [this] {
      const bool going = signed_in_.load();
      if (!going) ++idle_checks_;
      return going;
    };
    auto make_watcher = [this](const std::vector<std::filesystem::path>& folders, ChangeSender sender) {
      auto watcher = create_watcher(folders, std::move(sender));
      std::lock_guard lock(watcher_mutex_);
      watcher_ = watcher ? watcher->get() : nullptr;
      return watcher;
    };
    thread_ = std::jthread([store = std::move(store), receiver = std::move(receiver), keep_going,
                            make_watcher]() mutable {
      run_reconciler(std::move(store), ReconcilerConfig{}, std::move(receiver), keep_going, make_watcher);
    });
  }

  void stop() {
    if (stop_) stop_->send({});
    if (thread_.joinable()) thread_.join();
    stop_.reset();
  }

  int count_logged(std::string_view message) {
    int count = 0;
    for (const auto& line : lines_->last_formatted()) count += line.find(message) != std::string::npos ? 1 : 0;
    return count;
  }

  bool has_row(const std::string& name) {
    const auto path = (root_path() / name).string();
    for (const auto& row : rows("SELECT path FROM files")) {
      if (row == path) return true;
    }
    return false;
  }

  std::shared_ptr<common::PoisonMutex<store::Store>> shared_;
  std::optional<common::Sender<std::monostate>> stop_;
  std::jthread thread_;
  std::atomic<bool> signed_in_{true};
  std::atomic<int> idle_checks_{0};
  std::mutex watcher_mutex_;
  platform::FileWatcher* watcher_ = nullptr;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> lines_ =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
};

TEST_F(ReconcilerTest, KeepsTheIndexCurrentWhileSignedIn) {
  write("a.md", "alpha");
  write("docs/b.md", "beta");
  write("docs/c.txt", "gamma");
  start();

  // The first pass indexes the root it has never seen.
  ASSERT_TRUE(wait_for([&] { return count_logged(kReconcilerScanComplete) >= 1; }));
  EXPECT_EQ(rows("SELECT count(*) FROM files"), Rows{"3"});
  EXPECT_EQ(count_logged("indexed=3"), 1);
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(watcher_mutex_);
    return watcher_ != nullptr;
  }));

  // An edit reaches the index through the watcher.
  write("new.md", "fresh");
  EXPECT_TRUE(wait_for([&] { return has_row("new.md"); }));
  ASSERT_TRUE(wait_for([&] { return count_logged("indexed=1 unchanged=3") == 1; }));

  // Lost certainty: the log, then a rescan of the root that finds nothing new.
  {
    std::lock_guard lock(watcher_mutex_);
    watcher_->inject_overflow();
  }
  EXPECT_TRUE(wait_for([&] { return count_logged(kWatcherLostCertainty) == 1; }));
  EXPECT_TRUE(wait_for([&] { return count_logged("indexed=0 unchanged=4") == 1; }));

  // Signed out: nothing is watched or scanned, however long it runs.
  signed_in_ = false;
  ASSERT_TRUE(wait_for([&] { return idle_checks_ >= 2; }));
  const int scans_before_idle = count_logged(kReconcilerScanComplete);
  write("idle.md", "ignored");
  write("a.md", "alpha, changed");
  // About two seconds of idle passes: well past the quiet period.
  ASSERT_TRUE(wait_for([&] { return idle_checks_ >= 22; }));
  EXPECT_FALSE(has_row("idle.md"));
  EXPECT_EQ(rows("SELECT size FROM files WHERE path='" + (root_path() / "a.md").string() + "'"), Rows{"5"});
  EXPECT_EQ(count_logged(kReconcilerScanComplete), scans_before_idle);

  // Signed in again: a full reconciliation at once.
  signed_in_ = true;
  EXPECT_TRUE(wait_for([&] { return has_row("idle.md"); }));
  EXPECT_TRUE(wait_for([&] {
    return rows("SELECT size FROM files WHERE path='" + (root_path() / "a.md").string() + "'") == Rows{"14"};
  }));
}

TEST_F(ReconcilerTest, StopEndsAnIdleLoop) {
  signed_in_ = false;
  start();
  ASSERT_TRUE(wait_for([&] { return idle_checks_ >= 1; }));
  stop();
  EXPECT_FALSE(thread_.joinable());
  EXPECT_EQ(count_logged(kReconcilerScanComplete), 0);
}

}  // namespace
}  // namespace tarvo::file_watch
