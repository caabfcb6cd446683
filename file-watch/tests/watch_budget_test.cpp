// One root whose tree needs more folder watches than the system allows this
// user, at start or by growing while watched: only that root is left to the
// periodic reconciliation, with a notice in its status, while the other roots
// are still watched live. The limit is lowered in a user namespace of the
// test's own (the kernel keeps a watch limit per user namespace), so the
// machine's own setting is untouched.

#include "file-watch/live_watch_status.hpp"
#include "file-watch/reconciler.hpp"
#include "file-watch/tests/scan_fixture.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scoped_env.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

namespace tarvo::file_watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChildDb = "TARVO_TEST_WATCH_BUDGET_DB";
constexpr const char* kChildReport = "TARVO_TEST_WATCH_BUDGET_REPORT";
// "start": the large root is too large from the start; "grow": it grows past
// the limit while watched, then shrinks back before the watchers are remade.
constexpr const char* kChildScenario = "TARVO_TEST_WATCH_BUDGET_SCENARIO";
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

class WatchBudgetTest : public ScanStoreTest {
 protected:
  // Beside the fixture's root: "big" (its folders made by the test) and "c",
  // in a second workspace; the store is closed for the child.
  void add_roots() {
    fs::create_directories(dir_ / "c" / "sub");
    write("a.md", "alpha");
    auto workspace = store::repo_create_workspace(store(), "Other");
    ASSERT_TRUE(workspace) << workspace.error().message();
    const auto big = store::repo_add_root(store(), workspace->id, dir_ / "big");
    const auto small = store::repo_add_root(store(), workspace->id, dir_ / "c");
    ASSERT_TRUE(big && small);
    roots_ = {*big, *small};
    close();
  }

  // Runs the child in a user namespace of its own; its report, or nothing
  // when the test is skipped there.
  std::optional<nlohmann::json> run_child(const char* scenario) {
    const fs::path report_path = dir_ / "report.json";
    tarvo::testing::ScopedEnv db(kChildDb, db_path().native());
    tarvo::testing::ScopedEnv out(kChildReport, report_path.native());
    tarvo::testing::ScopedEnv mode(kChildScenario, scenario);
    // The leak checker traces the process, which the namespace's root may not.
    const char* options = std::getenv("ASAN_OPTIONS");
    tarvo::testing::ScopedEnv checker("ASAN_OPTIONS",
                                      std::string(options ? options : "") + (options ? ":" : "") + "detect_leaks=0");
    const fs::path program = fs::read_symlink("/proc/self/exe");
    tarvo::testing::ChildProcess child({"/usr/bin/unshare", "--user", "--map-root-user", "--", program.native(),
                                        "--gtest_filter=WatchBudgetChild.Run"});
    EXPECT_TRUE(child.started());
    if (!child.started()) return nlohmann::json::object();
    child.close_input();
    const auto status = child.wait();
    EXPECT_TRUE(status && tarvo::testing::exited_cleanly(*status));
    std::ifstream in(report_path);
    auto report = nlohmann::json::parse(in, nullptr, false);
    EXPECT_TRUE(report.is_object()) << "the child wrote no report";
    if (report.contains("skipped")) return std::nullopt;
    return report;
  }

  std::pair<store::Root, store::Root> roots_;
};

TEST_F(WatchBudgetTest, ARootTooLargeToWatchLeavesTheOthersWatchedLive) {
  for (int i = 0; i < kLargeRootFolders; ++i) fs::create_directories(dir_ / "big" / fmt::format("f{:03}", i));
  ASSERT_NO_FATAL_FAILURE(add_roots());
  const auto& [big, small] = roots_;

  const auto report = run_child("start");
  if (!report) GTEST_SKIP() << "the watch limit of a private user namespace cannot be set here";
  EXPECT_EQ(report->value("large_root_left_out", 0), 1) << *report;
  // The change in each watched root reached the index within 2 s, long
  // before the periodic reconciliation's 5 minutes.
  for (const char* root : {"r", "c"}) {
    ASSERT_TRUE(report->contains(root)) << *report;
    EXPECT_LE((*report)[root].get<double>(), 2.0) << root << ": " << *report;
  }
  open();
  const auto notice = recorded_live_watch_notice(store().connection, big.id);
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("fs.inotify.max_user_watches"), std::string::npos) << *notice;
  EXPECT_FALSE(recorded_live_watch_notice(store().connection, small.id));
  EXPECT_FALSE(recorded_live_watch_notice(store().connection, root_.id));
}

// The same root growing past the limit while watched: it is noted as left to
// the periodic scan (the workspace view's "watch_limit"), the others stay
// live, and once it fits again it is watched live when the watchers are
// remade for a new folder list.
TEST_F(WatchBudgetTest, ARootThatOutgrowsTheLimitWhileWatchedIsLeftToThePeriodicScan) {
  fs::create_directories(dir_ / "big" / "seed");
  ASSERT_NO_FATAL_FAILURE(add_roots());
  const auto& [big, small] = roots_;

  const auto report = run_child("grow");
  if (!report) GTEST_SKIP() << "the watch limit of a private user namespace cannot be set here";
  EXPECT_EQ(report->value("reason_after_growing", ""), "watch_limit") << *report;
  EXPECT_EQ(report->value("notice_after_growing", ""), live_watch_off_notice("(os error 28)")) << *report;
  EXPECT_EQ(report->value("others_left_out", -1), 0) << *report;
  for (const char* root : {"r", "c"}) {
    ASSERT_TRUE(report->contains(root)) << *report;
    EXPECT_LE((*report)[root].get<double>(), 2.0) << root << ": " << *report;
  }
  EXPECT_TRUE(report->value("live_again", false)) << *report;
  ASSERT_TRUE(report->contains("big_after_remade")) << *report;
  EXPECT_LE((*report)["big_after_remade"].get<double>(), 2.0) << *report;
  open();
  EXPECT_FALSE(recorded_live_watch_notice(store().connection, big.id));
  EXPECT_FALSE(recorded_live_watch_notice(store().connection, small.id));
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
  const std::string scenario = std::getenv(kChildScenario) ? std::getenv(kChildScenario) : "start";
  // Short debouncing, so that a watched change reaches the index quickly;
  // roots read often, so that a new one is seen at once.
  ReconcilerConfig config;
  config.quiet_period = 100ms;
  config.max_pending_age = 500ms;
  if (scenario == "grow") config.roots_interval = 200ms;
  auto [stop, receiver] = common::unbounded_channel<std::monostate>();
  std::jthread reconciler([store = std::move(store), receiver = std::move(receiver), config]() mutable {
    run_reconciler(std::move(store), config, std::move(receiver), [] { return true; });
  });
  bool settled = wait_for([&] { return logged(kReconcilerScanComplete) >= 3; }, 60s);
  report["large_root_left_out"] = logged(kFolderWatchUnavailable);
  const auto has_row = [&](const fs::path& path) {
    auto guard = lock->lock();
    if (!guard) return false;
    const std::string sql = "SELECT count(*) FROM files WHERE path = '" + path.string() + "'";
    return store::probe::rows((**guard).connection, sql) == std::vector<std::string>{"1"};
  };
  // Seconds until a file written now in `folder` is in the index, if it is
  // within 30 s.
  const auto indexed_after = [&](const fs::path& folder) -> std::optional<double> {
    const fs::path fresh = folder / "fresh.md";
    const auto start = std::chrono::steady_clock::now();
    std::ofstream(fresh) << "written while watched";
    if (!wait_for([&] { return has_row(fresh); }, 30s)) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const auto find_root = [&](std::string_view name) {
    return *std::find_if(roots.begin(), roots.end(), [&](const store::Root& r) { return r.path.filename() == name; });
  };
  const auto notice_of = [&](const store::Root& root) {
    auto guard = lock->lock();
    return guard ? recorded_live_watch_notice((**guard).connection, root.id) : std::nullopt;
  };
  if (scenario == "grow" && settled) {
    // The large root grows past the limit while watched.
    const store::Root big = find_root("big");
    for (int i = 0; i < kLargeRootFolders; ++i) fs::create_directories(big.path / fmt::format("g{:03}", i));
    settled = wait_for([&] { return notice_of(big).has_value(); }, 30s);
    if (settled) {
      auto guard = lock->lock();
      const auto reason = guard ? live_watch_off_reason((**guard).connection, big.id) : std::nullopt;
      report["reason_after_growing"] = reason ? std::string(*reason) : std::string();
      report["notice_after_growing"] = recorded_live_watch_notice((**guard).connection, big.id).value_or("");
      int others = 0;
      for (const auto& root : roots) others += root.id != big.id && recorded_live_watch_notice((**guard).connection, root.id) ? 1 : 0;
      report["others_left_out"] = others;
    }
  }
  for (const auto& root : roots) {
    const std::string name = root.path.filename().native();
    if (!settled || name == "big") continue;
    if (const auto seconds = indexed_after(root.path)) report[name] = *seconds;
  }
  if (scenario == "grow" && settled) {
    // It shrinks back; a new root remakes the watchers, and it is live again.
    const store::Root big = find_root("big");
    for (int i = 0; i < kLargeRootFolders; ++i) fs::remove_all(big.path / fmt::format("g{:03}", i));
    fs::create_directories(big.path.parent_path() / "d");
    {
      auto guard = lock->lock();
      ASSERT_TRUE(guard);
      auto workspace = store::repo_create_workspace(**guard, "Third");
      ASSERT_TRUE(workspace);
      ASSERT_TRUE(store::repo_add_root(**guard, workspace->id, big.path.parent_path() / "d"));
    }
    report["live_again"] = wait_for([&] { return !notice_of(big).has_value(); }, 30s);
    if (const auto seconds = indexed_after(big.path / "seed")) report["big_after_remade"] = *seconds;
  }
  stop.send({});
  reconciler.join();
  write_report();
}

}  // namespace
}  // namespace tarvo::file_watch
