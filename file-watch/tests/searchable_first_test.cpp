// A scan makes its files findable by name and body before it writes their
// document graph: a search in between answers from the bodies, a kill in
// between loses nothing, and the next pass writes the graph that is missing.

#include "common/config_env.hpp"
#include "file-watch/reconciler.hpp"
#include "file-watch/store_document_graph.hpp"
#include "file-watch/tests/forwarded_store_graph.hpp"
#include "file-watch/tests/scan_fixture.hpp"
#include "search/fts/body_text.hpp"
#include "store/audit.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scoped_env.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::file_watch {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::string>;

constexpr const char* kStagedChildDb = "TARVO_TEST_SEARCHABLE_FIRST_DB";
constexpr const char* kStagedChildRoot = "TARVO_TEST_SEARCHABLE_FIRST_ROOT";
constexpr const char* kStagedChildRootId = "TARVO_TEST_SEARCHABLE_FIRST_ROOT_ID";
constexpr int kStagedFiles = 40;

// The store's graph as the program uses it, with `before_graph` called just
// before each batch of file syncs, with their ids, and `fail_graph` making
// them fail: the scan's graph stage begins at the first such call.
class WatchedGraph final : public ForwardedStoreGraph {
 public:
  std::function<void(std::span<const std::int64_t>)> before_graph;
  bool fail_graph = false;

  std::vector<std::pair<std::int64_t, store::StoreError>> sync_all(store::Store& store,
                                                                   std::span<const std::int64_t> file_ids,
                                                                   std::optional<std::int64_t> run_id) override {
    if (before_graph) before_graph(file_ids);
    if (!fail_graph) return graph_.sync_all(store, file_ids, run_id);
    std::vector<std::pair<std::int64_t, store::StoreError>> failed;
    for (const std::int64_t id : file_ids) failed.emplace_back(id, store::StoreError::other("the graph is broken"));
    return failed;
  }
  tl::expected<std::vector<std::int64_t>, store::StoreError> files_without_graph(store::Store& store,
                                                                                 std::int64_t root_id) override {
    return graph_.files_without_graph(store, root_id);
  }
};

class SearchableFirstTest : public ScanStoreTest {
 protected:
  void SetUp() override {
    common::ConfigEnv::instance().reset_for_tests({});
    ScanStoreTest::SetUp();
    // Files in folders, so the graph has folders to write as well.
    for (int i = 0; i < kStagedFiles; ++i) {
      write(fmt::format("folder{}/report{:02}.txt", i % 4, i), fmt::format("quarterly ledger{} text", i));
    }
  }
  void TearDown() override {
    ScanStoreTest::TearDown();
    common::ConfigEnv::instance().reset_for_tests({});
  }

  ScanStats scan_with(DocumentGraph& graph) {
    return scan_root(store(), root_, ScanOptions{.max_depth = std::nullopt, .graph = &graph});
  }

  // The next pass of the program over the root: the reconciler's scan.
  void reconcile() {
    const store::Root root{.id = root_.id, .workspace_id = 0, .path = root_.path};
    scan_roots(store(), {root}, std::nullopt, [] { return true; });
  }

  // What a window sees on a connection of its own: the paths a search finds.
  static Rows found(store::Store& reader, std::string_view query) {
    auto hits = search::search_files_fts(reader.connection, query, 100, std::nullopt);
    EXPECT_TRUE(hits) << hits.error().message();
    Rows paths;
    if (hits) {
      for (const auto& hit : *hits) paths.push_back(fs::path(hit.path).filename().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  // The root's counts as workspace_index_status reads them.
  store::RootStats stats(store::Store& reader) {
    auto all = store::repo_root_stats(reader, "Research");
    EXPECT_TRUE(all && all->size() == 1u);
    return all && !all->empty() ? all->front() : store::RootStats{};
  }

  std::string file_nodes() { return rows("SELECT count(*) FROM document_nodes WHERE kind='file'").front(); }
};

TEST_F(SearchableFirstTest, ASearchBeforeTheGraphFindsEveryFileByNameAndBody) {
  auto reader = store::repo_open_connection(db_path(), true);
  ASSERT_TRUE(reader) << reader.error().message();
  WatchedGraph graph;
  int batches = 0;
  graph.before_graph = [&](std::span<const std::int64_t> ids) {
    if (batches++ > 0) return;
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kStagedFiles));
    EXPECT_EQ(found(*reader, "report07").size(), 1u) << "by name";
    EXPECT_EQ(found(*reader, "ledger7"), Rows{"report07.txt"}) << "by body";
    EXPECT_EQ(found(*reader, "quarterly").size(), static_cast<std::size_t>(kStagedFiles));
    const store::RootStats before = stats(*reader);
    EXPECT_EQ(before.files, kStagedFiles);
    EXPECT_EQ(before.graph_files, 0) << "the graph follows the bodies";
  };
  const ScanStats stats_of_scan = scan_with(graph);
  EXPECT_EQ(batches, 1);
  EXPECT_EQ(stats_of_scan.indexed, static_cast<std::uint32_t>(kStagedFiles));
  EXPECT_EQ(stats_of_scan.errors, 0u);
  EXPECT_EQ(stats(*reader).graph_files, kStagedFiles);
  EXPECT_EQ(rows("SELECT status FROM document_graph_runs"), Rows{"complete"});
  EXPECT_EQ(rows("SELECT count(*) FROM document_nodes WHERE kind='folder'"), Rows{"4"});
}

// A graph batch that fails leaves the files it was for found as they were,
// and the run partial with nothing pruned; the next pass writes their graph.
TEST_F(SearchableFirstTest, AFailedGraphKeepsTheFilesAndTheNextPassWritesIt) {
  WatchedGraph graph;
  graph.fail_graph = true;
  const ScanStats failed = scan_with(graph);
  EXPECT_EQ(failed.indexed, static_cast<std::uint32_t>(kStagedFiles));
  EXPECT_EQ(failed.errors, static_cast<std::uint32_t>(kStagedFiles));
  EXPECT_TRUE(logged(kGraphSyncFailed));
  EXPECT_EQ(indexed_paths().size(), static_cast<std::size_t>(kStagedFiles));
  EXPECT_EQ(found(store(), "quarterly").size(), static_cast<std::size_t>(kStagedFiles));
  EXPECT_EQ(file_nodes(), "0") << "the failed batch is undone whole";
  EXPECT_EQ(rows("SELECT status FROM document_graph_runs"), Rows{"partial"});

  reconcile();
  EXPECT_EQ(file_nodes(), std::to_string(kStagedFiles));
  EXPECT_EQ(rows("SELECT status FROM document_graph_runs ORDER BY id"), (Rows{"partial", "complete"}));
}

TEST_F(SearchableFirstTest, AKillBetweenTheStagesLosesNothingAndTheNextPassCompletesTheGraph) {
  close();
  {
    tarvo::testing::ScopedEnv db(kStagedChildDb, db_path().native());
    tarvo::testing::ScopedEnv root(kStagedChildRoot, root_path().native());
    tarvo::testing::ScopedEnv id(kStagedChildRootId, std::to_string(root_.id));
    tarvo::testing::ChildProcess child(
        {fs::read_symlink("/proc/self/exe").native(), "--gtest_filter=SearchableFirstChild.KilledAtTheGraph"});
    ASSERT_TRUE(child.started());
    child.close_input();
    const auto status = child.wait();
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << "the child ended by itself: " << *status;
  }
  open();
  EXPECT_EQ(indexed_paths().size(), static_cast<std::size_t>(kStagedFiles)) << "every committed file stays";
  EXPECT_EQ(found(store(), "ledger12"), Rows{"report12.txt"});
  EXPECT_EQ(file_nodes(), "0");
  EXPECT_EQ(rows("SELECT status FROM document_graph_runs"), Rows{"running"}) << "a killed run is never finished";
  EXPECT_EQ(stats(store()).graph_files, 0);

  reconcile();
  EXPECT_EQ(stats(store()).graph_files, kStagedFiles);
  EXPECT_EQ(rows("SELECT count(*) FROM document_nodes WHERE kind='file' AND generation=2"),
            Rows{std::to_string(kStagedFiles)});
  EXPECT_EQ(rows("SELECT status FROM document_graph_runs ORDER BY id"), (Rows{"running", "complete"}));
  EXPECT_EQ(indexed_paths().size(), static_cast<std::size_t>(kStagedFiles));
  EXPECT_EQ(found(store(), "quarterly").size(), static_cast<std::size_t>(kStagedFiles));
}

// Runs only inside the child above: killed by itself once the graph stage
// begins, every write batch committed before it.
TEST(SearchableFirstChild, KilledAtTheGraph) {
  const char* db = std::getenv(kStagedChildDb);
  if (!db) GTEST_SKIP() << "runs as the child of SearchableFirstTest.AKillBetweenTheStages…";
  auto store = store::open_store_at(db);
  ASSERT_TRUE(store) << store.error().message();
  WatchedGraph graph;
  graph.before_graph = [](std::span<const std::int64_t>) { ::kill(::getpid(), SIGKILL); };
  scan_root(*store, {std::atoll(std::getenv(kStagedChildRootId)), std::getenv(kStagedChildRoot)},
            ScanOptions{.max_depth = std::nullopt, .graph = &graph});
  ADD_FAILURE() << "the scan ended without its graph stage";
}

}  // namespace
}  // namespace tarvo::file_watch
