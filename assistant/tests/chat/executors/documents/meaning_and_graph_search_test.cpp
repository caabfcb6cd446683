/*
 * Runs the two document search tools of the assistant and checks the JSON or error text they hand
 * back. The graph tool gets its search as a function argument, so its tests pass a lambda that
 * records the request in the fixture and returns prepared hits. The semantic tool runs against
 * real rows and a real text index, filled in during set-up. In both, the workspace limit travels
 * through a guard object on the thread rather than through the JSON arguments, so the guard has to
 * be alive when the tool is called.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "assistant/chat/executors/documents/search_document_graph_executor.hpp"
#include "assistant/chat/executors/documents/semantic_search_executor.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "documents/files/thread_scope.hpp"
#include "search/fts/body_text.hpp"

#include <fmt/format.h>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// What a search stand-in was asked.
struct Asked {
  int calls = 0;
  std::string query;
  std::uint64_t k = 0;
  std::optional<std::int64_t> workspace;
};

class MeaningAndGraphSearchTest : public testing::ChatStoreTest {
 protected:
  // The lambda captures the fixture by pointer and the hits by value, so it may outlive the
  // argument but not the test.
  memory::DocumentGraphSearch graph(std::vector<memory::GraphSearchHit> hits) {
    return [this, hits](store::Connection&, std::string_view query, std::optional<std::int64_t> workspace,
                        std::uint64_t k) -> tl::expected<std::vector<memory::GraphSearchHit>, memory::MemoryError> {
      // The whole record is replaced while the count carries on from the old one. The query is
      // copied into a string because the view need not stay valid after the call.
      asked_ = {asked_.calls + 1, std::string(query), k, workspace};
      return hits;
    };
  }

  Asked asked_;
};

// The graph search refuses a missing or blank query before searching, reads
// `k` with its default and bound, and passes the query trimmed and the
// thread's workspace scope.
TEST_F(MeaningAndGraphSearchTest, ArgumentsReachTheSearch) {
  struct Case {
    const char* arguments;
    // Set on the thread through the guard, and expected to arrive at the search unchanged,
    // kNoWorkspaceScope included.
    std::optional<std::int64_t> scope;
    const char* error;  // empty: the search runs
    std::string query;
    // The k the search should see. A k of 0 is kept, 100 is cut to 20, and -3, 2.5 and the string
    // "12" fall back to the default of 6.
    std::uint64_t graph_k;
  };
  const Case cases[] = {
      {R"({})", std::nullopt, "query is empty", "", 0},
      {R"({"query":" \t\n "})", std::nullopt, "query is empty", "", 0},
      {R"({"query":"\u3000"})", std::nullopt, "query is empty", "", 0},
      {R"({"query":42})", std::nullopt, "query is empty", "", 0},
      {R"({"query":"  lease terms \n"})", 3, "", "lease terms", 6},
      {R"({"query":"q","k":0})", std::nullopt, "", "q", 0},
      {R"({"query":"q","k":-3})", 1, "", "q", 6},
      {R"({"query":"q","k":2.5})", std::nullopt, "", "q", 6},
      {R"({"query":"q","k":"12"})", std::nullopt, "", "q", 6},
      {R"({"query":"q","k":100})", std::nullopt, "", "q", 20},
      {R"({"query":"q","k":20})", documents::kNoWorkspaceScope, "", "q", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // Lives until the end of the iteration, so each case runs under its own scope.
    documents::WorkspaceScopeGuard scope(c.scope);
    const json arguments = json::parse(c.arguments);

    // Without this reset the call count would add up over the cases, and the check for 0 or 1
    // below would fail.
    asked_ = {};
    const auto graph_result = run_search_document_graph_on(graph({}), connection(), arguments);
    // Success is mapped to an empty string, so one comparison covers both outcomes.
    EXPECT_EQ(graph_result ? std::string() : graph_result.error(), c.error);
    EXPECT_EQ(asked_.calls, *c.error == '\0' ? 1 : 0);
    if (graph_result) {
      EXPECT_EQ(asked_.query, c.query);
      EXPECT_EQ(asked_.k, c.graph_k);
      EXPECT_EQ(asked_.workspace, c.scope);
      // No hits still gives an object with an empty array, not null or a missing key.
      EXPECT_EQ(graph_result->dump(), R"({"results":[]})");
    }
  }
}

// semantic_search over an indexed store, signed out: the answering's
// keyword path answers, within the thread's workspace scope and `k`.
class SemanticSearchToolTest : public testing::ChatStoreTest {
 protected:
  void SetUp() override {
    testing::ChatStoreTest::SetUp();
    // Root ids equal workspace ids here, so indexing under root 2 puts a file in workspace 2.
    ASSERT_TRUE(connection().execute_batch(
        "INSERT INTO workspaces(id,name,created_at) VALUES(1,'one',0),(2,'two',0);"
        "INSERT INTO roots(id,workspace_id,path,added_at) VALUES(1,1,'/one',0),(2,2,'/two',0);"));
    // Seven files here and one in workspace 2 make eight matches for "lease". That is more than
    // the default of 5, so the default cut is visible, and a large k can return all eight.
    for (int i = 1; i <= 7; ++i) index(1, fmt::format("/one/lease{}.txt", i), "The lease renewal terms.");
    index(2, "/two/lease.txt", "Another lease renewal.");
  }
  // Adds the file row first and then its body. The row id must be read straight after that insert,
  // since it is what ties the indexed text to the file.
  void index(std::int64_t root, const std::string& path, std::string_view body) {
    ASSERT_TRUE(connection().execute("INSERT INTO files(root_id,path,indexed_at) VALUES(?1,?2,0)", root, path));
    const std::vector<search::FileBody> entry = {{connection().last_insert_rowid(), std::string(body), path}};
    auto written = search::upsert_file_bodies(connection(), entry);
    ASSERT_TRUE(written && written->empty());
  }
};

TEST_F(SemanticSearchToolTest, QueryKAndScopeReachTheAnswering) {
  struct Case {
    const char* arguments;
    documents::WorkspaceScope scope;
    const char* error;  // empty: answered
    // Unlike the graph tool, a k of 0 gives one citation here, and an unusable k gives 5 instead
    // of 6. With k 100 the count is set by the data: 8 without a scope, 1 in workspace 2.
    std::size_t citations;
    // A search that finds nothing in scope is a success with mode "empty", not an error.
    const char* mode;
  };
  const Case cases[] = {
      {R"({})", std::nullopt, "query is empty", 0, ""},
      {R"({"query":" \t\n "})", std::nullopt, "query is empty", 0, ""},
      {R"({"query":"\u3000"})", std::nullopt, "query is empty", 0, ""},
      {R"({"query":42})", std::nullopt, "query is empty", 0, ""},
      {R"({"query":"  lease renewal \n"})", std::nullopt, "", 5, "bm25"},
      {R"({"query":"lease","k":0})", std::nullopt, "", 1, "bm25"},
      {R"({"query":"lease","k":-3})", std::nullopt, "", 5, "bm25"},
      {R"({"query":"lease","k":2.5})", std::nullopt, "", 5, "bm25"},
      {R"({"query":"lease","k":"12"})", std::nullopt, "", 5, "bm25"},
      {R"({"query":"lease","k":100})", std::nullopt, "", 8, "bm25"},
      {R"({"query":"lease","k":100})", 2, "", 1, "bm25"},
      {R"({"query":"lease","k":100})", documents::kNoWorkspaceScope, "", 0, "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    documents::WorkspaceScopeGuard scope(c.scope);
    const auto result = run_semantic_search(connection(), json::parse(c.arguments));
    EXPECT_EQ(result ? std::string() : result.error(), c.error);
    // A refused case holds no JSON, so the lookups below must not be reached.
    if (!result) continue;
    EXPECT_EQ(result->at("citations").size(), c.citations);
    EXPECT_EQ(result->at("mode"), c.mode);
    if (c.scope == 2) {
      EXPECT_EQ(result->at("citations")[0]["path"], "/two/lease.txt");
    }
  }
}

TEST_F(SemanticSearchToolTest, TheAnswerIsHandedOnAsSummaryModeAndCitations) {
  documents::WorkspaceScopeGuard scope(2);
  const auto result = run_semantic_search(connection(), {{"query", "renewal"}});
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->at("citations").size(), 1u);
  const json& cited = result->at("citations")[0];
  EXPECT_EQ(cited["path"], "/two/lease.txt");
  // The matched word comes back in square brackets.
  EXPECT_EQ(cited["snippet"], "Another lease [renewal].");
  // SQLite's bm25 gives better matches lower, negative numbers, and the tool passes the score on
  // without turning the sign.
  EXPECT_LT(cited["score"].get<double>(), 0);
  EXPECT_EQ(result->at("summary"), "One file matches \"renewal\" by keyword: /two/lease.txt.");

  // Takes the index away to force a database error, whose text must reach the caller unaltered. It
  // comes last because no search can work afterwards.
  ASSERT_TRUE(connection().execute_batch("DROP TABLE files_fts;"));
  const auto failed = run_semantic_search(connection(), {{"query", "renewal"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no such table: files_fts");
}

TEST_F(MeaningAndGraphSearchTest, GraphHitsCarryTheirRelations) {
  const memory::DocumentNode file{.id = 12, .entity_key = "file:12", .workspace_id = 1, .file_id = 40,
                                  .kind = "file", .name = "q3.xlsx", .summary = "Q3 numbers", .properties_json = "{}"};
  // The folder leaves both optional ids unset, which must appear as null in the output instead of
  // being dropped.
  const memory::DocumentNode folder{.id = -5, .entity_key = "folder:/d", .workspace_id = std::nullopt,
                                    .file_id = std::nullopt, .kind = "folder", .name = "d", .summary = "",
                                    .properties_json = R"({"depth":1})"};
  // The second relation carries text that is not JSON, proving that evidence is passed on as a
  // string and never parsed. The NaN rank has no JSON form and has to become null.
  const std::vector<memory::GraphSearchHit> hits = {
      {.node = file,
       .relations = {{.edge_kind = "in_folder", .direction = "out", .node = folder, .evidence_json = R"({"via":"scan"})"},
                     {.edge_kind = "mentions", .direction = "in", .node = folder, .evidence_json = "not json"}},
       .rank = -2.3f},
      {.node = folder, .relations = {}, .rank = std::numeric_limits<float>::quiet_NaN()},
  };
  const auto result = run_search_document_graph_on(graph(hits), connection(), {{"query", "q3"}});
  ASSERT_TRUE(result) << result.error();
  const std::string file_node =
      R"({"entity_key":"file:12","file_id":40,"id":12,"kind":"file","name":"q3.xlsx","properties_json":"{}",)"
      R"("summary":"Q3 numbers","workspace_id":1})";
  const std::string folder_node =
      R"({"entity_key":"folder:/d","file_id":null,"id":-5,"kind":"folder","name":"d",)"
      R"("properties_json":"{\"depth\":1}","summary":"","workspace_id":null})";
  // The JSON library sorts object keys, so the text is stable and the expected keys are written in
  // alphabetical order. The rank must print as -2.3: a plain widening of the float to double would
  // print about -2.29999995.
  EXPECT_EQ(result->dump(),
            R"({"results":[{"node":)" + file_node + R"(,"rank":-2.3,"relations":[)"
            R"({"direction":"out","edge_kind":"in_folder","evidence_json":"{\"via\":\"scan\"}","node":)" + folder_node +
                R"(},{"direction":"in","edge_kind":"mentions","evidence_json":"not json","node":)" + folder_node +
                R"(}]},{"node":)" + folder_node + R"(,"rank":null,"relations":[]}]})");

  // Fails as a locked database would. The tool's error gains the prefix "storage error: " and
  // leaves out the numeric code.
  const memory::DocumentGraphSearch failing = [](store::Connection&, std::string_view, std::optional<std::int64_t>,
                                                 std::uint64_t)
      -> tl::expected<std::vector<memory::GraphSearchHit>, memory::MemoryError> {
    return tl::unexpected(memory::MemoryError::storage(store::StoreError::sqlite("database is locked", 5)));
  };
  const auto failed = run_search_document_graph_on(failing, connection(), {{"query", "q3"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "storage error: database is locked");
}

}  // namespace
}  // namespace tarvo::assistant
