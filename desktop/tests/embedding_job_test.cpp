#include "desktop/embedding_job.hpp"

#include "account/journal/outcome.hpp"
#include "account/journal/tests/journal_stand_in.hpp"
#include "common/config_env.hpp"
#include "common/text/f32_le.hpp"
#include "common/crypto/sha256.hpp"
#include "desktop/background/progress.hpp"
#include "desktop/background/work_gate.hpp"
#include "platform/shell/shell_headless.hpp"
#include "store/migrate.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <span>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarvo::desktop {
namespace {

// Used where the store functions are called directly. Whole runs take account_model() and
// kAccountDim instead, so the two pairs must not be mixed in one test.
constexpr std::string_view kModel = "rvz-embedding-3-small";
constexpr std::uint32_t kDim = 512;

// Depends on the id alone, so a test can recompute a file's text, and from it the hash stored with
// its vector, without reading the store.
std::string description_of(std::int64_t file_id) { return fmt::format("A note about topic {}.", file_id); }

}  // namespace

// Sits between two unnamed namespaces on purpose: GoogleTest finds PrintTo by argument-dependent
// lookup, which does not look inside an unnamed namespace. Without it a failed summary comparison
// would not print as JSON.
void PrintTo(const EmbeddingJobSummary& summary, std::ostream* out) {
  *out << embedding_job_summary_json(summary).dump();
}

namespace {

// ---- settings

TEST(EmbeddingJobSettings, ConcurrencyAndModelAreReadAsTheRunUsesThem) {
  struct Case {
    std::optional<std::string> value;
    std::size_t threads;
  };
  // Whole numbers are clamped to 1..32, so "0" gives 1 and "64" gives 32. Anything that does not
  // parse gives the default of 8: a sign alone, a negative number, an empty string or surrounding
  // spaces. The long run of nines overflows and so counts as unparsable, giving 8 and not the
  // upper bound of 32.
  const std::vector<Case> cases = {
      {std::nullopt, 8}, {"0", 1}, {"1", 1}, {"+4", 4}, {"32", 32}, {"64", 32}, {"99999999999999999999999", 8},
      {" 4", 8},         {"four", 8}, {"-2", 8}, {"", 8}, {"+", 8},   {"4 ", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    EXPECT_EQ(embedding_concurrency_setting(c.value), c.threads);
  }
  // Only an unset value falls back to the default model. A set value is passed on untouched,
  // spaces included.
  EXPECT_EQ(embedding_model_setting(std::nullopt), kModel);
  EXPECT_EQ(embedding_model_setting(std::string()), "");  // set, though empty
  EXPECT_EQ(embedding_model_setting(std::string(" m ")), " m ");
}

// ---- a store with workspaces, files and their descriptions

class EmbeddingStoreFixture {
 public:
  // Opens and migrates the database before any helper can run, since they all insert into migrated
  // tables. The checks are EXPECT because the ASSERT macros return from the function, which a
  // constructor does not allow.
  explicit EmbeddingStoreFixture(const std::filesystem::path& file) {
    auto opened = store::open_store_at(file);
    EXPECT_TRUE(opened.has_value());
    EXPECT_TRUE(store::migrate_store(*opened).has_value());
    store_.emplace(std::move(*opened));
  }

  const SharedStore& shared() const { return *store_; }

  // Takes the store lock for the length of the call, so tests finish their SQL before they hold a
  // guard of their own. A failed ASSERT leaves just this helper; the test goes on but is marked as
  // failed.
  void sql(std::string_view text) {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.has_value());
    auto ran = (*guard)->connection.execute_batch(text);
    ASSERT_TRUE(ran.has_value()) << ran.error().message() << "\n" << text;
  }

  // Returns the first column of the first row. A failure gives -1, which no count(*) can produce,
  // so the caller's comparison fails too.
  std::int64_t count(std::string_view query) {
    auto guard = store_->lock();
    EXPECT_TRUE(guard.has_value());
    if (!guard) return -1;
    auto statement = (*guard)->connection.prepare(query);
    EXPECT_TRUE(statement.has_value());
    if (!statement || !statement->step_row()) return -1;
    return statement->column_int64(0);
  }

  // Creates the workspace first because its root row refers to it. The texts go into the SQL
  // unescaped, so names and paths must not contain a single quote.
  void workspace(std::int64_t id, std::string_view name, std::int64_t root_id, std::string_view root_path) {
    sql(fmt::format("INSERT INTO workspaces(id,name,created_at) VALUES({},'{}',1);"
                    "INSERT INTO roots(id,workspace_id,path,added_at) VALUES({},{},'{}',1);",
                    id, name, root_id, id, root_path));
  }

  // Files first..last under the root, "f<id - path_offset>.md", each with a
  // description unless `described` is false.
  void files(std::int64_t root_id, std::string_view root_path, std::int64_t first, std::int64_t last,
             bool described = true, std::int64_t path_offset = 0) {
    // One transaction around all rows: 130 described files are 260 inserts but a single commit.
    std::string text = "BEGIN;";
    for (std::int64_t id = first; id <= last; ++id) {
      // The offset lets two ids share a file name: id 201 with an offset of 200 becomes f1.md, the
      // same name as id 1 with no offset.
      text += fmt::format("INSERT INTO files(id,root_id,path,size,mtime,indexed_at) VALUES({},{},'{}/f{}.md',1,1,1);",
                          id, root_id, root_path, id - path_offset);
      if (described) describe(text, id, description_of(id));
    }
    text += "COMMIT;";
    sql(text);
  }

  // Appends the statement without running it, so files() can gather many. On an existing row it
  // replaces the description and leaves body_hash as it was, which is why tests that need equal
  // records set body_hash themselves.
  static void describe(std::string& text, std::int64_t id, std::string_view description) {
    text += fmt::format(
        "INSERT INTO file_doc_metadata(file_id,model,body_hash,doc_type,description,topic_cluster,language,"
        "is_in_project,keywords_json,raw_json,created_at) VALUES({},'meta','body{}','note','{}','t','en',0,'[]','{{}}',1)"
        " ON CONFLICT(file_id) DO UPDATE SET description=excluded.description;",
        id, id, description);
  }

  void set_description(std::int64_t id, std::string_view description) {
    std::string text;
    describe(text, id, description);
    sql(text);
  }

  // Replaces the file's vector if there is one. Nothing here compares the vector's length with
  // dim, so a test can store 511 values under a dim of 512. Values are bound as parameters because
  // the vector is a blob.
  void embedding(std::int64_t file_id, std::string_view model, std::int64_t dim, std::string_view hash,
                 const std::vector<float>& vector) {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.has_value());
    auto written = (*guard)->connection.execute(
        "INSERT INTO file_embeddings(file_id,model,dim,body_hash,vector,created_at) VALUES(?1,?2,?3,?4,?5,1)"
        " ON CONFLICT(file_id) DO UPDATE SET model=excluded.model, dim=excluded.dim, body_hash=excluded.body_hash,"
        " vector=excluded.vector",
        file_id, model, dim, hash, common::encode_f32_le(vector));
    ASSERT_TRUE(written.has_value()) << written.error().message();
  }

 private:
  // Optional because the store exists only once the constructor has opened and migrated it.
  std::optional<SharedStore> store_;
};

// Every component has the same value, so the result is not normalised: 512 components of 0.5 have
// a length of about 11.3. The defaults are exact in binary, so a stored vector can be compared
// with == after decoding.
std::vector<float> unit_vector(std::size_t dim, float value = 0.5f) { return std::vector<float>(dim, value); }

// Keeps the order of the list, so comparing ids also checks the sorting.
std::vector<std::int64_t> ids_of(const std::vector<search::EmbeddingCandidate>& candidates) {
  std::vector<std::int64_t> ids;
  for (const auto& candidate : candidates) ids.push_back(candidate.file_id);
  return ids;
}

// ---- candidates and twins, without the backend

class EmbeddingCandidatesTest : public ::testing::Test {
 protected:
  // Must be declared before store_, whose path is built from it. Members are destroyed in reverse
  // order, so the store goes first and the directory after it.
  tarvo::testing::TempDir dir_;
  EmbeddingStoreFixture store_{dir_ / "tarvo.db"};
};

// Each file stands for one reason to be listed or left out. File 1 is current, 2 has another
// model, 3 another dim, 4 the hash of an older text, and 5 no vector at all. File 6 has an empty
// description and 7 none, so neither can be embedded. Files 8 and 9 belong to the second
// workspace. That leaves 2, 3, 4, 5, 8 and 9.
TEST_F(EmbeddingCandidatesTest, OnlyFilesWithoutACurrentVectorOfTheirDescriptionAreListed) {
  store_.workspace(1, "Alpha", 10, "/data/a");
  store_.workspace(2, "Beta", 20, "/data/b");
  store_.files(10, "/data/a", 1, 6);
  store_.files(10, "/data/a", 7, 7, /*described=*/false);
  store_.files(20, "/data/b", 8, 9);
  store_.set_description(6, "");
  const std::string hash2 = common::sha256_hex(description_of(2));
  store_.embedding(1, kModel, kDim, common::sha256_hex(description_of(1)), unit_vector(kDim));  // current
  store_.embedding(2, "other-model", kDim, hash2, unit_vector(kDim));
  store_.embedding(3, kModel, 256, common::sha256_hex(description_of(3)), unit_vector(256));
  store_.embedding(4, kModel, kDim, common::sha256_hex("an older description"), unit_vector(kDim));

  struct Case {
    const char* name;
    std::uint64_t limit;
    std::optional<std::int64_t> workspace;
    std::vector<std::int64_t> ids;
  };
  // The limit applies after the filter: 3 gives files 2, 3 and 4, and the current file 1 uses up
  // no place. An unknown workspace is an empty list and not an error.
  const std::vector<Case> cases = {
      {"every workspace", 100, std::nullopt, {2, 3, 4, 5, 8, 9}},
      {"one workspace", 100, 1, {2, 3, 4, 5}},
      {"the limit cuts in id order", 3, std::nullopt, {2, 3, 4}},
      {"a limit of 0 lists nothing", 0, std::nullopt, {}},
      {"an unknown workspace", 100, 99, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto guard = store_.shared().lock();
    ASSERT_TRUE(guard.has_value());
    auto listed = search::list_embedding_candidates((*guard)->connection, kModel, kDim, c.limit, c.workspace);
    ASSERT_TRUE(listed.has_value()) << listed.error().message();
    EXPECT_EQ(ids_of(*listed), c.ids);
    // Checks path and text as well as the id, for the cases that list anything; all of them begin
    // with file 2.
    if (!listed->empty() && listed->front().file_id == 2) {
      EXPECT_EQ(listed->front(), (search::EmbeddingCandidate{"/data/a/f2.md", 2, description_of(2)}));
    }
  }
}

// A twin is a file with the same path in another workspace, whose vector can be copied instead of
// bought again. Each case but the first spoils one condition and expects no copy.
TEST_F(EmbeddingCandidatesTest, ATwinIsReusedOnlyWhenItsRecordAndVectorAreSound) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<float> twin_vector;
    std::string twin_description;  // the twin's; the target's is description_of(2)
    std::string_view target_root;
    bool reused;
  };
  const std::string same = description_of(2);
  // The bad values sit in the middle and at the very end, so a check that looks at part of the
  // vector would let one through.
  std::vector<float> with_nan = unit_vector(kDim);
  with_nan[7] = nan;
  std::vector<float> with_inf = unit_vector(kDim);
  with_inf[kDim - 1] = inf;
  const std::vector<Case> cases = {
      {"a sound twin", unit_vector(kDim, 0.25f), same, "/data/shared", true},
      {"a vector one value short", unit_vector(kDim - 1), same, "/data/shared", false},
      {"a value that is not a number", with_nan, same, "/data/shared", false},
      {"an infinite value", with_inf, same, "/data/shared", false},
      {"another description", unit_vector(kDim), "A different text.", "/data/shared", false},
      {"another root path", unit_vector(kDim), same, "/data/elsewhere", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each case, so a vector copied for file 2 in one case cannot be found in the
    // next.
    tarvo::testing::TempDir dir;
    EmbeddingStoreFixture store(dir / "twin.db");
    store.workspace(1, "Alpha", 10, "/data/shared");
    store.workspace(2, "Beta", 20, c.target_root);
    store.files(10, "/data/shared", 1, 1);               // the twin: /data/shared/f1.md
    store.files(20, c.target_root, 2, 2, true, 1);  // the target: <root>/f1.md
    store.set_description(1, c.twin_description);
    // The twin's vector under the target's hash, as the twin's own would be
    // when both descriptions agree.
    const std::string hash = common::sha256_hex(same);
    store.embedding(1, kModel, kDim, hash, c.twin_vector);
    // files() gave the twin 'body1' and the target 'body2'. Setting them equal makes the records
    // match, so the remaining cases fail for their vector or path and not for the body hash.
    if (c.twin_description == same) {
      store.sql("UPDATE file_doc_metadata SET body_hash='body2' WHERE file_id=1");  // the same record
    }

    auto guard = store.shared().lock();
    ASSERT_TRUE(guard.has_value());
    // Gives true if a vector was copied and false if the twin was unfit; an unfit twin is an
    // ordinary answer, not an error.
    auto reused = reuse_twin_embedding((*guard)->connection, 2, kModel, kDim, hash);
    ASSERT_TRUE(reused.has_value()) << reused.error().message();
    EXPECT_EQ(*reused, c.reused);
    auto statement = (*guard)->connection.prepare("SELECT vector, body_hash FROM file_embeddings WHERE file_id=2");
    ASSERT_TRUE(statement.has_value());
    auto row = statement->step();
    ASSERT_TRUE(row.has_value());
    // A refusal must leave no row for the target, otherwise the file could look current without a
    // usable vector.
    EXPECT_EQ(*row, c.reused);
    if (*row) {
      // Not reached with the NaN vector, which would differ even from an exact copy of itself
      // because NaN is unequal to NaN.
      EXPECT_EQ(common::decode_f32_le(statement->column_blob(0)), c.twin_vector);
      EXPECT_EQ(statement->column_text(1), hash);
    }
  }
}

// ---- whole runs against the stand-in backend

// The embedding model and length the stand-in's account publishes at sign-in.
std::string account_model() { return tarvo::testing::FakeAccount{}.client_config["embedding_model"]; }
// The value also stands written out as 1536 in the SQL and JSON texts below, so change them
// together.
constexpr std::uint32_t kAccountDim = 1536;

class EmbeddingJobTest : public account::JournalStandInTest {
 protected:
  // The base SetUp runs first, and the store is then placed in the base's temp_ directory. That is
  // why store_ is filled here and not by a member initialiser.
  void SetUp() override {
    account::JournalStandInTest::SetUp();
    store_.emplace(temp_ / "tarvo.db");
    store_->workspace(1, "Alpha", 10, "/data/shared");
  }

  tl::expected<EmbeddingJobSummary, std::string> run(std::optional<std::string_view> workspace = "Alpha",
                                                     std::optional<std::uint64_t> limit = std::nullopt) {
    return run_embedding_job(app_, store_->shared(), limit, workspace);
  }

  // Writes to a shared instance that the job reads, so call it before run(). A value of 1 makes
  // batches run one after another, which tests need when they queue answers or expect a given
  // batch to fail.
  void concurrency(std::string_view value) {
    common::ConfigEnv::instance().set(kEmbeddingConcurrencyVariable, std::string(value));
  }

  // The order of recording is kept, so front() is the start of the run and back() its last stored
  // batch.
  std::vector<platform::HeadlessShell::RecordedEvent> progress_events() {
    std::vector<platform::HeadlessShell::RecordedEvent> events;
    for (auto& event : shell_.recorded_events()) {
      if (event.event == "tarvo://embed-progress") events.push_back(std::move(event));
    }
    return events;
  }

  std::int64_t journal_rows() {
    auto journal = account::open_request_journal(journal_path_);
    EXPECT_TRUE(journal.has_value());
    return journal ? account::journal_testing::row_count(*journal) : -1;
  }

  std::size_t embedding_requests() { return backend().count("POST", "/embeddings"); }

  platform::HeadlessShell shell_;
  ProgressHandle progress_ = std::make_shared<ProgressRegistry>();
  WorkGateHandle gate_ = std::make_shared<WorkGate>();
  // Holds plain pointers to shell_ and progress_, so both must be declared above it and outlive
  // it.
  EmbeddingJobApp app_{.shell = &shell_, .work_gate = gate_, .progress = progress_.get()};
  std::optional<EmbeddingStoreFixture> store_;
};

TEST_F(EmbeddingJobTest, EmbedsEveryDescribedFileInBatchesAndThenHasNothingLeftToDo) {
  concurrency("2");
  store_->files(10, "/data/shared", 1, 130);

  auto summary = run();
  ASSERT_TRUE(summary.has_value()) << summary.error();
  // Fields not named here keep their defaults, so the comparison also fails if an unnamed one
  // changes.
  EXPECT_EQ(*summary, (EmbeddingJobSummary{.model = account_model(),
                                           .dim = kAccountDim,
                                           .candidates = 130,
                                           .embedded = 130,
                                           .current_total = 130}));

  // Batches of 64, 64 and 2, each signed, journaled and for indexing.
  const auto requests = backend().requests("POST", "/embeddings");
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::size_t> sizes;
  for (const auto& request : requests) {
    EXPECT_EQ(request.signature_rejection, std::nullopt);
    EXPECT_EQ(request.header("X-Tarvo-Purpose"), "indexing");
    sizes.push_back(nlohmann::json::parse(request.body).at("input").size());
  }
  // With two workers the requests can arrive in any order, so the sizes are sorted before
  // comparing.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 64, 64}));
  // Four bytes per 32-bit float: 1536 values take 6144 bytes.
  EXPECT_EQ(store_->count("SELECT count(*) FROM file_embeddings "
                          " WHERE dim=1536 AND length(vector)=4*1536 AND model='" + account_model() + "'"),
            130);
  EXPECT_EQ(journal_rows(), 0) << "every committed batch settles its journal entry";

  // The start, then one event per stored batch.
  const auto events = progress_events();
  // One start event plus three batches makes four. Batches may finish in any order, so just the
  // first and last payloads are fixed.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events.front().payload_text,
            R"({"workspace":"Alpha","processed":0,"total":130,"model":")" + account_model() + R"(","dim":1536})");
  EXPECT_EQ(events.back().payload_text,
            R"({"workspace":"Alpha","processed":130,"total":130,"model":")" + account_model() + R"(","dim":1536})");
  const IndexProgress progress = automatic_index_status_snapshot(*progress_, "Alpha");
  EXPECT_EQ(progress.stage, "embeddings");
  EXPECT_EQ(progress.processed, 130u);
  EXPECT_EQ(progress.total, 130u);
  EXPECT_EQ(progress.errors, 0u);
  EXPECT_EQ(progress.recovery_pending, 0u);

  EXPECT_EQ(store_->count("SELECT count(*) FROM audit_log WHERE kind='index' AND actor='cli' AND file_id IS NULL"
                          " AND batch_id IS NULL AND json_extract(detail_json,'$.kind')='embeddings'"
                          " AND json_extract(detail_json,'$.embedded')=130 AND json_extract(detail_json,'$.dim')=1536"
                          " AND json_extract(detail_json,'$.source')='gui'"),
            1);
  EXPECT_EQ(gate_->counts().shared_count, 0u) << "the run gave its work token back";

  // A second run finds everything current.
  shell_.clear_recorded_events();
  auto again = run();
  ASSERT_TRUE(again.has_value()) << again.error();
  // No candidates this time, so there is no request, no event and no audit entry. The request and
  // audit counts below are totals since the start of the test and therefore stay at 3 and 1.
  EXPECT_EQ(*again, (EmbeddingJobSummary{.model = account_model(), .dim = kAccountDim, .current_total = 130}));
  EXPECT_EQ(embedding_requests(), 3u);
  EXPECT_TRUE(progress_events().empty());
  EXPECT_EQ(store_->count("SELECT count(*) FROM audit_log"), 1);

  // The same documents listed in another workspace take the stored vectors.
  store_->workspace(2, "Beta", 20, "/data/shared");
  // Ids 201 to 203 get the paths f1.md to f3.md, the same as files 1 to 3 in the first workspace.
  store_->files(20, "/data/shared", 201, 203, true, 200);
  // files() wrote descriptions and body hashes from the new ids. Both are set to those of the file
  // 200 lower, since a twin is accepted only if its record agrees.
  for (std::int64_t id = 201; id <= 203; ++id) {
    store_->sql(fmt::format("UPDATE file_doc_metadata SET description='{}', body_hash='body{}' WHERE file_id={}",
                            description_of(id - 200), id - 200, id));
  }
  auto twins = run("Beta");
  ASSERT_TRUE(twins.has_value()) << twins.error();
  // Copied vectors count as embedded. The total of 133 is 130 + 3: it covers the whole store even
  // though the run was limited to Beta.
  EXPECT_EQ(*twins, (EmbeddingJobSummary{.model = account_model(),
                                         .dim = kAccountDim,
                                         .candidates = 3,
                                         .embedded = 3,
                                         .current_total = 133}));
  EXPECT_EQ(embedding_requests(), 3u) << "twins cost no request";
  EXPECT_TRUE(progress_events().empty());
  EXPECT_EQ(store_->count("SELECT count(*) FROM audit_log"), 1);
  EXPECT_EQ(store_->count("SELECT count(*) FROM file_embeddings a JOIN file_embeddings b ON b.file_id = a.file_id - 200"
                          " WHERE a.file_id > 200 AND a.vector = b.vector AND a.body_hash = b.body_hash"),
            3);
}

// A vector belongs to the text it was made from, so a batch whose text changed while the request
// was under way must not be stored. The run itself still succeeds.
TEST_F(EmbeddingJobTest, ADescriptionEditedDuringItsBatchFailsOnlyThatBatch) {
  concurrency("1");
  store_->files(10, "/data/shared", 1, 65);  // batches of 64 and 1
  // Runs after the vectors have arrived and before they are stored. File 65 is alone in the second
  // batch, so the first batch is untouched by the edit.
  app_.before_batch_commit = [this](std::span<const search::EmbeddingCandidate> batch) {
    for (const auto& candidate : batch) {
      if (candidate.file_id == 65) store_->set_description(65, "Rewritten while its vector was on the way.");
    }
  };

  auto summary = run();
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_EQ(summary->candidates, 65u);
  EXPECT_EQ(summary->embedded, 64u);
  EXPECT_EQ(summary->current_total, 64u);
  EXPECT_EQ(store_->count("SELECT count(*) FROM file_embeddings WHERE file_id = 65"), 0);
  EXPECT_EQ(journal_rows(), 1) << "the failed batch keeps its paid request for recovery";
  const IndexProgress progress = automatic_index_status_snapshot(*progress_, "Alpha");
  // Failed files count as processed too: 64 stored + 1 failed = 65.
  EXPECT_EQ(progress.processed, 65u);
  EXPECT_EQ(progress.errors, 1u);
  EXPECT_EQ(store_->count("SELECT json_extract(detail_json,'$.embedded') FROM audit_log"), 64);

  app_.before_batch_commit = {};
  auto next = run();
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_EQ(next->candidates, 1u);
  EXPECT_EQ(next->embedded, 1u);
  EXPECT_EQ(next->current_total, 65u);
  const auto requests = backend().requests("POST", "/embeddings");
  // Two requests from the first run and one from the second. The new text needs its own request,
  // although the journal still held the earlier one.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(requests.back().body).at("input"),
            nlohmann::json::array({"Rewritten while its vector was on the way."}));
}

// Unlike an edited description, a billing rejection ends the run with an error, as further batches
// would be refused as well. What was stored before it stays.
TEST_F(EmbeddingJobTest, ABillingRejectionKeepsEarlierBatchesAndSkipsTheRest) {
  concurrency("1");
  // 257 files make batches of 64, 64, 64, 64 and 1.
  store_->files(10, "/data/shared", 1, 4 * 64 + 1);  // five batches
  // Answers are used in the order queued. With one worker the first batch gets the normal answer
  // and the second the 402.
  backend().queue_answer("POST", "/embeddings", {.standard = true});
  backend().queue_answer("POST", "/embeddings",
                         {.status = 402, .body = R"({"error":{"code":"insufficient_credits"}})"});

  auto summary = run();
  ASSERT_FALSE(summary.has_value());
  EXPECT_TRUE(account::is_billing_rejection(summary.error())) << summary.error();
  EXPECT_NE(summary.error().find("insufficient_credits"), std::string::npos) << summary.error();
  EXPECT_EQ(embedding_requests(), 2u) << "batches 3 to 5 were never sent";
  EXPECT_EQ(store_->count("SELECT count(*) FROM file_embeddings"), 64);
  // Together with the count of 64 this shows that exactly files 1 to 64, the first batch, were
  // kept.
  EXPECT_EQ(store_->count("SELECT max(file_id) FROM file_embeddings"), 64);
  EXPECT_EQ(store_->count("SELECT count(*) FROM audit_log"), 0) << "a rejected run writes no audit entry";
  const IndexProgress progress = automatic_index_status_snapshot(*progress_, "Alpha");
  // 64 stored + 64 rejected = 128. The 129 files in the unsent batches count neither as processed
  // nor as errors.
  EXPECT_EQ(progress.processed, 128u);
  EXPECT_EQ(progress.errors, 64u);
  EXPECT_EQ(progress.recovery_pending, 0u);
  // The start and the committed batch; the failed request emits nothing.
  EXPECT_EQ(progress_events().size(), 2u);
  EXPECT_EQ(gate_->counts().shared_count, 0u);
}

TEST_F(EmbeddingJobTest, ARunRefusedBeforeItsWorkSendsNothing) {
  store_->files(10, "/data/shared", 1, 3);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<std::string_view> workspace;
    std::string error;
  };
  // Declared outside the cases so that the exclusive token outlives arrange() and is still held
  // while run() is called. The reset at the end of each pass frees the gate for the next case.
  std::optional<ExclusiveWorkToken> installing;
  const std::vector<Case> cases = {
      {"an update is installing",
       [&] {
         auto token = work_gate_enter_exclusive(gate_);
         ASSERT_TRUE(token.has_value());
         installing.emplace(std::move(*token));
       },
       "Alpha", "update_installing"},
      {"no such workspace", [] {}, "Nope", "workspace 'Nope' not found"},
      {"signed out", [] { ASSERT_TRUE(account::set_account_session(std::nullopt)); }, "Alpha",
       "Sign in to your Tarvo account before indexing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto summary = run(c.workspace);
    ASSERT_FALSE(summary.has_value());
    EXPECT_EQ(summary.error(), c.error);
    installing.reset();
  }
  EXPECT_EQ(embedding_requests(), 0u);
  // Equal to a fresh set of counts: a refused run must give back whatever work token it had taken.
  EXPECT_EQ(gate_->counts(), WorkGateCounts{});
}

// File 1 has a current vector and file 2 has none. With a limit of 0 file 2 is not taken as a
// candidate, so the summary shows no candidates and a current total of 1, and nothing is sent.
TEST_F(EmbeddingJobTest, ALimitOfZeroOnlyCountsWhatIsCurrent) {
  store_->files(10, "/data/shared", 1, 2);
  store_->embedding(1, account_model(), kAccountDim, common::sha256_hex(description_of(1)), unit_vector(kAccountDim));
  auto summary = run(std::nullopt, 0);
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_EQ(*summary, (EmbeddingJobSummary{.model = account_model(), .dim = kAccountDim, .current_total = 1}));
  EXPECT_EQ(embedding_requests(), 0u);
}

}  // namespace
}  // namespace tarvo::desktop
