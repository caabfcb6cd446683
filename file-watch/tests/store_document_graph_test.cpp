// The reconciler's scans keep the document graph in the store: each scan is
// a run, every file under the root is synced with it, and a complete scan
// drops the folders it no longer found.

#include "file-watch/store_document_graph.hpp"

#include "common/config_env.hpp"
#include "file-watch/reconciler.hpp"
#include "file-watch/tests/scan_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::file_watch {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::string>;

class StoreDocumentGraphTest : public ScanStoreTest {
 protected:
  void SetUp() override {
    common::ConfigEnv::instance().reset_for_tests({});
    ScanStoreTest::SetUp();
  }
  void TearDown() override {
    ScanStoreTest::TearDown();
    common::ConfigEnv::instance().reset_for_tests({});
  }

  void reconcile() {
    const store::Root root{.id = root_.id, .workspace_id = 0, .path = root_.path};
    scan_roots(store(), {root}, std::nullopt, [] { return true; });
  }

  Rows folders() {
    return rows(fmt::format("SELECT substr(entity_key, {}) || ' ' || generation FROM document_nodes "
                            "WHERE kind='folder' ORDER BY entity_key",
                            fmt::format("folder:{}:", root_.id).size() + 1));
  }
};

TEST_F(StoreDocumentGraphTest, EachScanIsARunAndACompleteOneDropsVanishedFolders) {
  write("a/b/report.txt", "quarterly");
  write("docs/x.txt", "notes");
  reconcile();
  EXPECT_EQ(rows("SELECT id || ' ' || status || ' ' || considered || ' ' || indexed || ' ' || errors "
                 "FROM document_graph_runs"),
            Rows{"1 complete 2 2 0"});
  EXPECT_EQ(folders(), (Rows{"a 1", "a/b 1", "docs 1"}));
  EXPECT_EQ(rows("SELECT count(*) FROM document_nodes WHERE kind='file' AND generation=1"), Rows{"2"});

  fs::remove_all(root_path() / "docs");
  reconcile();
  EXPECT_EQ(rows("SELECT id || ' ' || status FROM document_graph_runs ORDER BY id"),
            (Rows{"1 complete", "2 complete"}));
  // The unchanged file is synced with the new run, so its folders stay.
  EXPECT_EQ(folders(), (Rows{"a 2", "a/b 2"}));
  EXPECT_EQ(rows("SELECT count(*) FROM document_nodes WHERE kind='file'"), Rows{"1"});
}

TEST_F(StoreDocumentGraphTest, AFinishInsideAnOpenTransactionIsTheCallersToCommit) {
  StoreDocumentGraph graph;
  auto run = graph.start_run(store(), root_.id);
  ASSERT_TRUE(run) << run.error().message();
  ASSERT_TRUE(store().connection.execute("BEGIN IMMEDIATE"));
  ASSERT_TRUE(graph.finish_run(store(), *run, 1, 1, 0, true));
  ASSERT_TRUE(store().connection.execute("ROLLBACK"));
  EXPECT_EQ(rows("SELECT status FROM document_graph_runs"), Rows{"running"});

  ASSERT_TRUE(graph.finish_run(store(), *run, 1, 1, 0, false));
  EXPECT_FALSE(store().connection.in_transaction());
  EXPECT_EQ(rows("SELECT status FROM document_graph_runs"), Rows{"partial"});
}

}  // namespace
}  // namespace tarvo::file_watch
