// The search, question and index-job commands as the windows call them:
// through the dispatcher, over a migrated store of the test's own with its
// writer and four interface readers.

#include "account/session.hpp"
#include "common/files/later_writes.hpp"
#include "desktop/background/work_gate.hpp"
#include "desktop/commands/dispatcher.hpp"
#include "desktop/commands/memory/memory_commands.hpp"
#include "desktop/commands/workspace/index_job_commands.hpp"
#include "desktop/commands/workspace/search_commands.hpp"
#include "desktop/embedding_job.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/store/reader_pool.hpp"
#include "desktop/tests/commands/dispatch_fixture.hpp"
#include "desktop/tests/commands/store_command_rig.hpp"
#include "search/fts/body_text.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo::desktop::testing {
namespace {

using nlohmann::json;

// Lies under /docs, the root that index_file() creates for workspace W.
constexpr std::string_view kReportPath = "/docs/report.txt";

// Tests seed rows straight through the writer's connection, then run commands by name through the
// rig and read back answers, audit rows, shell events and the work gate's counts.
class SearchCommandsTest : public ::testing::Test {
 protected:
  SearchCommandsTest() {
  }
  // A search's audit row is written after its answer; it lands before the
  // test's store goes.
  ~SearchCommandsTest() override { common::wait_for_later_writes(); }

  // Static because it builds the argument of rig_'s own initializer, before the fixture is
  // complete. The memory commands are here for memory_list_prefs, which one test uses as a plain
  // read that needs a reader.
  static CommandBodies bodies() {
    CommandBodies bodies;
    register_search_commands(bodies);
    register_index_job_commands(bodies);
    register_memory_commands(bodies);
    return bodies;
  }

  Answer call(std::string name, json args = json::object()) { return rig_.call(std::move(name), std::move(args)); }
  // Returns without waiting for the answer, so a test can have several commands under way at once;
  // call() is for one at a time.
  std::future<Answer> send(std::string name, json args = json::object()) {
    return rig_.send(std::move(name), std::move(args));
  }

  // For commands that should succeed: an error answer fails the test and gives a null value, so
  // the caller's checks go on without parsing the error text.
  json value(std::string name, json args = json::object()) {
    const Answer answer = call(name, std::move(args));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
    return answer.ok ? json::parse(answer.json) : json();
  }

  // An indexed file with `body` as its text; its id.
  std::int64_t index_file(std::string_view path, std::string_view body) {
    // The writer stays locked until the function returns, so a test must not call this while it
    // holds the writer itself.
    auto guard = rig_.state().store.lock();
    if (!guard) throw std::runtime_error("writer lock");
    auto& connection = (*guard)->connection;
    // Workspace 1 and root 1 are inserted only if absent, so a test can index several files in
    // turn. Each call adds its own files row, and a failure in any of the three statements throws.
    if (!connection.execute("INSERT OR IGNORE INTO workspaces(id,name,created_at) VALUES(1,'W',1)") ||
        !connection.execute("INSERT OR IGNORE INTO roots(id,workspace_id,path,added_at) VALUES(1,1,'/docs',1)") ||
        !connection.execute("INSERT INTO files(root_id,path,size,mtime,indexed_at) VALUES(1,?1,1,1,1)", path)) {
      throw std::runtime_error("cannot seed the file");
    }
    // Read before the body is stored, because further inserts on this connection could change the
    // last row id.
    const std::int64_t id = connection.last_insert_rowid();
    const std::vector<search::FileBody> entry = {{id, std::string(body), std::string(path)}};
    auto written = search::upsert_file_bodies(connection, entry);
    // Success alone is not enough: the returned list must be empty too, or the seeding counts as
    // failed.
    if (!written || !written->empty()) throw std::runtime_error("body");
    return id;
  }

  // The details of the audit rows of `kind`, oldest first, once every row
  // handed to the later writer is written.
  std::vector<json> audits(std::string_view kind) {
    // Must come before the lock below. The pending rows need the writer, so waiting for them while
    // holding it would never end.
    common::wait_for_later_writes();
    std::vector<json> details;
    auto guard = rig_.state().store.lock();
    if (!guard) return details;
    auto statement = (*guard)->connection.prepare("SELECT detail_json FROM audit_log WHERE kind=?1 ORDER BY id");
    if (!statement || !statement->bind(1, kind)) return details;
    while (statement->step().value_or(false)) details.push_back(json::parse(statement->column_text(0).value_or("")));
    return details;
  }

  AppState& state() { return rig_.state(); }
  platform::HeadlessShell& shell() { return rig_.shell(); }

 private:
  StoreCommandRig rig_{bodies()};
};

TEST_F(SearchCommandsTest, SearchFindsTheLastWordAsAPrefixAndMarksTheMatches) {
  const std::int64_t id = index_file(kReportPath, "The well-known report on the harbour.");
  index_file("/docs/other.txt", "Nothing of interest here.");

  // "rep" matches "report" as a prefix, while "well-known" has to match as written. The second
  // file shares neither word, so one hit is expected.
  const json hits = value("search_fts", {{"query", "well-known rep"}, {"limit", 5}});
  ASSERT_EQ(hits.size(), 1u) << hits;
  EXPECT_EQ(hits[0]["file_id"], id);
  EXPECT_EQ(hits[0]["path"], kReportPath);
  const std::string snippet = hits[0]["snippet"];
  EXPECT_NE(snippet.find("[report]"), std::string::npos) << snippet;
  // Scores of hits are below zero, so code that ranks or filters them cannot take zero as the
  // lowest value.
  EXPECT_LT(hits[0]["score"].get<double>(), 0);
  // Only the last word is a prefix.
  EXPECT_EQ(value("search_fts", {{"query", "rep well-known"}, {"limit", 5}}), json::array());

  const auto rows = audits("search");
  ASSERT_EQ(rows.size(), 2u);
  // The audit keeps the query as typed. The search that found nothing has a row as well, with zero
  // hits.
  EXPECT_EQ(rows[0], (json{{"hits", 1}, {"mode", "bm25"}, {"q", "well-known rep"}, {"source", "gui"}}));
  EXPECT_EQ(rows[1]["hits"], 0);
}

// A search reads its hits through a reader and answers before it writes its
// audit row through the writer. With the writer busy, every search still
// answers, no reader stays held for a window's read, and each row is written
// once the writer is free.
TEST_F(SearchCommandsTest, SearchesAnswerBeforeTheWriterTakesTheirAuditRowsAndHoldNoReader) {
  // Bounds every wait, so a command stuck on a lock fails the test instead of hanging it.
  constexpr auto kPatience = std::chrono::seconds(20);
  index_file(kReportPath, "The well-known report.");
  {
    // Held to the end of this block, which keeps the audit rows from being written. It has to be
    // released before audits() below, which waits for those rows and then locks the writer itself.
    auto writer = state().store.lock();
    ASSERT_TRUE(writer);
    std::vector<std::future<Answer>> searches;
    // One search for each interface reader: if searches kept their readers until the audit was
    // written, the whole pool would be taken.
    for (std::size_t i = 0; i < kUiReaderCount; ++i) {
      searches.push_back(send("search_fts", {{"query", "report"}, {"limit", 5}}));
    }
    for (auto& search : searches) {
      ASSERT_EQ(search.wait_for(kPatience), std::future_status::ready) << "a search waited for the writer";
      const Answer hits = search.get();
      ASSERT_TRUE(hits.ok) << hits.json;
      EXPECT_EQ(json::parse(hits.json).size(), 1u);
    }
    // A second full round, sent while the audit rows still wait. It can finish only if the
    // searches have given their readers back. No preferences are stored, so each read answers an
    // empty list.
    std::vector<std::future<Answer>> reads;
    for (std::size_t i = 0; i < kUiReaderCount; ++i) reads.push_back(send("memory_list_prefs"));
    for (auto& read : reads) {
      ASSERT_EQ(read.wait_for(kPatience), std::future_status::ready) << "a reader stayed held by a search";
      EXPECT_EQ(read.get(), (Answer{true, "[]"}));
    }
  }
  // With the writer free again, each search has left exactly one row; the preference reads add
  // none of this kind.
  EXPECT_EQ(audits("search").size(), kUiReaderCount);
}

TEST_F(SearchCommandsTest, SearchWithoutTermsOrRoomAnswersNothing) {
  index_file(kReportPath, "The well-known report.");
  struct Case {
    json args;
    std::string expected;
  };
  // A limit of 0 and a query of punctuation alone are valid and give an empty list. A limit of -1
  // is refused while the arguments are read, before any search.
  const Case cases[] = {
      {{{"query", "report"}, {"limit", 0}}, "[]"},
      {{{"query", " ?! \"*\" "}, {"limit", 5}}, "[]"},
      {{{"query", "report"}, {"limit", -1}},
       json_string("invalid args `limit` for command `search_fts`: invalid value: integer `-1`, expected u64")},
  };
  for (const auto& test : cases) {
    const Answer answer = call("search_fts", test.args);
    EXPECT_EQ(answer.json, test.expected) << test.args;
  }
}

TEST_F(SearchCommandsTest, SearchIgnoresAnAuditTheWriterCannotTake) {
  index_file(kReportPath, "The well-known report.");
  {
    auto guard = state().store.lock();
    ASSERT_TRUE(guard);
    // Without its table the audit insert must fail, yet the search still has to answer with its
    // one hit.
    ASSERT_TRUE((*guard)->connection.execute("DROP TABLE audit_log"));
  }
  EXPECT_EQ(value("search_fts", {{"query", "report"}, {"limit", 5}}).size(), 1u);
}

TEST_F(SearchCommandsTest, ABlankQuestionIsAnsweredEmptyAndAudited) {
  // The blank question is echoed untrimmed, and the mode is written "Empty" in the answer but
  // "empty" in the audit row.
  const Answer answer = call("ask", {{"question", " "}});
  EXPECT_EQ(answer,
            (Answer{true, R"({"question":" ","summary":"empty question","citations":[],"mode":"Empty","plan":null})"}));
  const auto rows = audits("ask");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (json{{"citations", 0}, {"mode", "empty"}, {"q", " "}, {"source", "gui"}}));
  // A question enters the work gate even when blank, so zero counts show that it has left again.
  EXPECT_EQ(state().work_gate->counts(), WorkGateCounts{});
}

TEST_F(SearchCommandsTest, ASignedOutQuestionIsAnsweredByKeywordAndAudited) {
  const std::int64_t id = index_file(kReportPath, "The harbour budget for next year.");
  index_file("/docs/other.txt", "Nothing of interest here.");
  // A k of 0 is raised to 1, which still leaves room for the one matching file. The answer carries
  // the trimmed question, while the audit row below keeps the outer spaces.
  const json answer = value("ask", {{"question", " find the files about budget "}, {"k", 0}});
  EXPECT_EQ(answer["question"], "find the files about budget");
  EXPECT_EQ(answer["mode"], "Bm25");
  EXPECT_EQ(answer["summary"], "One file matches \"find the files about budget\" by keyword: /docs/report.txt.");
  ASSERT_EQ(answer["citations"].size(), 1u) << answer;
  EXPECT_EQ(answer["citations"][0]["file_id"], id);
  // Signed out, the query parser makes no plan.
  EXPECT_TRUE(answer["plan"].is_null());
  const auto rows = audits("ask");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (json{{"citations", 1}, {"mode", "bm25"}, {"q", " find the files about budget "}, {"source", "gui"}}));
  EXPECT_EQ(state().work_gate->counts(), WorkGateCounts{});
}

TEST_F(SearchCommandsTest, WorkTheGateGuardsIsRefusedWhileAnUpdateInstalls) {
  // Held for the whole test, so each command meets a closed gate.
  auto installing = work_gate_enter_exclusive(state().work_gate);
  ASSERT_TRUE(installing);
  struct Case {
    std::string command;
    json args;
  };
  // The gate is checked first. A blank question would otherwise be answered at once, and the index
  // jobs would complain that nobody is signed in; here all three give the same refusal.
  const Case cases[] = {
      {"ask", {{"question", " "}}},
      {"index_embeddings", json::object()},
      {"index_doc_metadata", {{"workspace", "W"}}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(call(test.command, test.args), (Answer{false, json_string("update_installing")})) << test.command;
  }
  // A refused question leaves no audit row, and a refused job sends no event.
  EXPECT_TRUE(audits("ask").empty());
  EXPECT_TRUE(shell().recorded_events().empty());
}

TEST_F(SearchCommandsTest, IndexJobsRefuseBeforeTheyStart) {
  struct Case {
    std::string command;
    json args;
    std::string expected;
  };
  // The cases show the order of the checks: arguments, then sign-in, then workspace. "Nowhere"
  // does not exist, but signed out the caller hears only about signing in. The limit of -5 gets
  // past argument reading, unlike a negative search limit.
  const Case cases[] = {
      {"index_doc_metadata", {{"limit", 3}},
       "invalid args `workspace` for command `index_doc_metadata`: command index_doc_metadata missing required key "
       "workspace"},
      // Nobody signed in: the test process has no account session.
      {"index_doc_metadata", {{"workspace", "W"}}, std::string(kSignInBeforeIndexing)},
      {"index_embeddings", json::object(), std::string(kSignInBeforeIndexing)},
      {"index_embeddings", {{"workspace", "Nowhere"}, {"limit", -5}}, std::string(kSignInBeforeIndexing)},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(call(test.command, test.args), (Answer{false, json_string(test.expected)})) << test.args;
  }
  EXPECT_TRUE(shell().recorded_events().empty());
  // Refused jobs must give their place in the gate back, or a later exclusive entry could be
  // blocked.
  EXPECT_EQ(state().work_gate->counts(), WorkGateCounts{});
}

// Signed in for one test; the session is the process's, so it goes again.
class SignedIn {
 public:
  SignedIn() { EXPECT_TRUE(account::set_account_session(account::AccountSession{"token", nullptr, true})); }
  ~SignedIn() { EXPECT_TRUE(account::set_account_session(std::nullopt)); }
  // A copy's destructor would end the session while the first object still stands for it.
  SignedIn(const SignedIn&) = delete;
  SignedIn& operator=(const SignedIn&) = delete;
};

TEST_F(SearchCommandsTest, IndexJobsNameAMissingWorkspaceAndEmbedNothingWithoutProgress) {
  // Lives to the end of the test. With a session set, the jobs get past the sign-in check and
  // reach the workspace lookup.
  const SignedIn signed_in;
  index_file(kReportPath, "The well-known report.");
  struct Case {
    std::string command;
    json args;
    std::string expected_error;
  };
  const Case failures[] = {
      {"index_embeddings", {{"workspace", "Nowhere"}}, "workspace 'Nowhere' not found"},
      {"index_doc_metadata", {{"workspace", "Nowhere"}}, "workspace 'Nowhere' not found"},
  };
  for (const auto& test : failures) {
    EXPECT_EQ(call(test.command, test.args), (Answer{false, json_string(test.expected_error)})) << test.command;
  }

  // The one file has no description yet, so nothing is embedded and no
  // embedding model is asked for.
  const Answer embedded = call("index_embeddings", {{"workspace", "W"}, {"limit", 10}});
  ASSERT_TRUE(embedded.ok) << embedded.json;
  const json report = json::parse(embedded.json);
  EXPECT_EQ(report["candidates"], 0);
  EXPECT_EQ(report["embedded"], 0);
  // Key order is checked in the raw text, because nlohmann::json sorts the keys of a parsed object
  // and would hide it.
  EXPECT_EQ(embedded.json.find("{\"model\":"), 0u) << embedded.json;
  EXPECT_LT(embedded.json.find("\"candidates\""), embedded.json.find("\"current_total\"")) << embedded.json;
  EXPECT_TRUE(shell().recorded_events().empty());
  EXPECT_EQ(state().work_gate->counts(), WorkGateCounts{});
}

TEST_F(SearchCommandsTest, FilePathNamesTheIndexedFileOfTheAskingWorkspaceOrWhyNot) {
  const std::int64_t id = index_file(kReportPath, "The well-known report.");
  std::int64_t other_id = 0;
  {
    // A second workspace with its own root and file, inserted by hand because index_file() puts
    // everything in workspace 1. The lock ends with the block, before the commands run.
    auto guard = state().store.lock();
    ASSERT_TRUE(guard);
    auto& connection = (*guard)->connection;
    ASSERT_TRUE(connection.execute("INSERT INTO workspaces(id,name,created_at) VALUES(2,'V',1)"));
    ASSERT_TRUE(connection.execute("INSERT INTO roots(id,workspace_id,path,added_at) VALUES(2,2,'/private',1)"));
    ASSERT_TRUE(connection.execute("INSERT INTO files(root_id,path,size,mtime,indexed_at) VALUES(2,'/private/v.txt',1,1,1)"));
    other_id = connection.last_insert_rowid();
  }
  struct Case {
    std::int64_t file_id;
    std::string workspace;
    Answer expected;
  };
  // Each file is found from its own workspace and refused from the other, though both ids exist in
  // the index. An unknown id and an unknown workspace have messages of their own.
  const Case cases[] = {
      {id, "W", {true, json(kReportPath).dump()}},
      {other_id, "V", {true, json("/private/v.txt").dump()}},
      {other_id, "W", {false, json_string(fmt::format("file_id {} is not in workspace 'W'", other_id))}},
      {id, "V", {false, json_string(fmt::format("file_id {} is not in workspace 'V'", id))}},
      {999, "W", {false, json_string("file_id 999 not in index: Query returned no rows")}},
      {id, "Nowhere", {false, json_string("workspace 'Nowhere' not found")}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(call("get_file_path", {{"fileId", test.file_id}, {"workspace", test.workspace}}), test.expected)
        << test.file_id << " in " << test.workspace;
  }
  EXPECT_EQ(call("get_file_path", {{"fileId", id}}),
            (Answer{false, json_string("invalid args `workspace` for command `get_file_path`: command get_file_path "
                                       "missing required key workspace")}));
}

TEST_F(SearchCommandsTest, RecommendationsKeepWithinTheirBounds) {
  struct Case {
    std::optional<std::uint64_t> limit;
    std::uint64_t expected;
  };
  // No limit means 6; a given one is held between 3 and 12, so 0 and 1 become 3, 7 stays 7 and 100
  // becomes 12.
  const Case cases[] = {{std::nullopt, 6}, {0, 3}, {1, 3}, {3, 3}, {7, 7}, {12, 12}, {100, 12}};
  for (const auto& test : cases) EXPECT_EQ(recommendation_count(test.limit), test.expected);

  index_file(kReportPath, "The well-known report.");
  const json english = value("ask_recommendations", {{"limit", 1}});
  ASSERT_TRUE(english.is_array());
  EXPECT_GE(english.size(), 1u);
  // The requested 1 is raised to 3, so up to three suggestions may come back.
  EXPECT_LE(english.size(), 3u);
  EXPECT_NE(value("ask_recommendations", {{"lang", "zh-CN"}}), value("ask_recommendations", {{"lang", "ZH"}}));
}

// Only the lower end is adjusted: 0 becomes 1, while 40 passes through unchanged.
TEST(AskCitationCount, AbsentIsFiveAndZeroIsOne) {
  EXPECT_EQ(ask_citation_count(std::nullopt), 5u);
  EXPECT_EQ(ask_citation_count(0), 1u);
  EXPECT_EQ(ask_citation_count(40), 40u);
}

// No limit stays absent, which leaves the choice to the job. A negative one becomes 0, not a huge
// unsigned number: -5 gives 0 and 30 stays 30.
TEST(EmbeddingCandidateCap, KeepsTheJobDefaultAndRefusesNegativeCaps) {
  EXPECT_EQ(embedding_candidate_cap(std::nullopt), std::nullopt);
  EXPECT_EQ(embedding_candidate_cap(-5), 0u);
  EXPECT_EQ(embedding_candidate_cap(30), 30u);
}

}  // namespace
}  // namespace tarvo::desktop::testing
