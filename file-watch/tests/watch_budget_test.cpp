// One root whose tree needs more folder watches than the system allows this
// user: only that root is left to the periodic reconciliation, with a notice
// in its status, while the other roots are still watched live. The limit is
// lowered in a user namespace of the test's own (the kernel keeps a watch
// limit per user namespace), so the machine's own setting is untouched.

#include "file-watch/live_watch_status.hpp"
#include "file-watch/reconciler.hpp"
#include "file-watch/tests/scan_fixture.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scoped_env.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace tarvo::file_watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChildDb = "TARVO_TEST_WATCH_BUDGET_DB";
constexpr const char* kChildReport = "TARVO_TEST_WATCH_BUDGET_REPORT";
// Watches this user may hold in the test's namespace: the large root has
// more folders than that, each small root a handful.
constexpr int kWatchLimit = 40;
constexpr int kLargeRootFolders = 120;

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);  // polling interval of the deadline wait
  }
  return true;
}

class WatchBudgetTest : public ScanStoreTest {};

TEST_F(WatchBudgetTest, ARootTooLargeToWatchLeavesTheOthersWatchedLive) {
  for (int i = 0; i < kLargeRootFolders; ++i) fs::create_directories(dir_ / "big" / fmt::format("f{:03}", i));
  fs::create_directories(dir_ / "c" / "sub");
  write("a.md", "alpha");
  auto workspace = store::repo_create_workspace(store(), "Other");
  ASSERT_TRUE(workspace) << workspace.error().message();
  const auto big = store::repo_add_root(store(), workspace->id, dir_ / "big");
  const auto small = store::repo_add_root(store(), workspace->id, dir_ / "c");
  ASSERT_TRUE(big && small);
  close();

  const fs::path report_path = dir_ / "report.json";
  tarvo::testing::ScopedEnv db(kChildDb, db_path().native());
  tarvo::testing::ScopedEnv out(kChildReport, report_path.native());
  // The leak checker traces the process, which the namespace's root may not.
  const char* options = std::getenv("ASAN_OPTIONS");
  tarvo::testing::ScopedEnv checker("ASAN_OPTIONS",
                                    std::string(options ? options : "") + (options ? ":" : "") + "detect_leaks=0");
  const fs::path program = fs::read_symlink("/proc/self/exe");
  tarvo::testing::ChildProcess child({"/usr/bin/unshare", "--user", "--map-root-user", "--", program.native(),
                                      "--gtest_filter=WatchBudgetChild.Run"});
  ASSERT_TRUE(child.started());
  child.close_input();
  const auto status = child.wait();
  ASSERT_TRUE(status && tarvo::testing::exited_cleanly(*status));
  std::ifstream in(report_path);
  const auto report = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(report.is_object()) << "the child wrote no report";
  if (report.contains("skipped")) GTEST_SKIP() << report["skipped"].get<std::string>();

  EXPECT_EQ(report.value("large_root_left_out", 0), 1) << report;
  // The change in each watched root reached the index within 2 s, long
  // before the periodic reconciliation's 5 minutes.
  for (const char* root : {"r", "c"}) {
    ASSERT_TRUE(report.contains(root)) << report;
    EXPECT_LE(report[root].get<double>(), 2.0) << root << ": " << report;
  }
  open();
  const auto notice = recorded_live_watch_notice(store().connection, big->id);
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("fs.inotify.max_user_watches"), std::string::npos) << *notice;
  EXPECT_FALSE(recorded_live_watch_notice(store().connection, small->id));
  EXPECT_FALSE(recorded_live_watch_notice(store().connection, root_.id));
}

// Runs only inside the child above, in its user namespace.
TEST(WatchBudgetChild, Run) {
  const char* db = std::getenv(kChildDb);
  if (!db) GTEST_SKIP() << "runs as the child of WatchBudgetTest";
  nlohmann::json report = nlohmann::json::object();
  const auto write_report = [&] { std::ofstream(std::getenv(kChildReport)) << report.dump(); };
  {
    std::ofstream limit("/proc/sys/user/max_inotify_watches");
    limit << kWatchLimit;
    limit.flush();
    if (!limit) {
      report["skipped"] = "the watch limit of a private user namespace cannot be set here";
      return write_report();
    }
  }
  auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
  file_watch_log()->sinks().push_back(lines);
  const auto logged = [&](std::string_view text) {
    int count = 0;
    for (const auto& line : lines->last_formatted()) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  };
  auto shared = store::repo_open_connection(db, false);
  ASSERT_TRUE(shared) << shared.error().message();
  auto lock = std::make_shared<common::PoisonMutex<store::Store>>(std::move(*shared));
  std::vector<store::Root> roots;
  {
    auto guard = lock->lock();
    ASSERT_TRUE(guard);
    auto listed = store::repo_list_all_roots(**guard);
    ASSERT_TRUE(listed);
    roots = *listed;
  }
  ReconcilerStore store{.lock = [lock]() -> std::optional<common::PoisonGuard<store::Store>> {
                          auto guard = lock->lock();
                          if (!guard) return std::nullopt;
                          return std::move(*guard);
                        },
                        .path = db};
  // Short debouncing, so that a watched change reaches the index quickly.
  ReconcilerConfig config;
  config.quiet_period = 100ms;
  config.max_pending_age = 500ms;
  auto [stop, receiver] = common::unbounded_channel<std::monostate>();
  std::jthread reconciler([store = std::move(store), receiver = std::move(receiver), config]() mutable {
    run_reconciler(std::move(store), config, std::move(receiver), [] { return true; });
  });
  const bool settled = wait_for([&] { return logged(kReconcilerScanComplete) >= 3; }, 60s);
  report["large_root_left_out"] = logged(kFolderWatchUnavailable);
  const auto has_row = [&](const fs::path& path) {
    auto guard = lock->lock();
    if (!guard) return false;
    const std::string sql = "SELECT count(*) FROM files WHERE path = '" + path.string() + "'";
    return store::probe::rows((**guard).connection, sql) == std::vector<std::string>{"1"};
  };
  for (const auto& root : roots) {
    const std::string name = root.path.filename().native();
    if (!settled || name == "big") continue;
    const fs::path fresh = root.path / "fresh.md";
    const auto start = std::chrono::steady_clock::now();
    std::ofstream(fresh) << "written while watched";
    if (wait_for([&] { return has_row(fresh); }, 30s)) {
      report[name] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  stop.send({});
  reconciler.join();
  write_report();
}

}  // namespace
}  // namespace tarvo::file_watch
