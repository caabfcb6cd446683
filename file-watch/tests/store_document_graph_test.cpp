// The reconciler's scans keep the document graph in the store: each scan is
// a run, every file under the root is synced with it, and a complete scan
// drops the folders it no longer found.

#include "file-watch/store_document_graph.hpp"

#include "common/config_env.hpp"
#include "file-watch/reconciler.hpp"
#include "file-watch/tests/scan_fixture.hpp"
#include "store/tests/sql_probe.hpp"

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

// The graph every unchanged file's full sync leaves: the same store graph,
// asked nothing about which entries are current.
class SyncEveryFile final : public DocumentGraph {
 public:
  tl::expected<std::int64_t, store::StoreError> start_run(store::Store& store, std::int64_t root_id) override {
    return graph_.start_run(store, root_id);
  }
  tl::expected<void, store::StoreError> sync(store::Store& store, std::int64_t file_id,
                                             std::optional<std::int64_t> run_id) override {
    return graph_.sync(store, file_id, run_id);
  }
  tl::expected<void, store::StoreError> record_coverage(store::Store& store, std::int64_t run_id,
                                                        std::string_view path, std::string_view status,
                                                        std::string_view detail) override {
    return graph_.record_coverage(store, run_id, path, status, detail);
  }
  tl::expected<void, store::StoreError> finish_run(store::Store& store, std::int64_t run_id,
                                                   std::uint32_t considered, std::uint32_t indexed,
                                                   std::uint32_t errors, bool complete) override {
    return graph_.finish_run(store, run_id, considered, indexed, errors, complete);
  }

 private:
  StoreDocumentGraph graph_;
};

// Everything of the graph but row ids and times.
Rows graph_dump(store::Store& store) {
  Rows dump = store::probe::rows(
      store.connection,
      "SELECT entity_key || '|' || coalesce(workspace_id, '-') || '|' || coalesce(file_id, '-') || '|' || kind || '|' "
      "|| name || '|' || summary || '|' || properties_json || '|' || coalesce(content_hash, '-') || '|' || "
      "coalesce(generation, '-') FROM document_nodes ORDER BY entity_key");
  for (auto& edge : store::probe::rows(
           store.connection,
           "SELECT s.entity_key || ' -> ' || t.entity_key || '|' || e.kind || '|' || e.weight || '|' || "
           "e.evidence_json || '|' || coalesce(e.generation, '-') FROM document_edges e "
           "JOIN document_nodes s ON s.id = e.source_id JOIN document_nodes t ON t.id = e.target_id "
           "ORDER BY 1")) {
    dump.push_back(std::move(edge));
  }
  return dump;
}

// A rescan that syncs only the unchanged files whose entries are stale
// leaves the graph that syncing every one of them leaves: after metadata
// written behind the graph's back (case variants of one label among them),
// a changed body, a removed folder, and with nothing changed at all.
TEST_F(StoreDocumentGraphTest, RescanLeavesTheGraphThatSyncingEveryFileLeaves) {
  auto opened = store::open_store_at(dir_ / "db" / "every.db");
  ASSERT_TRUE(opened) << opened.error().message();
  store::Store every = std::move(*opened);
  ASSERT_TRUE(store::migrate_store(every));
  auto workspace = store::repo_create_workspace(every, "Research");
  ASSERT_TRUE(workspace);
  auto root = store::repo_add_root(every, workspace->id, root_path());
  ASSERT_TRUE(root);
  ASSERT_EQ(root->id, root_.id);

  for (int i = 0; i < 30; ++i) write(fmt::format("f{}/g{}/n{}.txt", i % 3, i % 5, i), fmt::format("note {}", i));
  write("docs/x.txt", "notes");
  StoreDocumentGraph marking;
  SyncEveryFile syncing;
  const auto scan_both = [&] {
    const ScanStats marked = scan_root(store(), root_, {.max_depth = std::nullopt, .keep_going = [] { return true; }, .graph = &marking});
    const ScanStats synced = scan_root(every, root_, {.max_depth = std::nullopt, .keep_going = [] { return true; }, .graph = &syncing});
    EXPECT_EQ(marked, synced);
    EXPECT_EQ(graph_dump(store()), graph_dump(every));
  };
  scan_both();

  const char* labels[][3] = {{"report", "Budget", R"(["Q1","plans"])"},
                             {"Report", "budget", R"(["q1"])"},
                             {"memo", "travel", R"(["Plans","Q1","extra"])"}};
  for (store::Store* target : {&store(), &every}) {
    for (int i = 0; i < 12; ++i) {
      const auto* label = labels[i % 3];
      ASSERT_TRUE(target->connection.execute(
          "INSERT INTO file_doc_metadata(file_id, model, body_hash, doc_type, description, topic_cluster, language, "
          "is_in_project, keywords_json, raw_json, created_at) VALUES (?1, 'm', 'h', ?2, ?3, ?4, 'en', 0, ?5, '{}', 0)",
          static_cast<std::int64_t>(i * 2 + 1), label[0], i % 4 == 0 ? "" : fmt::format("about {}", i), label[1],
          label[2]));
    }
  }
  scan_both();

  write("f1/g1/n1.txt", "a longer body than before");
  fs::remove_all(root_path() / "docs");
  scan_both();
  scan_both();
  EXPECT_EQ(folders().size(), 18u);
}

}  // namespace
}  // namespace tarvo::file_watch
