// The indexing pipeline against the stand-in backend: real files under a
// root, their rows in a migrated store, the classifier's requests journaled
// and signed. What the writer keeps, counts and settles, and how a billing
// rejection, a file edited under its request, a broken store lock and a
// sign-out in the middle of a run end it.

#include "search/index_pipeline.hpp"

#include "account/journal/tests/journal_stand_in.hpp"
#include "common/json/json_writer.hpp"
#include "common/concurrency/poison_mutex.hpp"
#include "store/migrate.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::search {
namespace {

using namespace std::chrono_literals;
using tarvo::testing::Answer;

// A Responses-format answer whose message carries `part`.
std::string responses_body(const nlohmann::json& part) {
  // json::array is spelled out at both levels because bare braces around a single JSON value may
  // be read as that value instead of a list of one. The part ends up at output[0].content[0],
  // whether it is a text or a refusal.
  return common::write_json(nlohmann::json{
      {"id", "resp_1"},
      {"output", nlohmann::json::array({{{"type", "message"}, {"content", nlohmann::json::array({part})}}})}});
}

// The description is serialized first and then carried as a string inside the outer answer, so it
// is JSON within JSON. Only doc_type varies: file_path stays "a.txt" whichever file was asked
// about, and the tests find stored rows by the work item's id and key instead.
std::string file_doc_answer(std::string_view doc_type) {
  const nlohmann::json doc = {{"doc_type", doc_type},      {"file_extension", "txt"},
                              {"file_path", "a.txt"},      {"is_in_project", false},
                              {"description", "A lease."}, {"topic_cluster", "lease docs"},
                              {"keywords", {"lease"}},     {"language", "en"}};
  return responses_body({{"type", "output_text"}, {"text", common::write_json(doc)}});
}

Answer classified(std::string_view doc_type = "legal") { return Answer{.body = file_doc_answer(doc_type)}; }

// The tests look for this code in the run's rejection text, so the two spellings must stay the
// same.
constexpr std::string_view kCredits = R"({"error":{"code":"insufficient_credits","message":"No credits left."}})";

class IndexPipelineTest : public account::JournalStandInTest {
 protected:
  void SetUp() override {
    // The base comes first because the temporary directory and the backend used below belong to
    // it. The rows made here fix the workspace and the root at id 1, which add_file relies on when
    // it inserts a file.
    account::JournalStandInTest::SetUp();
    auto opened = store::open_store_at(temp_ / "tarvo.db");
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(store::migrate_store(*opened));
    store_.emplace(std::move(*opened));
    std::filesystem::create_directories(root());
    sql(fmt::format("INSERT INTO workspaces(id,name,created_at) VALUES(1,'W',1);"
                    "INSERT INTO roots(id,workspace_id,path,added_at) VALUES(1,1,'{}',1);",
                    root().string()));
    auto config = doc_meta_model_config();
    ASSERT_TRUE(config) << config.error();
    config_ = std::move(*config);
    // This is the standing answer. Answers that a test queues are used up before it, one per
    // request, so a test queues just the replies that differ.
    backend().set_answer("POST", "/responses", classified());
  }

  std::filesystem::path root() const { return temp_ / "root"; }

  void sql(const std::string& text) {
    auto guard = store_->lock();
    ASSERT_TRUE(guard);
    auto ran = (*guard)->connection.execute_batch(text);
    ASSERT_TRUE(ran) << ran.error().message();
  }

  // Gives -1 when the lock is poisoned, the query doesn't prepare or no row comes back. No
  // count(*) can be -1, so such a failure can't pass for an expected count of 0.
  std::int64_t count(const std::string& query) {
    auto guard = store_->lock();
    EXPECT_TRUE(guard);
    if (!guard) return -1;
    auto statement = (*guard)->connection.prepare(query);
    if (!statement || !statement->step_row()) return -1;
    return statement->column_int64(0);
  }

  // A file under the root, indexed with `content` as its body, and its work
  // item as the driver would make it.
  DocMetaWorkItem add_file(const std::string& name, const std::string& content) {
    const std::filesystem::path path = root() / name;
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before disk_snapshot looks at the file below.
    std::ofstream(path, std::ios::binary) << content;
    // Ids come from the fixture's own counter, so they go on rising after forget_everything has
    // deleted the rows, and a key such as "key-1" isn't used twice within a test.
    const std::int64_t id = static_cast<std::int64_t>(items_made_++) + 1;
    // For "item.dat" extension() gives ".dat" and substr(1) drops the dot. The empty case is
    // tested first because substr(1) on an empty string throws.
    const std::string ext = path.extension().string().empty() ? "" : path.extension().string().substr(1);
    const auto size = static_cast<std::int64_t>(content.size());
    auto guard = store_->lock();
    EXPECT_TRUE(guard);
    EXPECT_TRUE((*guard)->connection.execute(
        "INSERT INTO files(id,root_id,path,ext,size,mtime,fingerprint,indexed_at) VALUES(?1,1,?2,?3,?4,7,'fp',1)", id,
        path.string(), ext, size));
    EXPECT_TRUE((*guard)->connection.execute("INSERT INTO files_ext(file_id,body,path) VALUES(?1,?2,?3)", id, content,
                                             path.string()));
    // The source hash is made from the same body, path, fingerprint, size and mtime as the rows
    // above, so a change to one of them must be made in both places. The mtime of 7 is made up,
    // while the snapshot describes the real file.
    return DocMetaWorkItem{
        .snapshot = disk_snapshot(path),
        .relative_path = name,
        .extension = ext,
        .path = path.string(),
        .root_path = root().string(),
        .metadata_key = fmt::format("key-{}", id),
        .source_hash = document_source_hash(content, path.string(), root().string(), "fp", size, 7),
        .file_id = id,
        .nested = false,
    };
  }

  std::vector<DocMetaWorkItem> add_files(std::size_t n) {
    std::vector<DocMetaWorkItem> items;
    // Counting from 1 keeps names and ids in step on a new fixture: doc1.txt gets id 1 and
    // "key-1".
    for (std::size_t i = 1; i <= n; ++i) {
      items.push_back(add_file(fmt::format("doc{}.txt", i), fmt::format("Lease agreement number {} between two parties.", i)));
    }
    return items;
  }

  // A default Run already holds a success, since that is what an empty expected<void> means, so
  // `result` says something about the pipeline only once run has returned.
  struct Run {
    tl::expected<void, store::StoreError> result;
    DocMetaCounters counters;
    std::optional<std::string> rejection;
    std::vector<DocMetaCounters> reports;
    bool stopped = false;
  };

  Run run(const std::vector<DocMetaWorkItem>& items, std::size_t concurrency) {
    Run outcome;
    outcome.counters.model = config_.model;
    // The pipeline gets the full concurrency while the pool is capped at four threads: 3 gives a
    // pool of three, and 8 would give a pool of four.
    auto pool = ContextPool::create(std::min<std::size_t>(concurrency, 4));
    EXPECT_TRUE(pool) << pool.error();
    if (!pool) return outcome;
    std::atomic<bool> stop{false};
    std::mutex reports_mutex;
    const DocMetaProgress progress{.sink = [&](const DocMetaCounters& counters) {
      // The report is recorded first and on_report_ then runs with this mutex still held, so a
      // hook must not wait for a further report: that one would block here.
      std::lock_guard lock(reports_mutex);
      outcome.reports.push_back(counters);
      if (on_report_) on_report_(counters);
    }};
    // The pipeline is handed a way to take the lock, not a guard already taken, so a poisoning in
    // the middle of a run shows at its next attempt.
    const DocumentStoreLock lock = [this] { return store_->lock(); };
    outcome.result = run_index_pipeline(DocMetaWorkList(items), concurrency, **pool, stop, config_, lock,
                                        outcome.counters, outcome.rejection, progress);
    outcome.stopped = stop.load();
    return outcome;
  }

  // Journal rows by their active flag, "active/inactive".
  std::string journal_rows() {
    auto journal = account::open_request_journal(journal_path_);
    EXPECT_TRUE(journal) << journal.error();
    if (!journal) return "unopened";
    // In SQLite a sum over no rows is NULL, which reads as 0, so an empty journal gives "0/0". One
    // request left inactive gives "0/1". The words returned on failure can't equal such a pair.
    auto statement = journal->prepare("SELECT sum(active<>0), sum(active=0) FROM automatic_requests");
    if (!statement || !statement->step_row()) return "unread";
    return fmt::format("{}/{}", statement->column_int64(0), statement->column_int64(1));
  }

  std::size_t requests() { return backend().count("POST", "/responses"); }

  // Between the cases of one test: no files, no journal, no requests seen.
  void forget_everything() {
    // Only files is named, yet the cases that follow count refusals from zero, so they rely on a
    // deleted file taking its dependent rows with it.
    sql("DELETE FROM files;");
    auto journal = account::open_request_journal(journal_path_);
    ASSERT_TRUE(journal) << journal.error();
    ASSERT_TRUE(journal->execute("DELETE FROM automatic_requests"));
    backend().clear_requests();
    // Clearing comes before the standing answer is set again, so a case that queues nothing starts
    // with the same reply as after SetUp.
    backend().clear_answers();
    backend().set_answer("POST", "/responses", classified());
  }

  // Breaks the store lock the way a holder that failed inside leaves it.
  void poison_store() {
    // The guard has to live inside the try block: it is destroyed by the unwinding, and that
    // poisons the lock. Later attempts then fail until clear_poison is called.
    try {
      auto held = store_->lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }

  std::optional<common::PoisonMutex<store::Store>> store_;
  IndexModelConfig config_;
  // Called on the writer's thread with each report.
  std::function<void(const DocMetaCounters&)> on_report_;
  std::size_t items_made_ = 0;
};

TEST_F(IndexPipelineTest, StoresEveryAnswerOnceAndSettlesItsRequest) {
  const auto items = add_files(5);
  const Run done = run(items, 3);
  ASSERT_TRUE(done.result) << done.result.error().message();
  EXPECT_FALSE(done.stopped);
  EXPECT_EQ(done.rejection, std::nullopt);
  // The whole struct is compared, so counters not named here must still have their defaults: an
  // error or a refusal on the side would fail the test too.
  EXPECT_EQ(done.counters, (DocMetaCounters{.model = config_.model, .classified = 5}));

  EXPECT_EQ(requests(), 5u);
  for (const auto& request : backend().requests("POST", "/responses")) {
    EXPECT_EQ(request.signature_rejection, std::nullopt);
    EXPECT_EQ(request.header("X-Tarvo-Purpose"), "indexing");
  }
  // All five answers are identical, so the text can't show which file a row belongs to. The key
  // can: file 3 must carry "key-3".
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM file_doc_metadata WHERE doc_type='legal' AND model='{}'"
                              " AND body_hash='key-'||file_id",
                              config_.model)),
            5);
  EXPECT_EQ(count("SELECT count(*) FROM file_doc_contexts"), 5) << "each context is kept for the next run";
  EXPECT_EQ(journal_rows(), "0/0") << "every stored answer settles its paid request";

  // One report per stored answer, counting up.
  ASSERT_EQ(done.reports.size(), 5u);
  // Requests overlap, but the reports must read 1, 2, 3, 4, 5, which holds only if answers are
  // counted one at a time.
  for (std::size_t n = 0; n < done.reports.size(); ++n) EXPECT_EQ(done.reports[n].classified, n + 1);
}

TEST_F(IndexPipelineTest, NoMoreRequestsRunThanTheConcurrencyAllows) {
  const auto items = add_files(5);
  backend().set_answer("POST", "/responses", Answer{.body = file_doc_answer("legal"), .hold = true});
  Run done;
  std::thread runner([&] { done = run(items, 2); });
  EXPECT_TRUE(backend().wait_for_held(2));
  // The two held requests fill the limit of 2, so a third can't be allowed to start. This wait is
  // expected to run its full 300 ms.
  EXPECT_FALSE(backend().wait_for_count("POST", "/responses", 3, 300ms)) << "a third request started";
  // The standing answer is replaced before the held ones are released. In the other order, the
  // next request could still pick up a held answer, with nothing left to release it and let the
  // run end.
  backend().set_answer("POST", "/responses", classified());
  backend().release_held();
  runner.join();
  ASSERT_TRUE(done.result) << done.result.error().message();
  EXPECT_EQ(done.counters.classified, 5u);
  EXPECT_EQ(requests(), 5u);
}

// How each kind of outcome is counted: refusals are unavailable (never
// errors), a failure naming an uncertain paid outcome also needs recovery,
// a billing rejection stops the run with its text.
TEST_F(IndexPipelineTest, EachOutcomeIsCountedAsItsKind) {
  struct Case {
    std::string name;
    std::string content;  // of "item.<ext>"
    std::string ext;
    std::optional<Answer> answer;
    DocMetaCounters counters;
    std::size_t requests;
    std::string journal;
    bool stopped;
    std::string rejection_mentions;
  };
  // The journal column tells the outcomes apart: "0/0" means nothing was sent or the request was
  // settled, and "0/1" that it was left inactive. The conflict counts twice, as an error and as
  // needing recovery. Running out of credits is one error, and the only case here that stops the
  // run.
  const std::vector<Case> cases = {
      {"no readable evidence", " \n \n ", "dat", std::nullopt, {.unavailable = 1}, 0, "0/0", false, ""},
      {"refused by the model",
       "Some text the model will not describe.",
       "txt",
       Answer{.body = responses_body({{"type", "refusal"}, {"refusal", "I can't help with that."}})},
       {.unavailable = 1},
       1,
       "0/0",
       false,
       ""},
      {"a conflict without a kept result",
       "A document whose request key was used before.",
       "txt",
       Answer{.status = 409, .body = R"({"error":"conflict"})"},
       {.errors = 1, .recovery_required = 1},
       1,
       "0/1",
       false,
       ""},
      {"out of credits",
       "A document that arrives after the credits ran out.",
       "txt",
       Answer{.status = 402, .body = std::string(kCredits)},
       {.errors = 1},
       1,
       "0/1",
       true,
       "insufficient_credits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget_everything();
    // The case without evidence queues nothing. If a request went out all the same, the standing
    // answer would classify the file and the counters would show it.
    if (c.answer) backend().queue_answer("POST", "/responses", *c.answer);
    const Run done = run({add_file("item." + c.ext, c.content)}, 1);
    ASSERT_TRUE(done.result) << done.result.error().message();
    DocMetaCounters expected = c.counters;
    expected.model = config_.model;
    EXPECT_EQ(done.counters, expected);
    EXPECT_EQ(requests(), c.requests);
    EXPECT_EQ(journal_rows(), c.journal);
    EXPECT_EQ(done.stopped, c.stopped);
    // An empty text in the table stands for no rejection. Presence is compared separately because
    // find("") succeeds on any string.
    EXPECT_EQ(done.rejection.has_value(), !c.rejection_mentions.empty());
    if (done.rejection) {
      EXPECT_NE(done.rejection->find(c.rejection_mentions), std::string::npos) << *done.rejection;
    }
    // Both kinds of unavailable, missing evidence and a refusal by the model, must leave a row as
    // well as a count.
    const std::int64_t refusals = count("SELECT count(*) FROM file_doc_classification_unavailable WHERE policy_revision=3");
    EXPECT_EQ(refusals, static_cast<std::int64_t>(c.counters.unavailable));
    EXPECT_EQ(count("SELECT count(*) FROM file_doc_metadata"), 0);
  }
}

TEST_F(IndexPipelineTest, EvidenceLessDocumentsAreRecordedWithTheirReason) {
  const Run done = run({add_file("blank.dat", "   \n\t\n   ")}, 1);
  ASSERT_TRUE(done.result) << done.result.error().message();
  auto guard = store_->lock();
  ASSERT_TRUE(guard);
  auto statement = (*guard)->connection.prepare("SELECT reason, body_hash FROM file_doc_classification_unavailable");
  ASSERT_TRUE(statement && statement->step_row());
  EXPECT_EQ(statement->column_text(0), kNoReadableEvidence);
  // This is the first file of a new fixture, so its id is 1 and its key "key-1".
  EXPECT_EQ(statement->column_text(1), "key-1");
}

TEST_F(IndexPipelineTest, ABillingRejectionStartsNoFurtherRequestAndKeepsWhatWasStored) {
  const auto items = add_files(5);
  backend().queue_answer("POST", "/responses", classified());
  backend().queue_answer("POST", "/responses", classified());
  backend().queue_answer("POST", "/responses", Answer{.status = 402, .body = std::string(kCredits)});
  // With a concurrency of 1 the answers are used in the order they were queued: two files are
  // stored and the third is rejected. Files four and five are never sent and aren't counted as
  // errors either, hence three requests, two classified and one error.
  const Run done = run(items, 1);
  ASSERT_TRUE(done.result) << done.result.error().message();
  EXPECT_TRUE(done.stopped);
  ASSERT_TRUE(done.rejection);
  EXPECT_NE(done.rejection->find("402 Payment Required"), std::string::npos) << *done.rejection;
  EXPECT_EQ(requests(), 3u);
  EXPECT_EQ(done.counters.classified, 2u);
  EXPECT_EQ(done.counters.errors, 1u);
  EXPECT_EQ(done.counters.recovery_required, 0u);
  EXPECT_EQ(count("SELECT count(*) FROM file_doc_metadata"), 2);
}

TEST_F(IndexPipelineTest, TheLaterOfTwoRejectionsIsTheRunsText) {
  const auto items = add_files(2);
  backend().queue_answer("POST", "/responses",
                         Answer{.status = 402, .body = R"({"error":{"code":"insufficient_credits","message":"first"}})",
                                .hold = true});
  backend().queue_answer("POST", "/responses",
                         Answer{.status = 402, .body = R"({"error":{"code":"insufficient_quota","message":"second"}})"});
  // The held answer comes back once the writer has counted the other one.
  on_report_ = [this](const DocMetaCounters& counters) {
    // The unheld rejection, "second", is counted first and brings errors to 1, which releases the
    // held one. "first" is therefore the later to be counted and must be the text that remains.
    // Which file gets which answer makes no difference.
    if (counters.errors == 1) backend().release_held();
  };
  const Run done = run(items, 2);
  ASSERT_TRUE(done.result) << done.result.error().message();
  ASSERT_TRUE(done.rejection);
  EXPECT_NE(done.rejection->find("first"), std::string::npos) << *done.rejection;
  EXPECT_EQ(done.counters.errors, 2u);
}

TEST_F(IndexPipelineTest, AFileSavedDuringItsRequestIsNotStoredAndItsRequestStaysRecoverable) {
  const auto items = add_files(1);
  backend().queue_answer("POST", "/responses", Answer{.body = file_doc_answer("legal"), .hold = true});
  Run done;
  std::thread runner([&] { done = run(items, 1); });
  ASSERT_TRUE(backend().wait_for_held(1));
  // Waiting for the held request above makes sure the old content has already been sent. The
  // temporary stream closes with this statement, so the nine added bytes are in the file before
  // the answer is released.
  std::ofstream(items[0].path, std::ios::binary | std::ios::app) << " Amended.";
  backend().release_held();
  runner.join();
  ASSERT_TRUE(done.result) << done.result.error().message();
  // The changed file counts as a plain error: recovery_required stays at its default, although the
  // journal keeps the request.
  EXPECT_EQ(done.counters, (DocMetaCounters{.model = config_.model, .errors = 1}));
  EXPECT_EQ(count("SELECT count(*) FROM file_doc_metadata"), 0);
  EXPECT_EQ(journal_rows(), "0/1") << "the paid answer is left inactive for recovery";
}

TEST_F(IndexPipelineTest, ABrokenStoreLockAtTheWriterEndsTheRunWithoutWriting) {
  const auto items = add_files(2);
  backend().queue_answer("POST", "/responses", Answer{.body = file_doc_answer("legal"), .hold = true});
  Run done;
  std::thread runner([&] { done = run(items, 1); });
  ASSERT_TRUE(backend().wait_for_held(1));
  // The lock is broken while the answer is still held, so by the time the answer reaches the
  // writer the store can't be taken.
  poison_store();
  backend().release_held();
  runner.join();
  ASSERT_FALSE(done.result);
  EXPECT_EQ(done.result.error().message(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(done.stopped);
  EXPECT_EQ(done.counters.classified, 0u);
  // Without this, count would fail to take the lock and return -1 in place of the number of rows.
  store_->clear_poison();
  EXPECT_EQ(count("SELECT count(*) FROM file_doc_metadata"), 0);
  // Only the active half is compared, because the number of inactive rows isn't fixed here: "0/1"
  // and "0/2" would both pass.
  EXPECT_EQ(journal_rows().substr(0, 2), "0/") << "no request is left owned by the ended run";
}

TEST_F(IndexPipelineTest, SigningOutLetsTheRemainingFilesFailWithoutARequest) {
  const auto items = add_files(3);
  backend().queue_answer("POST", "/responses", Answer{.body = file_doc_answer("legal"), .hold = true});
  Run done;
  std::thread runner([&] { done = run(items, 1); });
  ASSERT_TRUE(backend().wait_for_held(1));
  // The first request is already out, so its answer is still stored. The other two files fail
  // before sending, which gives two errors but one request in all. Unlike a rejection for billing,
  // this counts the remaining files.
  ASSERT_TRUE(account::set_account_session(std::nullopt));
  backend().release_held();
  runner.join();
  ASSERT_TRUE(done.result) << done.result.error().message();
  EXPECT_EQ(done.counters.classified, 1u);
  EXPECT_EQ(done.counters.errors, 2u);
  EXPECT_EQ(requests(), 1u);
}

TEST(MentionsBillingOutcome, MatchesTheMarkersInTheirExactSpelling) {
  struct Case {
    std::string_view text;
    bool mentions;
  };
  // The pairs show that a marker may stand anywhere in the text but must match in case: "409
  // Conflict" counts and "409 conflict" doesn't.
  const Case cases[] = {
      {"doc-meta ruvozo 409 Conflict: {}", true},
      {"409 conflict", false},
      {"HTTP 402 Payment Required", true},
      {"401 Unauthorized", true},
      {"billing_recovery_required: fenced", true},
      {"the upstream_outcome_uncertain state", true},
      {"INSUFFICIENT_CREDITS", false},
      {"organization_usage_limit_exceeded", true},
      {"doc-meta request: timeout", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mentions_billing_outcome(c.text), c.mentions) << c.text;
}

TEST(ContextPool, RunsEveryIndexOnceOnItsOwnThreads) {
  auto pool = ContextPool::create(3);
  ASSERT_TRUE(pool) << pool.error();
  EXPECT_EQ((*pool)->thread_count(), 3u);
  // The second round shows that the pool can be used again after a call has returned. The locals
  // captured by reference also require that no item is still running by then.
  for (int round = 0; round < 2; ++round) {
    std::mutex mutex;
    std::vector<int> seen(200, 0);
    std::set<std::thread::id> threads;
    (*pool)->for_each_index(seen.size(), [&](std::size_t i) {
      std::lock_guard lock(mutex);
      ++seen[i];
      threads.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 200);
    // At most three, not exactly three, since one quick thread may take many of the indexes. The
    // caller's own thread must not be among them.
    EXPECT_LE(threads.size(), 3u);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
  }
  std::atomic<int> calls{0};
  EXPECT_THROW((*pool)->for_each_index(10,
                                       [&](std::size_t i) {
                                         // The call is counted before item 4 throws, so the total
                                         // reaches 10 only if the failure stops none of the
                                         // others. The exception is thrown on a pool thread and
                                         // must come out of for_each_index on the caller's.
                                         ++calls;
                                         if (i == 4) throw std::runtime_error("item failed");
                                       }),
               std::runtime_error);
  EXPECT_EQ(calls.load(), 10) << "the other items still ran";
}

}  // namespace
}  // namespace tarvo::search
