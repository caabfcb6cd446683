// One file's sync into the document graph: the folder chain from its path,
// a second sync that writes nothing new, facets that follow the metadata and
// are shared by a workspace, and the file's summary.

#include "memory/graph/graph_sync.hpp"

#include "common/json/json_writer.hpp"
#include "memory/tests/knowledge/knowledge_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::memory {
namespace {

using Rows = std::vector<std::string>;

constexpr std::string_view kRoot = "/home/u/Docs";

class GraphSyncTest : public testing::KnowledgeTest {
 protected:
  void SetUp() override {
    KnowledgeTest::SetUp();
    exec(fmt::format("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'Research', 0), (2, 'Other', 0);"
                     "INSERT INTO roots(id, workspace_id, path, added_at) VALUES (3, 1, '{0}', 0), (4, 2, '{0}', 0);"
                     "INSERT INTO document_graph_runs(id, started_at) VALUES (7, 0), (8, 0);",
                     kRoot));
  }

  void file(int id, std::string_view relative, int root = 3, std::string_view body = "") {
    auto added = db().execute(
        "INSERT INTO files(id, root_id, path, ext, size, mtime, fingerprint, mime, indexed_at) "
        "VALUES (?1, ?2, ?3, 'docx', 2048, 1700000000, 'fp', NULL, 0)",
        id, root, fmt::format("{}/{}", kRoot, relative));
    ASSERT_TRUE(added) << added.error().message();
    if (!body.empty()) {
      auto bodied = db().execute("INSERT INTO files_ext(file_id, body, path) VALUES (?1, ?2, '')", id, body);
      ASSERT_TRUE(bodied) << bodied.error().message();
    }
  }

  void metadata(int file_id, std::string_view doc_type, std::string_view topic, std::string_view keywords,
                std::string_view description = "A report") {
    auto stored = db().execute(
        "INSERT OR REPLACE INTO file_doc_metadata(file_id, model, body_hash, doc_type, description, topic_cluster, "
        "language, is_in_project, keywords_json, raw_json, created_at) "
        "VALUES (?1, 'm', 'bh', ?2, ?3, ?4, 'en', 0, ?5, '{}', 0)",
        file_id, doc_type, description, topic, keywords);
    ASSERT_TRUE(stored) << stored.error().message();
  }

  void sync(std::int64_t file_id, std::optional<std::int64_t> generation = std::nullopt) {
    auto synced = sync_document_graph(db(), file_id, generation);
    ASSERT_TRUE(synced) << synced.error().message();
  }

  // "source kind target" for every edge, by entity key.
  Rows edges(std::string_view kinds = "'CONTAINS','HAS_TYPE','ABOUT','TAGGED'") {
    return texts(fmt::format("SELECT s.entity_key||' '||e.kind||' '||t.entity_key FROM document_edges e "
                             "JOIN document_nodes s ON s.id=e.source_id JOIN document_nodes t ON t.id=e.target_id "
                             "WHERE e.kind IN ({}) ORDER BY e.id",
                             kinds));
  }
  Rows keys(std::string_view kind) {
    return texts(fmt::format("SELECT entity_key FROM document_nodes WHERE kind='{}' ORDER BY entity_key", kind));
  }
};

TEST_F(GraphSyncTest, ANestedFileWritesItsFolderChain) {
  file(10, "a/b/report.docx", 3, "Quarterly numbers");
  sync(10);

  EXPECT_EQ(texts("SELECT entity_key||'|'||kind||'|'||name||'|'||summary||'|'||properties_json||'|'||"
                  "coalesce(file_id,'-')||'|'||coalesce(content_hash,'-')||'|'||workspace_id "
                  "FROM document_nodes ORDER BY id"),
            (Rows{"workspace:1|workspace|Research||{}|-|-|1",
                  fmt::format("root:3|root|Docs|{0}|{{\"path\":\"{0}\"}}|-|-|1", kRoot),
                  R"(folder:3:a|folder|a||{"relative_path":"a","root_id":3}|-|-|1)",
                  R"(folder:3:a/b|folder|b||{"relative_path":"a/b","root_id":3}|-|-|1)",
                  fmt::format("file:10|file|report.docx|Quarterly numbers|"
                              "{{\"ext\":\"docx\",\"mime\":null,\"mtime\":1700000000,\"path\":\"{}/a/b/report.docx\","
                              "\"relative_path\":\"a/b/report.docx\",\"root_id\":3,\"size\":2048}}|10|fp|1",
                              kRoot)}));
  EXPECT_EQ(edges(), (Rows{"workspace:1 CONTAINS root:3", "root:3 CONTAINS folder:3:a",
                           "folder:3:a CONTAINS folder:3:a/b", "folder:3:a/b CONTAINS file:10"}));
  EXPECT_EQ(texts("SELECT printf('%.16g', weight)||' '||evidence_json FROM document_edges ORDER BY id"),
            (Rows{R"(1 {"source":"roots.workspace_id"})", R"(1 {"source":"filesystem_path"})",
                  R"(1 {"source":"filesystem_path"})", R"(1 {"source":"files.path"})"}));

  // A file directly in its root hangs from the root.
  file(11, "top.txt");
  sync(11);
  EXPECT_EQ(keys("folder"), (Rows{"folder:3:a", "folder:3:a/b"}));
  EXPECT_EQ(edges().back(), "root:3 CONTAINS file:11");

  // The same folder as a root of another workspace has its own chain.
  file(20, "a/b/report.docx", 4);
  sync(20);
  EXPECT_EQ(keys("folder"), (Rows{"folder:3:a", "folder:3:a/b", "folder:4:a", "folder:4:a/b"}));
  EXPECT_EQ(keys("root"), (Rows{"root:3", "root:4"}));
}

TEST_F(GraphSyncTest, ASecondSyncOfAnUnchangedFileWritesNothingButItsFacetEdges) {
  file(10, "a/b/report.docx", 3, "body");
  metadata(10, "report", "finance", R"(["q3"])");
  sync(10, 7);
  // Times far in the past show whether anything is written again.
  exec("UPDATE document_nodes SET updated_at=1; UPDATE document_edges SET created_at=1;");
  const std::string nodes_sql = "SELECT id||' '||updated_at||' '||generation FROM document_nodes ORDER BY id";
  const std::string contains_sql =
      "SELECT id||' '||created_at FROM document_edges WHERE kind='CONTAINS' ORDER BY id";
  const std::string facets_sql =
      "SELECT id||' '||created_at FROM document_edges WHERE kind<>'CONTAINS' ORDER BY id";
  const std::string fts_sql = "SELECT id||' '||hex(block) FROM document_nodes_fts_data ORDER BY id";
  const Rows nodes = texts(nodes_sql);
  const Rows contains = texts(contains_sql);
  const Rows facets = texts(facets_sql);
  const Rows fts = texts(fts_sql);
  ASSERT_EQ(facets.size(), 3u);

  sync(10);
  EXPECT_EQ(texts(nodes_sql), nodes);
  EXPECT_EQ(texts(contains_sql), contains);
  EXPECT_EQ(texts(fts_sql), fts);
  const Rows rebuilt = texts(facets_sql);
  ASSERT_EQ(rebuilt.size(), 3u);
  for (std::size_t i = 0; i < rebuilt.size(); ++i) {
    EXPECT_NE(rebuilt[i], facets[i]);
    EXPECT_FALSE(rebuilt[i].ends_with(" 1")) << rebuilt[i];
  }
  // A sync without a run keeps the run that wrote the rows; a new run takes them.
  EXPECT_EQ(texts("SELECT DISTINCT generation FROM document_nodes"), Rows{"7"});
  sync(10, 8);
  EXPECT_EQ(texts("SELECT DISTINCT generation FROM document_nodes"), Rows{"8"});
  EXPECT_EQ(texts("SELECT DISTINCT generation FROM document_edges"), Rows{"8"});
}

TEST_F(GraphSyncTest, FacetsFollowTheMetadata) {
  struct Case {
    const char* what;
    const char* keywords;
    Rows keyword_keys;
  };
  const std::string twenty = [] {
    nlohmann::json words = nlohmann::json::array();
    for (int i = 0; i < 20; ++i) words.push_back(fmt::format("w{:02}", i));
    return words.dump();
  }();
  const Case cases[] = {
      {"one keyword in any case", R"(["AI", "ai", "  "])", {"keyword:1:ai"}},
      {"twelve of twenty", twenty.c_str(),
       {"keyword:1:w00", "keyword:1:w01", "keyword:1:w02", "keyword:1:w03", "keyword:1:w04", "keyword:1:w05",
        "keyword:1:w06", "keyword:1:w07", "keyword:1:w08", "keyword:1:w09", "keyword:1:w10", "keyword:1:w11"}},
      {"blanks still count", R"([" ", "", " ", "", " ", "", " ", "", " ", "", " ", "", "late"])", {}},
      {"not an array", R"({"ai": 1})", {}},
      {"not all texts", R"(["ai", 2])", {}},
      {"not JSON", "ai, ml", {}},
  };
  file(10, "a/report.docx");
  for (const Case& c : cases) {
    exec("DELETE FROM document_nodes WHERE kind='keyword'");
    metadata(10, " Report ", "Finance", c.keywords);
    sync(10);
    EXPECT_EQ(keys("keyword"), c.keyword_keys) << c.what;
    EXPECT_EQ(scalar("SELECT count(*) FROM document_edges WHERE kind='TAGGED'"),
              static_cast<std::int64_t>(c.keyword_keys.size()))
        << c.what;
    EXPECT_EQ(edges("'HAS_TYPE','ABOUT'"), (Rows{"file:10 HAS_TYPE doctype:1:report", "file:10 ABOUT topic:1:finance"}))
        << c.what;
  }
  metadata(10, "Report", "Finance", R"(["AI", "ai"])");
  sync(10);
  EXPECT_EQ(texts("SELECT name FROM document_nodes WHERE kind IN ('doc_type','keyword') ORDER BY kind"),
            (Rows{"Report", "ai"}));
  // The weights are single-precision constants, stored widened.
  EXPECT_EQ(texts("SELECT kind||' '||printf('%.16g', weight)||' '||evidence_json FROM document_edges "
                  "WHERE kind<>'CONTAINS' ORDER BY id"),
            (Rows{R"(HAS_TYPE 1 {"source":"file_doc_metadata.doc_type"})",
                  R"(ABOUT 0.8999999761581421 {"source":"file_doc_metadata.topic_cluster"})",
                  R"(TAGGED 0.6499999761581421 {"source":"file_doc_metadata.keywords_json"})"}));

  // Another file of the workspace shares the type whatever its case; another
  // workspace has its own.
  file(11, "b/other.docx");
  metadata(11, "report", "", "[]");
  sync(11);
  file(20, "c.docx", 4);
  metadata(20, "report", "", "[]");
  sync(20);
  EXPECT_EQ(keys("doc_type"), (Rows{"doctype:1:report", "doctype:2:report"}));
  EXPECT_EQ(texts("SELECT name FROM document_nodes WHERE entity_key='doctype:1:report'"), Rows{"report"});
  EXPECT_EQ(scalar("SELECT count(*) FROM document_edges WHERE kind='ABOUT'"), 1);

  // Without metadata the file loses its facet edges but keeps its place.
  const Rows contains = edges("'CONTAINS'");
  exec("DELETE FROM file_doc_metadata WHERE file_id=10");
  sync(10);
  EXPECT_EQ(scalar("SELECT count(*) FROM document_edges e JOIN document_nodes n ON n.id=e.source_id "
                   "WHERE n.entity_key='file:10' AND e.kind<>'CONTAINS'"),
            0);
  EXPECT_EQ(edges("'CONTAINS'"), contains);
}

TEST_F(GraphSyncTest, TheSummaryIsTheDescriptionElseTheBodysOpening) {
  std::string accented;
  for (int i = 0; i < 421; ++i) accented += "\xC3\xA9";
  struct Case {
    const char* what;
    std::optional<std::string> description;
    std::optional<std::string> body;
    std::optional<std::string> summary;
  };
  const Case cases[] = {
      {"description as given", std::string(" Lease, signed "), std::string("body"), std::string(" Lease, signed ")},
      {"trimmed body", std::nullopt, std::string("\u3000 body text \n"), std::string("body text")},
      {"420 characters kept", std::nullopt, accented.substr(0, 840), accented.substr(0, 840)},
      {"421 characters cut", std::nullopt, accented, accented.substr(0, 840) + "…"},
      {"blank body", std::nullopt, std::string(" \t"), std::nullopt},
      {"nothing", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(file_node_summary(c.description, c.body), c.summary) << c.what;

  // A description of only blanks gives way to the body.
  file(10, "a.docx", 3, "  the body  ");
  metadata(10, "report", "", "[]", "   ");
  sync(10);
  EXPECT_EQ(text("SELECT summary FROM document_nodes WHERE entity_key='file:10'"), "the body");
}

// A file's properties are the JSON object of its row, whatever its path
// holds: quotes, backslashes, control characters, DEL and other scripts.
TEST_F(GraphSyncTest, FilePropertiesAreTheJsonObjectOfTheFileRow) {
  const char* names[] = {"plain.txt", "say \"hi\".txt", "back\\slash.txt", "tab\there.txt", "del\x7f.txt",
                         "caf\xC3\xA9 \xE2\x82\xAC.txt", "new\nline.txt"};
  int id = 30;
  for (const char* name : names) {
    file(id, name);
    sync(id);
    const std::string path = fmt::format("{}/{}", kRoot, name);
    const std::string expected = common::write_json(nlohmann::json{{"ext", "docx"},
                                                                    {"mime", nullptr},
                                                                    {"mtime", 1700000000},
                                                                    {"path", path},
                                                                    {"relative_path", name},
                                                                    {"root_id", 3},
                                                                    {"size", 2048}});
    EXPECT_EQ(text(fmt::format("SELECT properties_json FROM document_nodes WHERE entity_key='file:{}'", id)),
              expected)
        << name;
    ++id;
  }
}

// The checks of a batch whose rows were read in one go give the verdicts and
// leave the runs that checks of one file at a time give, for bodies whose
// summary their opening decides and for bodies that must be read whole: long
// white space before or after the text, a character cut where the opening
// ends, a description standing in, a body that is NULL or missing.
TEST_F(GraphSyncTest, ChecksOfABatchAgreeWithChecksOneByOne) {
  const auto repeat = [](std::string_view part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += part;
    return out;
  };
  struct Case {
    const char* what;
    std::optional<std::string> body;
    bool described;
    // Whether putting a letter before the body makes the entries stale.
    bool stale_after_edit;
  };
  const Case cases[] = {
      {"short body", std::string("a short body"), false, true},
      {"long body", repeat("word ", 5000), false, true},
      {"long white space first", repeat(" ", 6000) + repeat("b", 1000), false, true},
      {"white space first, text past the opening", repeat(" ", 4000) + repeat("c", 600), false, true},
      {"short text, long white space after", "abc" + repeat(" ", 10000), false, true},
      {"a letter past long white space", repeat("a", 419) + repeat(" ", 9000) + "z", false, true},
      {"white space first, text past a few hundred bytes", repeat(" ", 300) + repeat("d", 600), false, true},
      {"a letter a hundred bytes past the opening", repeat("e", 420) + repeat(" ", 100) + "f", false, true},
      {"a character cut where the opening ends", repeat("\xE2\x82\xAC", 2000), false, true},
      {"a description stands in", repeat("word ", 5000), true, false},
      {"NULL body", std::nullopt, false, true},
      {"no body row", std::string(), false, false},
  };
  std::vector<std::int64_t> ids;
  for (const Case& c : cases) {
    const auto id = static_cast<int>(40 + ids.size());
    file(id, fmt::format("n{}.txt", id), 3, c.body.value_or(""));
    if (!c.body) {
      ASSERT_TRUE(db().execute("INSERT INTO files_ext(file_id, body, path) VALUES (?1, NULL, '')", id));
    }
    if (c.described) metadata(id, "report", "", "[]");
    sync(id, 7);
    ids.push_back(id);
  }
  // The verdicts under run 8 and the runs the rows carry afterwards, all of
  // it rolled back.
  const auto check_all = [&](bool batched) {
    auto transaction = store::Transaction::begin(db(), store::TransactionKind::Immediate);
    EXPECT_TRUE(transaction);
    DocumentGraphBatch batch;
    if (batched) {
      EXPECT_TRUE(read_document_graph_checks(db(), ids, batch));
    }
    std::vector<bool> verdicts;
    for (const std::int64_t id : ids) {
      auto current = mark_current_document_graph(db(), id, 8, &batch);
      EXPECT_TRUE(current) << current.error().message();
      verdicts.push_back(current && *current);
    }
    EXPECT_TRUE(write_document_graph_marks(db(), batch));
    Rows runs = texts(
        "SELECT entity_key||' '||coalesce(generation,'-') FROM document_nodes UNION ALL "
        "SELECT s.entity_key||'>'||t.entity_key||' '||coalesce(e.generation,'-') FROM document_edges e "
        "JOIN document_nodes s ON s.id=e.source_id JOIN document_nodes t ON t.id=e.target_id ORDER BY 1");
    transaction->rollback();
    return std::make_pair(verdicts, runs);
  };

  const auto one_by_one = check_all(false);
  EXPECT_EQ(check_all(true), one_by_one);
  EXPECT_EQ(one_by_one.first, std::vector<bool>(ids.size(), true));

  exec("UPDATE files_ext SET body = 'Z' || coalesce(body, '')");
  const auto edited = check_all(false);
  EXPECT_EQ(check_all(true), edited);
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(edited.first[i], !cases[i].stale_after_edit) << cases[i].what;
}

// The syncs of many files written together leave the graph that syncing
// them one by one leaves: folder chains shared and not, facets whose labels
// differ only in case or repeat, a missing file. When one row cannot be read
// none of them is written.
TEST_F(GraphSyncTest, SyncsOfManyFilesLeaveTheGraphOfSyncsOneByOne) {
  file(10, "a/b/one.docx", 3, "first body");
  file(11, "a/two.docx", 3, "second body");
  file(12, "c/three.docx", 3, "third body");
  file(13, "top.docx", 4, "fourth body");
  metadata(10, "report", "Budget", R"(["Q1","plans","q1"])");
  metadata(11, "Report", "budget", R"(["Plans"])");
  metadata(12, "memo", "", "[]", "");
  const std::vector<std::int64_t> ids{10, 11, 99, 12, 13};
  const auto graph = [&] {
    Rows dump = texts(
        "SELECT entity_key||'|'||kind||'|'||name||'|'||summary||'|'||properties_json||'|'||coalesce(file_id,'-')||'|'"
        "||coalesce(content_hash,'-')||'|'||coalesce(generation,'-') FROM document_nodes ORDER BY entity_key");
    for (auto& edge : texts("SELECT s.entity_key||'>'||t.entity_key||'|'||e.kind||'|'||e.weight||'|'||"
                            "e.evidence_json||'|'||coalesce(e.generation,'-') FROM document_edges e "
                            "JOIN document_nodes s ON s.id=e.source_id JOIN document_nodes t ON t.id=e.target_id "
                            "ORDER BY 1")) {
      dump.push_back(std::move(edge));
    }
    // The nodes' full-text index holds the same terms at the same places,
    // and agrees with the rows it follows.
    for (auto& term : texts("SELECT n.entity_key||'#'||v.term||'|'||v.col||'|'||v.offset FROM temp.node_terms v "
                            "JOIN document_nodes n ON n.id=v.doc ORDER BY 1")) {
      dump.push_back(std::move(term));
    }
    exec("INSERT INTO document_nodes_fts(document_nodes_fts) VALUES('integrity-check')");
    return dump;
  };
  exec("CREATE VIRTUAL TABLE temp.node_terms USING fts5vocab(main, document_nodes_fts, instance)");
  // Together in one call, or in two calls of one batch: the second meets the
  // shared rows the first wrote among the batch's entries.
  const auto synced = [&](bool together, std::size_t calls = 1) {
    auto transaction = store::Transaction::begin(db(), store::TransactionKind::Immediate);
    EXPECT_TRUE(transaction);
    DocumentGraphBatch batch;
    if (together) {
      const std::span<const std::int64_t> all(ids);
      const std::size_t first = calls == 1 ? all.size() : all.size() / 2;
      for (const auto part : {all.first(first), all.subspan(first)}) {
        if (part.empty()) continue;
        auto done = sync_document_graphs(db(), part, 7, &batch);
        EXPECT_TRUE(done) << done.error().message();
      }
    } else {
      for (const std::int64_t id : ids) EXPECT_TRUE(sync_document_graph(db(), id, 7, &batch));
    }
    Rows dump = graph();
    transaction->rollback();
    return dump;
  };
  const Rows one_by_one = synced(false);
  EXPECT_EQ(synced(true), one_by_one);
  EXPECT_EQ(synced(true, 2), one_by_one);
  const auto keyword_node = [](const std::string& row) {
    return row.starts_with("keyword:") && row.find('#') == std::string::npos;
  };
  EXPECT_EQ(std::count_if(one_by_one.begin(), one_by_one.end(), keyword_node), 2);
  EXPECT_TRUE(std::any_of(one_by_one.begin(), one_by_one.end(),
                          [](const std::string& row) { return row.starts_with("file:12#third|summary|"); }));

  // The same again over the stored graph, now with a label changed and
  // another one dropped.
  for (const std::int64_t id : ids) sync(id, 7);
  metadata(12, "Memo", "", "[]", "");
  metadata(10, "report", "Budget", R"(["Q1"])");
  EXPECT_EQ(synced(true), synced(false));

  exec("INSERT INTO files(id, root_id, path, indexed_at) VALUES (14, 3, x'2f61', 0)");
  const Rows before = graph();
  const std::vector<std::int64_t> with_unreadable{12, 14, 13};
  EXPECT_FALSE(sync_document_graphs(db(), with_unreadable, 8));
  EXPECT_EQ(graph(), before);
}

// A root and a file are named by the last name of their paths, whatever
// slashes and dots the stored path carries; a path that ends in no name is
// its own name.
TEST_F(GraphSyncTest, NodesAreNamedByTheLastNameOfTheirPaths) {
  struct Case {
    std::string_view root;
    std::string_view file;
    std::string_view root_name;
    std::string_view file_name;
  };
  const Case cases[] = {
      {"/srv/Docs/", "/srv/Docs/a.txt", "Docs", "a.txt"},
      {"/srv//share", "/srv//share//b c.txt", "share", "b c.txt"},
      {"/srv/u/./", "/srv/u/./.hidden/.", "u", ".hidden"},
      {"/", "/top.txt", "/", "top.txt"},
      {"/srv/u/..", "/srv/u/../x/...", "/srv/u/..", "..."},
  };
  int id = 30;
  for (const Case& c : cases) {
    ++id;
    exec(fmt::format("INSERT INTO roots(id, workspace_id, path, added_at) VALUES ({0}, 1, '{1}', 0);"
                     "INSERT INTO files(id, root_id, path, ext, size, mtime, indexed_at) "
                     "VALUES ({0}, {0}, '{2}', 'txt', 1, 0, 0)",
                     id, c.root, c.file));
    sync(id);
    EXPECT_EQ(texts(fmt::format("SELECT name FROM document_nodes WHERE entity_key='root:{}'", id)),
              Rows{std::string(c.root_name)})
        << c.root;
    EXPECT_EQ(texts(fmt::format("SELECT name FROM document_nodes WHERE entity_key='file:{}'", id)),
              Rows{std::string(c.file_name)})
        << c.file;
  }
}

TEST_F(GraphSyncTest, AMissingFileWritesNothingAndAnUnreadableRowFails) {
  sync(99);
  EXPECT_EQ(scalar("SELECT count(*) FROM document_nodes"), 0);

  exec("INSERT INTO files(id, root_id, path, indexed_at) VALUES (12, 3, x'2f61', 0)");
  auto failed = sync_document_graph(db(), 12, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), MemoryError::Kind::Storage);
  EXPECT_EQ(scalar("SELECT count(*) FROM document_nodes"), 0);
}

}  // namespace
}  // namespace tarvo::memory
