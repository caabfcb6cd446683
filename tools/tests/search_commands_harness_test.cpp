// The search, question and index-job commands through the harness program,
// signed out, over a store the test indexed itself: the full-text search
// finds and marks a prefix and audits itself, a blank question is answered
// empty and another by keyword, the suggestions keep
// their floor, and the index jobs refuse before any progress is sent. Then
// signed in against the stand-in backend, with the background workers
// paused for the launch, the two jobs run on demand: the document gets its
// metadata and its description an embedding, and the windows hear how far
// each job came.

#include "store/connection.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/harness_runner.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nlohmann::json;
using tarvo::testing::TempDir;

// Runs the harness program as a separate process over a store prepared on disk, then judges it by
// the lines it printed, its exit status and the rows it left behind. The fixture's temporary home
// is the one thing the test and that process share: set-up fills it with a file and matching
// database rows, the harness works on it, and the audit and metadata tables are read back after
// the run has ended. Commands go in as one JSON object per line, and answers are matched to them
// by position. The signed-in tests also point the harness at a fake backend, whose request counts
// show which steps asked the model.
constexpr std::string_view kBody = "The well-known report on the harbour, third edition.";

// GoogleTest builds a new fixture for each test, so every test starts from a fresh home holding
// one workspace, W, and one indexed file. Rows or settings written by one test are not seen by
// another.
class SearchCommandsHarnessTest : public ::testing::Test {
 protected:
  // The order matters: the root folder must exist before the file is written, and the workspace
  // must be seeded before the files row, which takes its root_id from the roots table. A failed
  // ASSERT here keeps the test body from running.
  void SetUp() override {
    std::filesystem::create_directories(root());
    std::ofstream(report(), std::ios::binary) << kBody;
    const auto seeded = tarvo::testing::seed_workspace(db_path(), "W", root());
    ASSERT_TRUE(seeded) << seeded.error();
    auto store = tarvo::store::open_store_at(db_path());
    ASSERT_TRUE(store) << store.error().message();
    auto& connection = store->connection;
    // Size and mtime are both given as 1, while the file on disk holds 52 bytes. A search doesn't
    // mind, but a later scan sees the difference and indexes the file again.
    ASSERT_TRUE(connection.execute(
        "INSERT INTO files(root_id,path,size,mtime,indexed_at) VALUES((SELECT id FROM roots),?1,1,1,1)",
        report().string()));
    // The full-text index follows files_ext by its triggers.
    const auto body = connection.execute("INSERT INTO files_ext(file_id,body,path) VALUES(?1,?2,?3)",
                                         connection.last_insert_rowid(), kBody, report().string());
    // The row id passed above is read before this second insert runs, so it still names the files
    // row and ties the body to it.
    ASSERT_TRUE(body) << body.error().message();
  }

  // Symbolic links in the temporary path are resolved here, because this spelling is stored in the
  // database and compared as text with the paths the commands return. The weak form also works
  // before the folder exists, as in the first call from SetUp.
  std::filesystem::path root() const { return std::filesystem::weakly_canonical(home_.path()) / "root"; }
  std::filesystem::path report() const { return root() / "report.txt"; }
  // The harness is given only the home folder, so this has to be the place under it where the
  // harness keeps its store. Otherwise the test would seed one database and the program open
  // another.
  std::filesystem::path db_path() const { return home_ / "data" / "tarvo" / "tarvo.db"; }

  // The details of one kind of audit row, oldest first, so that callers can index them in the
  // order the commands ran. A store that can't be opened or queried gives an empty list, which is
  // why callers check the size, or compare the whole list, before trusting an element.
  std::vector<json> audits(std::string_view kind) const {
    std::vector<json> details;
    auto connection = tarvo::store::Connection::open(db_path(), SQLITE_OPEN_READONLY);
    if (!connection) return details;
    auto statement = connection->prepare("SELECT detail_json FROM audit_log WHERE kind=?1 ORDER BY id");
    if (!statement || !statement->bind(1, kind)) return details;
    while (statement->step().value_or(false)) details.push_back(json::parse(statement->column_text(0).value_or("")));
    return details;
  }

  // Nothing but the commands indexes during the next launch.
  void pause_background_once() const {
    auto store = tarvo::store::open_store_at(db_path());
    // An ASSERT in a helper returns from the helper alone: the test is marked as failed but goes
    // on to launch the harness.
    ASSERT_TRUE(store);
    // Must be written before the launch it is meant for. The connection closes when this function
    // returns, so it isn't held open while the harness runs.
    ASSERT_TRUE(store->connection.execute(
        "INSERT INTO app_settings(key,value,updated_at) VALUES('acceptance.pause_background_once','1',0)"));
  }

  // One launch of the harness against `backend` running `calls` in turn.
  tarvo::testing::HarnessRun run_signed_in(const tarvo::testing::FakeBackend& backend,
                                           const std::vector<json>& calls) const {
    std::string script;
    // A compact dump escapes line breaks inside strings, so each call stays on one line, as the
    // script format needs.
    for (const auto& call : calls) script += call.dump() + "\n";
    return tarvo::testing::run_harness(home_, script,
                                       {"TARVO_HARNESS_CONNECT_TO=" + backend.connect_to(),
                                        "TARVO_HARNESS_CA_FILE=" + backend.ca_file().string(),
                                        "TARVO_HARNESS_CREDENTIALS=" + (home_ / "credentials").string()});
  }

  TempDir home_;
};

// A Responses answer whose one message holds `text`.
std::string message_answer(std::string_view id, const json& text) {
  // The text is JSON inside JSON: the value is dumped to a string first, and that string is
  // escaped again with the whole answer. An object {"a":1} therefore travels as "{\"a\":1}", and
  // the reader has to parse twice.
  const json part = {{"type", "output_text"}, {"text", text.dump()}};
  return json{{"id", id}, {"output", json::array({{{"type", "message"}, {"content", json::array({part})}}})}}.dump();
}

TEST_F(SearchCommandsHarnessTest, SearchesAndQuestionsAnswerAndIndexJobsWaitForAnAccount) {
  // The checks below use positions in this list, so answers[3] belongs to the blank question. A
  // call added in the middle shifts every index after it.
  const std::vector<json> calls = {
      {{"cmd", "search_fts"}, {"args", {{"query", "well-known rep"}, {"limit", 5}}}},
      {{"cmd", "search_fts"}, {"args", {{"query", "report"}, {"limit", 0}}}},
      {{"cmd", "search_fts"}, {"args", {{"query", "report"}, {"limit", -1}}}},
      {{"cmd", "ask"}, {"args", {{"question", " "}}}},
      {{"cmd", "ask"}, {"args", {{"question", "Where is the harbour report?"}}}},
      {{"cmd", "ask_recommendations"}, {"args", {{"limit", 1}}}},
      {{"cmd", "index_doc_metadata"}, {"args", json::object()}},
      {{"cmd", "index_doc_metadata"}, {"args", {{"workspace", "W"}}}},
      {{"cmd", "index_embeddings"}, {"args", json::object()}},
  };
  std::string script;
  for (const auto& call : calls) script += call.dump() + "\n";
  const auto run = tarvo::testing::run_harness(home_, script);
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;

  std::vector<std::string> answers;
  std::vector<std::string> events;
  for (const auto& line : run.lines) {
    // With exceptions turned off, a line that isn't JSON parses to a discarded value, which is not
    // an object, and is skipped.
    const json parsed = json::parse(line, nullptr, false);
    if (!parsed.is_object()) continue;
    // The raw line is kept rather than the parsed value, because several answers are compared as
    // exact text, key order included.
    if (parsed.contains("cmd")) answers.push_back(line);
    if (parsed.contains("event")) events.push_back(parsed.value("event", ""));
  }
  ASSERT_EQ(answers.size(), calls.size());

  const json found = json::parse(answers[0]);
  ASSERT_EQ(found["reply"].size(), 1u) << answers[0];
  EXPECT_EQ(found["reply"][0]["path"], report().string());
  const std::string snippet = found["reply"][0]["snippet"];
  // The query ends in the unfinished word "rep". The brackets must enclose the whole word
  // "report", which shows that the last term matched as a prefix, while the hyphenated
  // "well-known" is marked from its first part.
  EXPECT_NE(snippet.find("[well"), std::string::npos) << snippet;
  EXPECT_NE(snippet.find("[report]"), std::string::npos) << snippet;
  // A limit of 0 is accepted and gives an empty list, whereas -1 below is refused while the
  // arguments are being read.
  EXPECT_EQ(answers[1], R"({"cmd":"search_fts","reply":[]})");
  EXPECT_EQ(answers[2],
            R"({"cmd":"search_fts","error":"invalid args `limit` for command `search_fts`: invalid value: integer `-1`, expected u64"})");
  EXPECT_EQ(answers[3],
            R"({"cmd":"ask","reply":{"question":" ","summary":"empty question","citations":[],"mode":"Empty","plan":null}})");
  const json asked = json::parse(answers[4])["reply"];
  EXPECT_EQ(asked["mode"], "Bm25") << answers[4];
  EXPECT_EQ(asked["summary"],
            fmt::format("One file matches \"Where is the harbour report?\" by keyword: {}.", report().string()));
  EXPECT_TRUE(asked["plan"].is_null()) << "signed out, nothing is planned";
  const json suggested = json::parse(answers[5])["reply"];
  ASSERT_TRUE(suggested.is_array()) << answers[5];
  EXPECT_FALSE(suggested.empty());
  // The call asked for 1, yet up to three suggestions are accepted, since the floor wins over a
  // smaller limit.
  EXPECT_LE(suggested.size(), 3u);
  // The missing workspace is reported even though nobody is signed in, so the arguments are
  // checked before the account. With the workspace given, the next answer is the account refusal
  // instead.
  EXPECT_EQ(answers[6],
            R"({"cmd":"index_doc_metadata","error":"invalid args `workspace` for command `index_doc_metadata`: command index_doc_metadata missing required key workspace"})");
  EXPECT_EQ(answers[7], R"({"cmd":"index_doc_metadata","error":"Sign in to your Tarvo account before indexing"})");
  EXPECT_EQ(answers[8], R"({"cmd":"index_embeddings","error":"Sign in to your Tarvo account before indexing"})");
  for (const auto& event : events) {
    EXPECT_NE(event, "tarvo://doc-meta-progress");
    EXPECT_NE(event, "tarvo://embed-progress");
  }

  const auto searches = audits("search");
  // Three searches were sent but two are audited: the limit of 0 ran and is recorded with no hits,
  // while the refused -1 never became a search.
  ASSERT_EQ(searches.size(), 2u);
  // The extra parentheses keep the commas inside the braces from being taken as separate macro
  // arguments.
  EXPECT_EQ(searches[0], (json{{"hits", 1}, {"mode", "bm25"}, {"q", "well-known rep"}, {"source", "gui"}}));
  EXPECT_EQ(searches[1]["hits"], 0);
  const auto questions = audits("ask");
  // The blank question leaves a row too, although it was answered without a search. Modes are
  // lower case here and capitalised in the replies.
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0]["mode"], "empty");
  EXPECT_EQ(questions[1]["mode"], "bm25");
}

// The harness leaves as soon as the last reply is out; the search's audit
// row, written after its reply, is in the store all the same.
TEST_F(SearchCommandsHarnessTest, ASearchRepliedJustBeforeTheExitIsAudited) {
  const json call = {{"cmd", "search_fts"}, {"args", {{"query", "harbour"}, {"limit", 5}}}};
  const auto run = tarvo::testing::run_harness(home_, call.dump() + "\n");
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  const auto replied = std::count_if(run.lines.begin(), run.lines.end(), [](const std::string& line) {
    const json parsed = json::parse(line, nullptr, false);
    return parsed.is_object() && parsed.value("cmd", "") == "search_fts" && parsed.contains("reply");
  });
  EXPECT_EQ(replied, 1);
  // The store is read only after the harness process has ended, so the row must have been written
  // before the exit. Comparing the whole list also rules out a second row for the same search.
  EXPECT_EQ(audits("search"), (std::vector<json>{{{"hits", 1}, {"mode", "bm25"}, {"q", "harbour"}, {"source", "gui"}}}));
}

// The classifier's answer: a FileDoc in a Responses message.
std::string classified_answer() {
  // Two values matter later: doc_type is read back from the metadata table, and the description is
  // the text that the embedding job needs.
  const json doc = {{"doc_type", "research"},
                    {"file_extension", "txt"},
                    {"file_path", "report.txt"},
                    {"is_in_project", false},
                    {"description", "A report on the harbour."},
                    {"topic_cluster", "harbour reports"},
                    {"keywords", {"harbour", "report"}},
                    {"language", "en"}};
  return message_answer("resp_doc", doc);
}

TEST_F(SearchCommandsHarnessTest, SignedInTheIndexJobsRunOnDemandAndReportTheirProgress) {
  auto started = tarvo::testing::FakeBackend::start();
  ASSERT_TRUE(started) << started.error();
  auto backend = std::move(*started);
  backend->set_answer("POST", "/responses", {.body = classified_answer()});
  // Without the pause a background worker could classify the document first, and the counts of one
  // classified document and one model request would no longer be down to the commands.
  pause_background_once();
  // Each step needs the one before it: the account for the jobs, the scan for a current file row,
  // and the metadata for a description to embed. The last call repeats the metadata job to show
  // that unchanged work is skipped.
  const std::vector<json> calls = {
      {{"cmd", "account_login"}, {"args", {{"email", "user@example.com"}, {"password", "correct horse battery"}}}},
      // The row the fixture wrote does not match the file on disk.
      {{"cmd", "scan_workspace"}, {"args", {{"workspace", "W"}}}},
      {{"cmd", "index_doc_metadata"}, {"args", {{"workspace", "W"}}}},
      {{"cmd", "index_embeddings"}, {"args", {{"workspace", "W"}}}},
      {{"cmd", "index_doc_metadata"}, {"args", {{"workspace", "W"}}}},
  };
  const auto run = run_signed_in(*backend, calls);
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;

  std::vector<json> answers;
  std::vector<std::string> events;
  for (const auto& line : run.lines) {
    const json parsed = json::parse(line, nullptr, false);
    if (!parsed.is_object()) continue;
    if (parsed.contains("cmd")) answers.push_back(parsed);
    if (parsed.contains("event")) events.push_back(parsed.value("event", ""));
  }
  ASSERT_EQ(answers.size(), calls.size());
  for (const auto& answer : answers) EXPECT_FALSE(answer.contains("error")) << answer.dump();

  // The default of -1 can't equal an expected count, so a reply lacking the field fails instead of
  // passing as zero.
  EXPECT_EQ(answers[1]["reply"].value("indexed", -1), 1) << answers[1].dump();
  const json first = answers[2]["reply"];
  EXPECT_EQ(first.value("classified", -1), 1) << first.dump();
  EXPECT_EQ(answers[3]["reply"].value("embedded", -1), 1) << answers[3].dump();
  EXPECT_EQ(backend->count("POST", "/responses"), 1u) << "the second metadata run finds the document current";
  EXPECT_EQ(answers[4]["reply"].value("classified", -1), 0) << answers[4].dump();
  EXPECT_EQ(answers[4]["reply"].value("skipped_cached", -1), 1) << answers[4].dump();
  EXPECT_GE(backend->count("POST", "/embeddings"), 1u);
  EXPECT_NE(std::find(events.begin(), events.end(), "tarvo://doc-meta-progress"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "tarvo://embed-progress"), events.end());

  auto connection = tarvo::store::Connection::open(db_path(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(connection);
  // No filter is needed, as the workspace holds a single document and so a single metadata row.
  auto types = connection->prepare("SELECT doc_type FROM file_doc_metadata");
  ASSERT_TRUE(types && types->step().value_or(false));
  EXPECT_EQ(types->column_text(0).value_or(""), "research");
}

// The query parser's answer: a QueryPlan in a Responses message.
std::string planned_answer() {
  const json plan = {{"intent", "find_file"},        {"refined_query", "budget documents"},
                     {"keyword_hints", {"budget"}},  {"extension_any", json::array()},
                     {"recency", "any"},             {"answer_style", "one_line"},
                     {"language", "en"}};
  return message_answer("resp_plan", plan);
}

TEST_F(SearchCommandsHarnessTest, SignedInAQuestionIsPlannedAndAnsweredByKeywordBeforeAnythingIsEmbedded) {
  // Written after the fixture's rows, so the store doesn't know this file until the scan in the
  // script finds it. That scan has to come before the question.
  std::ofstream(root() / "budget.txt", std::ios::binary) << "The budget for the harbour works.";
  auto started = tarvo::testing::FakeBackend::start();
  ASSERT_TRUE(started) << started.error();
  auto backend = std::move(*started);
  backend->set_answer("POST", "/responses", {.body = planned_answer()});
  pause_background_once();
  const std::vector<json> calls = {
      {{"cmd", "account_login"}, {"args", {{"email", "user@example.com"}, {"password", "correct horse battery"}}}},
      {{"cmd", "scan_workspace"}, {"args", {{"workspace", "W"}}}},
      {{"cmd", "ask"}, {"args", {{"question", "find the files about budget"}}}},
  };
  const auto run = run_signed_in(*backend, calls);
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  std::vector<json> answers;
  for (const auto& line : run.lines) {
    const json parsed = json::parse(line, nullptr, false);
    if (parsed.is_object() && parsed.contains("cmd")) answers.push_back(parsed);
  }
  ASSERT_EQ(answers.size(), calls.size());
  const json asked = answers[2]["reply"];
  ASSERT_TRUE(asked.is_object()) << answers[2].dump();
  EXPECT_EQ(asked["mode"], "Bm25") << asked.dump();
  // The other file also contains "the", a word of the question, so a single citation shows that
  // sharing such a word is not enough to be cited.
  ASSERT_EQ(asked["citations"].size(), 1u) << asked.dump();
  EXPECT_EQ(asked["citations"][0]["path"], (root() / "budget.txt").string());
  EXPECT_EQ(asked["plan"]["refined_query"], "budget documents") << asked.dump();
  EXPECT_EQ(asked["plan"]["keyword_hints"], json::array({"budget"}));
  // The one request is the planning of the question. The summary and citations cost no second one,
  // and the paused workers add none.
  EXPECT_EQ(backend->count("POST", "/responses"), 1u);
  EXPECT_EQ(backend->count("POST", "/embeddings"), 0u) << "no description to embed, no vector to compare";
}

}  // namespace
