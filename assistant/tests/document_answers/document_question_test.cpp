// Answering questions about indexed files over a store the test fills:
// signed out the keyword path answers at once; signed in to the stand-in
// backend the stale descriptions are embedded first and the semantic search
// answers, falling back to the keyword path when a step fails.

#include "assistant/document_answers/document_question.hpp"

#include "account/journal/tests/journal_stand_in.hpp"
#include "assistant/document_answers/document_answer_texts.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "common/logging/logging.hpp"
#include "search/fts/body_text.hpp"
#include "search/semantic/embedding_config.hpp"
#include "store/migrate.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Indexed files under one workspace, each with a body and, when given, a
// classifier description.
class IndexedFiles {
 public:
  // Creates workspace 1 and root 1, which add() refers to by number, so only one of these can be
  // set up per store.
  explicit IndexedFiles(store::Connection& connection) : connection_(connection) {
    EXPECT_TRUE(connection_.execute_batch(
        "INSERT INTO workspaces(id,name,created_at) VALUES(1,'one',0);"
        "INSERT INTO roots(id,workspace_id,path,added_at) VALUES(1,1,'/docs',0);"));
  }

  // Returns the id of the new file row. The name must be new within the store, since the path is
  // built from it.
  std::int64_t add(const std::string& name, std::string_view body, std::optional<std::string> description = {}) {
    const std::string path = "/docs/" + name;
    EXPECT_TRUE(connection_.execute("INSERT INTO files(root_id,path,ext,indexed_at) VALUES(1,?1,'txt',0)", path));
    // Read straight after the insert: the statements below may insert rows of their own, and the
    // connection remembers only the latest id.
    const std::int64_t id = connection_.last_insert_rowid();
    const std::vector<search::FileBody> entry = {{id, std::string(body), path}};
    auto written = search::upsert_file_bodies(connection_, entry);
    // The write must succeed and also return an empty list; checking only the first would let a
    // partial result through.
    EXPECT_TRUE(written && written->empty());
    // Without a description no metadata row is written, and the file then has nothing to embed for
    // the semantic search.
    if (description) {
      EXPECT_TRUE(connection_.execute(
          "INSERT INTO file_doc_metadata(file_id,model,body_hash,doc_type,description,topic_cluster,language,"
          "is_in_project,keywords_json,raw_json,created_at) VALUES(?1,'m','h','note',?2,'t','en',0,'[]','{}',0)",
          id, *description));
    }
    return id;
  }

 private:
  // Not owned: the connection has to outlive this object and stay at the same address.
  store::Connection& connection_;
};

std::vector<std::string> paths_of(const DocumentAnswer& answer) {
  std::vector<std::string> paths;
  for (const DocumentHit& hit : answer.hits) paths.push_back(hit.path);
  return paths;
}

// No account is set up here, so questions take the keyword path without any backend.
class SignedOutAnswerTest : public testing::ChatStoreTest {
 protected:
  DocumentAnswer ask(std::string_view question, std::uint64_t limit = 5) {
    auto answer = answer_document_question(connection(), question, limit, std::nullopt);
    EXPECT_TRUE(answer) << answer.error().message();
    // After a failure the test goes on with a default answer, so later checks fail normally
    // instead of reading a missing value.
    return answer ? std::move(*answer) : DocumentAnswer{};
  }
};

// The blank text is returned untrimmed, while other questions come back with their outer spaces
// removed, as the next test shows.
TEST_F(SignedOutAnswerTest, ABlankQuestionIsAnsweredEmptyAsPassed) {
  const DocumentAnswer answer = ask("   ");
  EXPECT_EQ(answer.question, "   ");
  EXPECT_EQ(answer.summary, kEmptyQuestionSummary);
  EXPECT_EQ(answer.mode, AnswerMode::Empty);
  EXPECT_TRUE(answer.hits.empty());
  EXPECT_FALSE(answer.plan);
}

// The answer quotes the whole trimmed question although only "budget" is searched for. Matched
// words are bracketed in the snippet.
TEST_F(SignedOutAnswerTest, TheKeywordPathAnswersWithItsSummaryLines) {
  IndexedFiles files(connection());
  const std::int64_t budget = files.add("budget.txt", "The budget for the harbour.");
  files.add("other.txt", "Minutes of the meeting.");
  files.add("what.txt", "what is this");

  const DocumentAnswer one = ask("  find the files about budget ");
  EXPECT_EQ(one.question, "find the files about budget");
  EXPECT_EQ(one.mode, AnswerMode::Bm25);
  ASSERT_EQ(one.hits.size(), 1u);
  EXPECT_EQ(one.hits[0].file_id, budget);
  EXPECT_EQ(one.hits[0].snippet, "The [budget] for the harbour.");
  EXPECT_LT(one.hits[0].score, 0);
  EXPECT_EQ(one.summary, "One file matches \"find the files about budget\" by keyword: /docs/budget.txt.");

  // Only stop words: the whole question is searched.
  EXPECT_EQ(paths_of(ask("what is this")), std::vector<std::string>{"/docs/what.txt"});

  // Which of the two files ranks first is left to the score, so the expected summary is built from
  // the first hit.
  files.add("budget2.txt", "Another budget, for the harbour too.");
  const DocumentAnswer two = ask("find the files about budget");
  ASSERT_EQ(two.hits.size(), 2u);
  EXPECT_EQ(two.summary, fmt::format("Top keyword match for \"find the files about budget\" is {} (BM25 {:.2f}). "
                                     "1 additional file(s) below.",
                                     two.hits[0].path, two.hits[0].score));
  // A limit of 0 is raised to 1, so a question with matches still gets a hit.
  EXPECT_EQ(ask("find the files about budget", 0).hits.size(), 1u);
}

// No file holds both "budget" and "zebra", so the search for all terms finds nothing and a second
// one accepts either. "zebra giraffe" fails both rounds and ends as Empty, not as an error.
TEST_F(SignedOutAnswerTest, AnyTermRetryAndNoMatch) {
  IndexedFiles files(connection());
  files.add("budget.txt", "The budget for the harbour.");
  const DocumentAnswer retried = ask("budget zebra");
  EXPECT_EQ(retried.mode, AnswerMode::Bm25);
  EXPECT_EQ(paths_of(retried), std::vector<std::string>{"/docs/budget.txt"});

  const DocumentAnswer none = ask("zebra giraffe");
  EXPECT_EQ(none.mode, AnswerMode::Empty);
  EXPECT_TRUE(none.hits.empty());
  EXPECT_EQ(none.summary,
            "No files match \"zebra giraffe\". Try `tarvo scan` first, or set sign in to Tarvo to enable semantic search.");
}

// Calls the function directly because ask() expects success. The database's own message must
// arrive unchanged.
TEST_F(SignedOutAnswerTest, AFullTextFailureIsTheError) {
  ASSERT_TRUE(connection().execute_batch("DROP TABLE files_fts;"));
  auto failed = answer_document_question(connection(), "budget", 5, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no such table: files_fts");
}

// Signed in to the stand-in with the default embedding configuration.
class SignedInAnswerTest : public account::JournalStandInTest {
 protected:
  // The store is moved into its final place before files_ is built, since files_ keeps a reference
  // to the connection inside it. The logger's level is saved before being set to info, which lets
  // the expected log lines reach the sink.
  void SetUp() override {
    account::JournalStandInTest::SetUp();
    auto opened = store::open_store_at(":memory:");
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(store::migrate_store(*opened));
    store_.emplace(std::move(*opened));
    files_.emplace(db());
    log_->sinks().push_back(sink_);
    saved_level_ = log_->level();
    log_->set_level(spdlog::level::info);
  }
  // The logger is shared by name and outlives the fixture, so the sink and level are undone here;
  // otherwise each test would leave another sink attached.
  void TearDown() override {
    auto& sinks = log_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    log_->set_level(saved_level_);
    account::JournalStandInTest::TearDown();
  }
  store::Connection& db() { return store_->connection; }

  DocumentAnswer ask(std::string_view question) {
    auto answer = answer_document_question(db(), question, 5, std::nullopt);
    EXPECT_TRUE(answer) << answer.error().message();
    return answer ? std::move(*answer) : DocumentAnswer{};
  }
  // Gives -1 when the count cannot be read, so a failed query is never mistaken for an empty
  // table.
  std::int64_t stored_embeddings() {
    auto statement = db().prepare("SELECT count(*) FROM file_embeddings");
    return statement && statement->step_row() ? statement->column_int64(0) : -1;
  }
  // Searches only what the ring buffer still holds, at most the last 16 messages, so it should be
  // asked soon after the step of interest.
  bool logged(std::string_view text) {
    for (const std::string& line : sink_->last_formatted()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Declared before files_, and so destroyed after it, because files_ refers to this store's
  // connection.
  std::optional<store::Store> store_;
  std::optional<IndexedFiles> files_;
  std::shared_ptr<spdlog::logger> log_ = common::logger("tarvo::assistant");
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  spdlog::level::level_enum saved_level_ = spdlog::level::info;
};

TEST_F(SignedInAnswerTest, StaleDescriptionsAreEmbeddedInOneBatchBeforeTheSemanticSearch) {
  // The stand-in gives equal texts equal vectors, so the description that
  // is the question itself ranks first.
  const std::string question = "harbour budget";
  files_->add("budget.txt", "The budget.\nFor the harbour.", question);
  // 230 characters, ten over the snippet limit, so this hit has to show a cut.
  files_->add("minutes.txt", std::string(230, 'm'), "meeting minutes");
  files_->add("plain.txt", "never classified");

  ::testing::internal::CaptureStderr();
  const DocumentAnswer answer = ask(question);
  const std::string written = ::testing::internal::GetCapturedStderr();
  auto config = search::embedding_model_config();
  ASSERT_TRUE(config) << config.error();
  // Two of the three files are counted; plain.txt has no description and is left out.
  EXPECT_NE(written.find(fmt::format("(indexed 2 files for semantic search \xE2\x80\x94 model={}, dim={})\n",
                                     config->model, config->dimensions)),
            std::string::npos)
      << written;
  const auto requests = backend().requests("POST", "/embeddings");
  ASSERT_EQ(requests.size(), 2u) << "one batch of descriptions, then the question";
  // The descriptions travel in the order the files were added. The question is not part of this
  // batch but goes in a request of its own.
  EXPECT_EQ(json::parse(requests[0].body)["input"], (json{question, "meeting minutes"}));
  EXPECT_EQ(stored_embeddings(), 2);

  EXPECT_EQ(answer.mode, AnswerMode::Semantic);
  ASSERT_EQ(answer.hits.size(), 2u);
  EXPECT_EQ(answer.hits[0].path, "/docs/budget.txt");
  // Equal vectors have a cosine of 1, apart from float rounding, hence the tolerance.
  EXPECT_NEAR(answer.hits[0].score, 1.0, 1e-5);
  EXPECT_EQ(answer.hits[0].snippet, "The budget. For the harbour.");
  EXPECT_EQ(answer.hits[1].snippet, std::string(220, 'm') + "\xE2\x80\xA6");
  EXPECT_EQ(answer.summary, "Top 2 files semantically matching \"harbour budget\":");

  // Everything is current now: the next question embeds only itself.
  ::testing::internal::CaptureStderr();
  ask(question);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("(indexed"), std::string::npos);
  // The request count is cumulative: two from the first question and one more for the second.
  EXPECT_EQ(backend().requests("POST", "/embeddings").size(), 3u);
}

// The reply is one vector short. Pairing vectors with files by position would leave the last file
// without one, so the whole batch is refused, nothing is stored and the keyword path answers
// instead.
TEST_F(SignedInAnswerTest, AShortEmbeddingsAnswerFallsBackToTheKeywordPath) {
  for (int i = 0; i < 64; ++i) files_->add(fmt::format("note{}.txt", i), "budget notes", fmt::format("note {}", i));
  json data = json::array();
  for (int i = 0; i < 63; ++i) data.push_back({{"index", i}, {"embedding", std::vector<float>(1536, 0.5F)}});
  // Queued before the question is asked, so the batch of descriptions receives this reply.
  backend().queue_answer("POST", "/embeddings", {.body = json{{"data", data}}.dump()});

  ::testing::internal::CaptureStderr();
  const DocumentAnswer answer = ask("find the files about budget");
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("(indexed"), std::string::npos);
  EXPECT_TRUE(logged(kSemanticPathFailed));
  EXPECT_TRUE(logged("63 vectors for 64 inputs"));
  EXPECT_EQ(answer.mode, AnswerMode::Bm25);
  // All 64 files match "budget", and the limit of 5 in ask() cuts the list.
  EXPECT_EQ(answer.hits.size(), 5u);
  EXPECT_EQ(stored_embeddings(), 0);
}

// The query parser's answer: a plan as the model's message text.
std::string plan_answer(const json& plan) {
  // The plan is dumped to a string first, so the reply holds JSON inside a JSON text field, and
  // the reader has to parse twice.
  const json part = {{"type", "output_text"}, {"text", plan.dump()}};
  return json{{"id", "resp_plan"}, {"output", json::array({{{"type", "message"}, {"content", json::array({part})}}})}}
      .dump();
}

// The one indexed file has the extension txt and the plan admits only pdf. An empty semantic
// result is an answer and not a failure, so the keyword path is not tried, even though the hint
// "budget" occurs in the file.
TEST_F(SignedInAnswerTest, APlanWhoseFilterLeavesNothingAnswersEmptyInItsLanguage) {
  files_->add("budget.txt", "The budget.", "budget");
  json plan = {{"intent", "find_file"},       {"refined_query", "budget plans"}, {"keyword_hints", {"budget"}},
               {"extension_any", {".PDF"}},  {"recency", "any"},              {"answer_style", "list"},
               {"language", "en"}};
  backend().queue_answer("POST", "/responses", {.body = plan_answer(plan)});
  const DocumentAnswer english = ask("find the budget");
  EXPECT_EQ(english.mode, AnswerMode::Empty);
  EXPECT_EQ(english.summary, "No files semantically match \"budget plans\".");
  ASSERT_TRUE(english.plan);
  // The plan is handed back as parsed, dot and capitals included; extensions are normalised only
  // when the filter is made.
  EXPECT_EQ(english.plan->extension_any, std::vector<std::string>{".PDF"});
  EXPECT_TRUE(logged("query plan"));

  plan["language"] = "ZH-Hant";
  // Each question asks for a plan anew, so the second needs its own queued reply. Only the
  // language differs, which ties the change in wording to that field.
  backend().queue_answer("POST", "/responses", {.body = plan_answer(plan)});
  EXPECT_EQ(ask("find the budget").summary, "没有找到与\"budget plans\"语义相关的文件。");
}

}  // namespace
}  // namespace tarvo::assistant
