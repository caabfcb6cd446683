/*
 * Checks the two search tools, run_semantic_search_on and run_search_document_graph_on, with the
 * search itself passed in as a function. The fixture's fakes note what they were asked and return
 * a fixed answer, so a test can check both directions: how JSON arguments and the thread's
 * workspace scope become a search call, and how the search's answer becomes JSON. Separate failing
 * functions show how a search error turns into the tool's error text. The recorded call is shared
 * state, so it has to be cleared before each run whose calls are counted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "assistant/chat/executors/search_document_graph_executor.hpp"
#include "assistant/chat/executors/semantic_search_executor.hpp"
#include "assistant/chat/runtime/thread_scope.hpp"
#include "assistant/tests/chat_store_fixture.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// What a search stand-in was asked.
struct Asked {
  // Zero means the search was never reached, which the other fields can't show: a k of 0 is also a
  // value that a test passes on purpose.
  int calls = 0;
  std::string query;
  std::uint64_t k = 0;
  std::optional<std::int64_t> workspace;
};

class MeaningAndGraphSearchTest : public testing::ChatStoreTest {
 protected:
  // Builds a fake document search that records its arguments and returns a copy of the given
  // answer. The function keeps a pointer to the fixture, so it must not outlive the test.
  DocumentQuestionAnswerer answerer(DocumentAnswer answer) {
    return [this, answer](store::Connection&, std::string_view question, std::uint64_t k,
                          std::optional<std::int64_t> workspace) -> tl::expected<DocumentAnswer, store::StoreError> {
      asked_ = {asked_.calls + 1, std::string(question), k, workspace};
      return answer;
    };
  }
  memory::DocumentGraphSearch graph(std::vector<memory::GraphSearchHit> hits) {
    // The graph search takes the workspace before k, the reverse of the semantic search. The
    // record below has k first, so the two are swapped back there.
    return [this, hits](store::Connection&, std::string_view query, std::optional<std::int64_t> workspace,
                        std::uint64_t k) -> tl::expected<std::vector<memory::GraphSearchHit>, memory::MemoryError> {
      asked_ = {asked_.calls + 1, std::string(query), k, workspace};
      return hits;
    };
  }

  Asked asked_;
};

// Both tools refuse a missing or blank query before searching, read `k`
// with their own default and bound, pass the query trimmed and the thread's
// workspace scope.
TEST_F(MeaningAndGraphSearchTest, ArgumentsReachTheSearch) {
  struct Case {
    const char* arguments;
    std::optional<std::int64_t> scope;
    const char* error;  // empty: the search runs
    std::string query;
    std::uint64_t semantic_k;
    std::uint64_t graph_k;
  };
  const Case cases[] = {
      {R"({})", std::nullopt, "query is empty", "", 0, 0},
      {R"({"query":" \t\n "})", std::nullopt, "query is empty", "", 0, 0},
      {R"({"query":"\u3000"})", std::nullopt, "query is empty", "", 0, 0},
      {R"({"query":42})", std::nullopt, "query is empty", "", 0, 0},
      {R"({"query":"  lease terms \n"})", 3, "", "lease terms", 5, 6},
      {R"({"query":"q","k":0})", std::nullopt, "", "q", 0, 0},
      {R"({"query":"q","k":-3})", 1, "", "q", 5, 6},
      {R"({"query":"q","k":2.5})", std::nullopt, "", "q", 5, 6},
      {R"({"query":"q","k":"12"})", std::nullopt, "", "q", 5, 6},
      {R"({"query":"q","k":100})", std::nullopt, "", "q", 100, 20},
      {R"({"query":"q","k":20})", kNoWorkspaceScope, "", "q", 20, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // The guard lives to the end of the loop body, so both tools run under the same scope and the
    // next case starts with its own.
    WorkspaceScopeGuard scope(c.scope);
    const json arguments = json::parse(c.arguments);

    asked_ = {};
    const auto semantic = run_semantic_search_on(answerer({}), connection(), arguments);
    EXPECT_EQ(semantic ? std::string() : semantic.error(), c.error);
    // A refused query must leave the count at zero: an error alone would not show that the search
    // was skipped.
    EXPECT_EQ(asked_.calls, *c.error == '\0' ? 1 : 0);
    if (semantic) {
      EXPECT_EQ(asked_.query, c.query);
      EXPECT_EQ(asked_.k, c.semantic_k);
      // The scope must arrive unchanged, whether it is no value, a workspace id or
      // kNoWorkspaceScope.
      EXPECT_EQ(asked_.workspace, c.scope);
    }

    // Cleared again, or the call made by the semantic search would be counted for the graph search
    // as well.
    asked_ = {};
    const auto graph_result = run_search_document_graph_on(graph({}), connection(), arguments);
    EXPECT_EQ(graph_result ? std::string() : graph_result.error(), c.error);
    EXPECT_EQ(asked_.calls, *c.error == '\0' ? 1 : 0);
    if (graph_result) {
      EXPECT_EQ(asked_.query, c.query);
      EXPECT_EQ(asked_.k, c.graph_k);
      EXPECT_EQ(asked_.workspace, c.scope);
      // No hits is a success with an empty list, not an error and not a missing field.
      EXPECT_EQ(graph_result->dump(), R"({"results":[]})");
    }
  }
}

TEST_F(MeaningAndGraphSearchTest, SemanticAnswerIsHandedOn) {
  // NaN and minus infinity have no form in JSON, so these two scores must come out as null while
  // their citations stay in the list. The negative file id is passed through as it is.
  const DocumentAnswer answer{
      .mode = AnswerMode::Bm25,
      .summary = "Two leases mention renewal.",
      .citations = {{.file_id = 4, .path = "/d/lease.pdf", .snippet = "renewal after", .score = 1.5},
                    {.file_id = -2, .path = "/d/b.txt", .snippet = "", .score = std::nan("")},
                    {.file_id = 9, .path = "/d/c.txt", .snippet = "x", .score = -INFINITY}}};
  const auto result = run_semantic_search_on(answerer(answer), connection(), {{"query", "renewal"}});
  ASSERT_TRUE(result) << result.error();
  // The comparison is on the dumped text, which works because the JSON library keeps object keys
  // in alphabetical order.
  EXPECT_EQ(result->dump(),
            R"({"citations":[{"file_id":4,"path":"/d/lease.pdf","score":1.5,"snippet":"renewal after"},)"
            R"({"file_id":-2,"path":"/d/b.txt","score":null,"snippet":""},)"
            R"({"file_id":9,"path":"/d/c.txt","score":null,"snippet":"x"}],)"
            R"("mode":"bm25","summary":"Two leases mention renewal."})");
  // The remaining modes, with every other field of the answer left at its default. The first
  // answer already covered "bm25".
  for (const auto& [mode, name] : {std::pair{AnswerMode::Semantic, "semantic"}, std::pair{AnswerMode::Empty, "empty"}}) {
    const auto other = run_semantic_search_on(answerer({.mode = mode}), connection(), {{"query", "renewal"}});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->at("mode"), name);
  }
  const DocumentQuestionAnswerer failing = [](store::Connection&, std::string_view, std::uint64_t,
                                              std::optional<std::int64_t>) -> tl::expected<DocumentAnswer, store::StoreError> {
    return tl::unexpected(store::StoreError::sqlite("no such table: files_fts"));
  };
  const auto failed = run_semantic_search_on(failing, connection(), {{"query", "renewal"}});
  ASSERT_FALSE(failed);
  // The store's message is handed on bare; the graph tool puts "storage error: " in front of its
  // own.
  EXPECT_EQ(failed.error(), "no such table: files_fts");
}

TEST_F(MeaningAndGraphSearchTest, GraphHitsCarryTheirRelations) {
  const memory::DocumentNode file{.id = 12, .entity_key = "file:12", .workspace_id = 1, .file_id = 40,
                                  .kind = "file", .name = "q3.xlsx", .summary = "Q3 numbers", .properties_json = "{}"};
  // A node with no workspace and no file: both fields must appear as null, not be left out.
  const memory::DocumentNode folder{.id = -5, .entity_key = "folder:/d", .workspace_id = std::nullopt,
                                    .file_id = std::nullopt, .kind = "folder", .name = "d", .summary = "",
                                    .properties_json = R"({"depth":1})"};
  // One hit has a relation in each direction, and one of those has evidence that isn't valid JSON.
  // The other hit has no relations and a rank that is no number.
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
  // properties_json stays a string inside the answer, so its quotes are escaped. The evidence is
  // treated the same way, which is why "not json" can pass through without a parse error.
  const std::string folder_node =
      R"({"entity_key":"folder:/d","file_id":null,"id":-5,"kind":"folder","name":"d",)"
      R"("properties_json":"{\"depth\":1}","summary":"","workspace_id":null})";
  // The rank is a float, and -2.3f simply widened to double would print as -2.299999952316284. The
  // expected text holds the short form, -2.3.
  EXPECT_EQ(result->dump(),
            R"({"results":[{"node":)" + file_node + R"(,"rank":-2.3,"relations":[)"
            R"({"direction":"out","edge_kind":"in_folder","evidence_json":"{\"via\":\"scan\"}","node":)" + folder_node +
                R"(},{"direction":"in","edge_kind":"mentions","evidence_json":"not json","node":)" + folder_node +
                R"(}]},{"node":)" + folder_node + R"(,"rank":null,"relations":[]}]})");

  const memory::DocumentGraphSearch failing = [](store::Connection&, std::string_view, std::optional<std::int64_t>,
                                                 std::uint64_t)
      -> tl::expected<std::vector<memory::GraphSearchHit>, memory::MemoryError> {
    return tl::unexpected(memory::MemoryError::storage(store::StoreError::sqlite("database is locked", 5)));
  };
  const auto failed = run_search_document_graph_on(failing, connection(), {{"query", "q3"}});
  ASSERT_FALSE(failed);
  // The number 5 given with the store error doesn't appear in the text; only the kind of error and
  // the message do.
  EXPECT_EQ(failed.error(), "storage error: database is locked");
}

}  // namespace
}  // namespace tarvo::assistant
