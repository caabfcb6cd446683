// The reconciler's scans keep the document graph in the store: each scan is
// a run, every file under the root is synced with it, and a complete scan
// drops the folders it no longer found.

#include "file-watch/store_document_graph.hpp"
#include "file-watch/tests/forwarded_store_graph.hpp"

#include "common/config_env.hpp"
#include "file-watch/reconciler.hpp"
#include "file-watch/tests/scan_fixture.hpp"
#include "store/tests/sql_probe.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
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

// The store graph whole, counting the checks its readers make ahead of the
// writer; `after_check` runs on a reader's thread after each, with the ids
// it checked.
class CountedChecksAhead final : public ForwardedStoreGraph {
 public:
  std::function<void(std::span<const std::int64_t>)> after_check;
  mutable std::atomic<int> checks{0};

  bool checks_ahead() const override { return true; }
  tl::expected<memory::DocumentGraphMarks, store::StoreError> check_ahead(
      store::Store& reader, std::span<const std::int64_t> file_ids, std::optional<std::int64_t> run_id) const override {
    auto checked = graph_.check_ahead(reader, file_ids, run_id);
    ++checks;
    const std::lock_guard lock(mutex_);
    if (after_check) after_check(file_ids);
    return checked;
  }
  tl::expected<void, store::StoreError> write_marks_ahead(store::Store& store, const memory::DocumentGraphMarks& marks,
                                                          std::int64_t run_id) override {
    return graph_.write_marks_ahead(store, marks, run_id);
  }

 private:
  mutable std::mutex mutex_;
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
// A second store beside the fixture's, with the same workspace and root.
store::Store same_root_store(const fs::path& file, const fs::path& root_path, std::int64_t root_id) {
  auto opened = store::open_store_at(file);
  EXPECT_TRUE(opened) << opened.error().message();
  store::Store other = std::move(*opened);
  EXPECT_TRUE(store::migrate_store(other));
  auto workspace = store::repo_create_workspace(other, "Research");
  EXPECT_TRUE(workspace);
  auto root = store::repo_add_root(other, workspace->id, root_path);
  EXPECT_TRUE(root);
  EXPECT_EQ(root->id, root_id);
  return other;
}

// Classifier metadata written behind the graph's back for `count` files
// from id `first` on, `stride` ids apart, case variants of one label among
// them.
void write_metadata_behind(store::Store& target, int first, int count, int stride) {
  const char* labels[][3] = {{"report", "Budget", R"(["Q1","plans"])"},
                             {"Report", "budget", R"(["q1"])"},
                             {"memo", "travel", R"(["Plans","Q1","extra"])"}};
  for (int i = 0; i < count; ++i) {
    const auto* label = labels[i % 3];
    ASSERT_TRUE(target.connection.execute(
        "INSERT INTO file_doc_metadata(file_id, model, body_hash, doc_type, description, topic_cluster, language, "
        "is_in_project, keywords_json, raw_json, created_at) VALUES (?1, 'm', 'h', ?2, ?3, ?4, 'en', 0, ?5, '{}', 0)",
        static_cast<std::int64_t>(first + i * stride), label[0], i % 4 == 0 ? "" : fmt::format("about {}", i), label[1],
        label[2]));
  }
}

TEST_F(StoreDocumentGraphTest, RescanLeavesTheGraphThatSyncingEveryFileLeaves) {
  store::Store every = same_root_store(dir_ / "db" / "every.db", root_path(), root_.id);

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

  for (store::Store* target : {&store(), &every}) write_metadata_behind(*target, 1, 12, 2);
  scan_both();

  write("f1/g1/n1.txt", "a longer body than before");
  fs::remove_all(root_path() / "docs");
  scan_both();
  scan_both();
  EXPECT_EQ(folders().size(), 18u);
}

// Enough unchanged files for several batches, so readers check all but the
// first ahead of the writer: files whose entries went stale behind the
// graph's back in the batches read ahead (metadata with case variants of one
// label, bodies written over) are synced as the writer would find them
// itself, and the stored graph is the one syncing every file leaves.
TEST_F(StoreDocumentGraphTest, ARescanCheckedAheadLeavesTheGraphThatSyncingEveryFileLeaves) {
  store::Store every = same_root_store(dir_ / "db" / "every.db", root_path(), root_.id);
  constexpr int kFiles = 700;
  for (int i = 0; i < kFiles; ++i) {
    write(fmt::format("f{}/g{}/n{}.txt", i % 7, i % 11, i), fmt::format("note {}", i));
  }
  CountedChecksAhead marking;
  SyncEveryFile syncing;
  const auto scan_both = [&] {
    const ScanStats marked =
        scan_root(store(), root_, {.max_depth = std::nullopt, .keep_going = [] { return true; }, .graph = &marking});
    const ScanStats synced =
        scan_root(every, root_, {.max_depth = std::nullopt, .keep_going = [] { return true; }, .graph = &syncing});
    EXPECT_EQ(marked, synced);
    EXPECT_EQ(graph_dump(store()), graph_dump(every));
  };
  scan_both();
  scan_both();
  EXPECT_GT(marking.checks.load(), 0);

  for (store::Store* target : {&store(), &every}) {
    write_metadata_behind(*target, 290, 41, 10);
    ASSERT_TRUE(target->connection.execute("UPDATE files_ext SET body = 'written over ' || file_id WHERE file_id IN (300, 301, 650)"));
  }
  marking.checks = 0;
  scan_both();
  EXPECT_GT(marking.checks.load(), 0);
  EXPECT_EQ(rows("SELECT summary FROM document_nodes WHERE entity_key = 'file:650'"), Rows{"written over 650"});
  scan_both();
}

// A write of another connection while readers check ahead may change what
// they read: the writer sees it and checks for itself, so a file whose body
// changed after its check ahead still gets its sync.
TEST_F(StoreDocumentGraphTest, AnotherConnectionsWriteWhileCheckingAheadIsNotMissed) {
  store::Store every = same_root_store(dir_ / "db" / "every.db", root_path(), root_.id);
  constexpr int kFiles = 700;
  for (int i = 0; i < kFiles; ++i) write(fmt::format("f{}/n{}.txt", i % 5, i), fmt::format("note {}", i));
  CountedChecksAhead marking;
  SyncEveryFile syncing;
  const auto options = [](DocumentGraph& graph) {
    return ScanOptions{.max_depth = std::nullopt, .keep_going = [] { return true; }, .graph = &graph};
  };
  scan_root(store(), root_, options(marking));
  scan_root(every, root_, options(syncing));

  std::optional<std::int64_t> changed;
  marking.after_check = [&](std::span<const std::int64_t> ids) {
    if (changed || ids.empty()) return;
    changed = ids.front();
    auto other = store::repo_open_connection(db_path(), false);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->connection.execute("UPDATE files_ext SET body = 'written meanwhile' WHERE file_id = ?1", *changed));
  };
  scan_root(store(), root_, options(marking));
  ASSERT_TRUE(changed);
  ASSERT_TRUE(every.connection.execute("UPDATE files_ext SET body = 'written meanwhile' WHERE file_id = ?1", *changed));
  scan_root(every, root_, options(syncing));
  EXPECT_EQ(rows(fmt::format("SELECT summary FROM document_nodes WHERE entity_key = 'file:{}'", *changed)),
            Rows{"written meanwhile"});
  EXPECT_EQ(graph_dump(store()), graph_dump(every));
}

// The store as a first index of the same tree leaves it, whatever ids its
// rows got: the files' rows and bodies, and the graph with each file's
// entries keyed by its path.
Rows store_by_paths(store::Store& target) {
  const auto file_key = [](std::string_view node) {
    return fmt::format("(SELECT CASE WHEN n.file_id IS NULL THEN n.entity_key ELSE 'file:' || f.path END "
                       "FROM document_nodes n LEFT JOIN files f ON f.id = n.file_id WHERE n.id = {})",
                       node);
  };
  Rows dump = store::probe::rows(target.connection,
                                 "SELECT path || '|' || coalesce(ext, '-') || '|' || size || '|' || mtime || '|' || "
                                 "coalesce(fingerprint, '-') || '|' || coalesce(mime, '-') FROM files ORDER BY path");
  const std::vector<std::string> queries = {
      "SELECT f.path || '|' || x.body FROM files_ext x JOIN files f ON f.id = x.file_id ORDER BY 1",
      fmt::format("SELECT {} || '|' || coalesce(workspace_id, '-') || '|' || kind || '|' || name || '|' || summary "
                  "|| '|' || properties_json || '|' || coalesce(content_hash, '-') FROM document_nodes d ORDER BY 1",
                  file_key("d.id")),
      fmt::format("SELECT {} || ' -> ' || {} || '|' || kind || '|' || weight || '|' || evidence_json "
                  "FROM document_edges e ORDER BY 1",
                  file_key("e.source_id"), file_key("e.target_id")),
      // Every entry carries the last run, and the full-text index matches
      // its rows.
      "SELECT (SELECT count(*) FROM document_nodes WHERE generation IS NOT (SELECT max(id) FROM "
      "document_graph_runs)) || ' ' || (SELECT count(*) FROM document_edges WHERE generation IS NOT (SELECT max(id) "
      "FROM document_graph_runs)) || ' ' || (SELECT count(*) FROM files_fts WHERE files_fts MATCH 'note')"};
  for (const std::string& query : queries) {
    for (auto& row : store::probe::rows(target.connection, query)) dump.push_back(std::move(row));
  }
  EXPECT_TRUE(target.connection.execute("INSERT INTO files_fts(files_fts) VALUES ('integrity-check')"));
  EXPECT_TRUE(target.connection.execute("INSERT INTO document_nodes_fts(document_nodes_fts) VALUES ('integrity-check')"));
  return dump;
}

// Each rescan, with enough unchanged files for readers to check ahead of the
// writer, leaves the store that a first index of the tree as it then stands
// leaves: with nothing changed, with bodies changed, with files removed and
// moved and a folder gone, and after classifier metadata came and went (its
// facet nodes go with it).
TEST_F(StoreDocumentGraphTest, ARescanLeavesTheStoreAFirstIndexOfTheSameTreeLeaves) {
  constexpr int kFiles = 700;
  for (int i = 0; i < kFiles; ++i) {
    write(fmt::format("f{}/g{}/n{}.txt", i % 7, i % 11, i), fmt::format("note {} {}", i, std::string(i % 600, 'x')));
  }
  StoreDocumentGraph graph;
  const ScanOptions options{.max_depth = std::nullopt, .keep_going = [] { return true; }, .graph = &graph};
  scan_root(store(), root_, options);

  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const auto append = [&](int from, int stride) {
    for (int i = from; i < kFiles; i += stride) {
      std::ofstream(root_path() / fmt::format("f{}/g{}/n{}.txt", i % 7, i % 11, i), std::ios::app) << " more";
    }
  };
  const std::vector<Step> steps = {
      {"nothing changed", [] {}},
      {"bodies changed", [&] { append(3, 70); }},
      {"files removed and moved, a folder gone",
       [&] {
         fs::remove(root_path() / "f1/g1/n1.txt");
         fs::rename(root_path() / "f2/g2/n2.txt", root_path() / "f3/g4/moved.txt");
         fs::remove_all(root_path() / "f0/g0");
       }},
      {"metadata written",
       [&] {
         for (const std::string& id : rows("SELECT id FROM files ORDER BY id LIMIT 30 OFFSET 20")) {
           write_metadata_behind(store(), std::stoi(id), 1, 1);
         }
       }},
      {"metadata gone", [&] { ASSERT_TRUE(store().connection.execute("DELETE FROM file_doc_metadata")); }},
  };
  int first_index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const ScanStats rescanned = scan_root(store(), root_, options);
    EXPECT_EQ(rescanned.errors, 0u);
    EXPECT_FALSE(rescanned.cancelled);
    if (std::string_view(step.what) == "metadata written") {
      EXPECT_NE(rows("SELECT count(*) FROM document_nodes WHERE kind IN ('doc_type','topic','keyword')"), Rows{"0"});
      continue;
    }
    store::Store fresh = same_root_store(dir_ / "db" / fmt::format("first-{}.db", ++first_index), root_path(),
                                         root_.id);
    StoreDocumentGraph fresh_graph;
    scan_root(fresh, root_, {.max_depth = std::nullopt, .keep_going = [] { return true; }, .graph = &fresh_graph});
    EXPECT_EQ(store_by_paths(store()), store_by_paths(fresh));
  }
  EXPECT_EQ(rows("SELECT count(*) FROM document_nodes WHERE kind IN ('doc_type','topic','keyword')"), Rows{"0"});
  EXPECT_EQ(rows("SELECT count(*) FROM document_nodes WHERE entity_key LIKE 'folder:%:f0/g0%'"), Rows{"0"});
}

}  // namespace
}  // namespace tarvo::file_watch
