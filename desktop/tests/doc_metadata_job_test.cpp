// The document-metadata job against the stand-in backend: real files under
// a root, their rows in a migrated store, the classifier's answers scripted.
// What a run reports, records and sends, and what the next run finds
// current, copies or sends again.

#include "desktop/doc_metadata_job.hpp"

#include "account/journal/operations.hpp"
#include "tests/support/peak_memory.hpp"
#include "account/journal/tests/journal_stand_in.hpp"
#include "common/config_env.hpp"
#include "common/json/json_writer.hpp"
#include "common/crypto/sha256.hpp"
#include "desktop/background/progress.hpp"
#include "desktop/background/work_gate.hpp"
#include "file-watch/root_scan.hpp"
#include "file-watch/tests/hostile_files.hpp"
#include "platform/shell/shell_headless.hpp"
#include "search/classification/doc_meta.hpp"
#include "store/migrate.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::desktop {
namespace {

using tarvo::testing::Answer;

// ---- settings and keys

TEST(DocMetaSettings, ConcurrencyIsReadAsTheRunUsesIt) {
  struct Case {
    std::optional<std::string> value;
    std::size_t concurrency;
  };
  // Text that is not a plain whole number, with at most one plus sign, gives the default of 128,
  // and so does an unset value. Numbers that can be read are held between 1 and 500, so 0 becomes
  // 1 and 999 becomes 500. The long row of nines fits no integer, so it gives 128 and not 500.
  const Case cases[] = {
      {std::nullopt, 128}, {"0", 1},    {"1", 1},    {"+7", 7},   {"499", 499}, {"500", 500},
      {"999", 500},        {" 7", 128}, {"7 ", 128}, {"-3", 128}, {"7a", 128},  {"", 128},
      {"+", 128},          {"++7", 128}, {"99999999999999999999999", 128},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(doc_meta_concurrency_setting(c.value), c.concurrency) << c.value.value_or("<unset>");
  }
}

TEST(DocMetaSettings, RelativePathsCompareWholeComponents) {
  struct Case {
    std::string path;
    std::string root;
    std::string relative;
  };
  // "/data/docsx" begins with the characters of "/data/docs" but is another folder, so its path
  // comes back whole, as does one from elsewhere. The root itself gives an empty path, and a slash
  // at the end of the root changes nothing. In the last case the two bytes of the accented letter
  // are valid UTF-8 and stay, while the lone FF byte becomes the replacement character EF BF BD.
  const Case cases[] = {
      {"/data/docs/a.txt", "/data/docs", "a.txt"},
      {"/data/docs/sub/deeper/b.md", "/data/docs", "sub/deeper/b.md"},
      {"/data/docs/sub/b.md", "/data/docs/", "sub/b.md"},
      {"/data/docsx/b.md", "/data/docs", "/data/docsx/b.md"},
      {"/elsewhere/c.md", "/data/docs", "/elsewhere/c.md"},
      {"/data/docs", "/data/docs", ""},
      {"/data/docs/caf\xC3\xA9/\xFF.txt", "/data/docs", "caf\xC3\xA9/\xEF\xBF\xBD.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_document_path(c.path, c.root), c.relative) << c.path;
}

TEST(DocMetaSettings, TheKeyFollowsTheSourceAndTheBackendButNotItsTrailingSlash) {
  const std::string key = doc_metadata_key("abc", "https://api.tarvo.app/v1");
  // The key is the SHA-256 of a compact JSON array. The quotes and the comma keep the two values
  // apart, so moving characters from one to the other gives another text and another key.
  EXPECT_EQ(key, common::sha256_hex(R"(["abc","https://api.tarvo.app/v1"])"));
  EXPECT_EQ(doc_metadata_key("abc", "https://api.tarvo.app/v1//"), key);
  EXPECT_NE(doc_metadata_key("abc", "https://other.tarvo.app/v1"), key);
  EXPECT_NE(doc_metadata_key("abd", "https://api.tarvo.app/v1"), key);
}

// ---- whole runs against the stand-in backend

std::string responses_body(const nlohmann::json& part) {
  // The arrays are spelled out because nlohmann::json reads a brace list made of pairs that start
  // with a string as an object. The result has the nesting of a Responses API answer: output, then
  // a message, then its content parts.
  return common::write_json(nlohmann::json{
      {"id", "resp_1"},
      {"output", nlohmann::json::array({{{"type", "message"}, {"content", nlohmann::json::array({part})}}})}});
}

// The classification travels as JSON text inside the JSON answer, so it is written out once on its
// own and then again as a string. The same answer serves each file of a run although it names
// a.txt, and the tests count results by doc_type.
Answer classified(std::string_view doc_type) {
  const nlohmann::json doc = {{"doc_type", doc_type},         {"file_extension", "txt"},
                              {"file_path", "a.txt"},         {"is_in_project", false},
                              {"description", "A contract."}, {"topic_cluster", "contracts"},
                              {"keywords", {"contract"}},     {"language", "en"}};
  return Answer{.body = responses_body({{"type", "output_text"}, {"text", common::write_json(doc)}})};
}

// [["legal", n]]: a distribution of one document type.
nlohmann::json legal(std::int64_t n) { return nlohmann::json::array({nlohmann::json::array({"legal", n})}); }

// This answer is complete too, but its content part is a refusal in place of output_text.
Answer refused() { return Answer{.body = responses_body({{"type", "refusal"}, {"refusal", "Not this one."}})}; }

// Runs the real job on a store and a folder of its own, with the test backend taken from the base
// class. Tests put files on disk and rows in the store, call run(), and then compare the summary,
// the number of requests and the rows left behind.
class DocMetadataJobTest : public account::JournalStandInTest {
 protected:
  void SetUp() override {
    // The base comes first, since temp_ and backend() used below belong to it.
    account::JournalStandInTest::SetUp();
    auto opened = store::open_store_at(temp_ / "tarvo.db");
    ASSERT_TRUE(opened) << opened.error().message();
    // A fatal failure in SetUp makes gtest skip the test body, so tests may use store_ without
    // checking that it holds a value.
    ASSERT_TRUE(store::migrate_store(*opened));
    store_.emplace(std::move(*opened));
    std::filesystem::create_directories(root());
    // Root id 10 is the default of add_file(), so files added without an id belong to workspace W.
    workspace(1, "W", 10);
    auto config = search::doc_meta_model_config();
    ASSERT_TRUE(config) << config.error();
    // Read from the same configuration as the job, so summary() does not have to repeat a model
    // name.
    model_ = config->model;
    // Answers each request that no test has scripted otherwise. Tests replace it with set_answer()
    // or put single answers before it with queue_answer().
    backend().set_answer("POST", "/responses", classified("legal"));
  }

  std::filesystem::path root() const { return temp_ / "root"; }

  // A failed ASSERT here leaves this helper only. The test is marked as failed, but its lines
  // after the call still run.
  void sql(const std::string& text) {
    auto guard = store_->lock();
    ASSERT_TRUE(guard);
    auto ran = (*guard)->connection.execute_batch(text);
    ASSERT_TRUE(ran) << ran.error().message() << "\n" << text;
  }

  // Returns -1 when the lock, the statement or the first row fails. No count(*) can be -1, so the
  // caller's comparison fails as well and an error cannot pass for zero rows.
  std::int64_t count(const std::string& query) {
    auto guard = store_->lock();
    EXPECT_TRUE(guard);
    if (!guard) return -1;
    auto statement = (*guard)->connection.prepare(query);
    if (!statement || !statement->step_row()) return -1;
    return statement->column_int64(0);
  }

  // A workspace whose one root is the test's root folder.
  void workspace(std::int64_t id, std::string_view name, std::int64_t root_id) {
    sql(fmt::format("INSERT INTO workspaces(id,name,created_at) VALUES({0},'{1}',1);"
                    "INSERT INTO roots(id,workspace_id,path,added_at) VALUES({2},{0},'{3}',1);",
                    id, name, root_id, root().string()));
  }

  // `name` under the root with `content`, indexed under `root_id` with the
  // content as its body.
  void add_file(const std::string& name, const std::string& content, std::int64_t root_id = 10) {
    const std::filesystem::path path = root() / name;
    std::filesystem::create_directories(path.parent_path());
    // An existing file is left alone. The job takes a file with a new time on disk for a new
    // document, so writing it again while indexing it for a second workspace would spoil the test
    // of shared results.
    if (!std::filesystem::exists(path)) std::ofstream(path, std::ios::binary) << content;
    index_file(path, content, root_id);
  }

  void index_file(const std::filesystem::path& path, const std::string& content, std::int64_t root_id) {
    auto guard = store_->lock();
    ASSERT_TRUE(guard);
    auto& connection = (*guard)->connection;
    // The name must have an extension: substr(1) drops its dot and would throw on an empty string.
    // The row's mtime is a fixed 5 and not the time on disk, while size and fingerprint follow the
    // content.
    ASSERT_TRUE(connection.execute(
        "INSERT INTO files(root_id,path,ext,size,mtime,fingerprint,indexed_at) VALUES(?1,?2,?3,?4,5,?5,1)", root_id,
        path.string(), path.extension().string().substr(1), static_cast<std::int64_t>(content.size()),
        common::sha256_hex(content)));
    // last_insert_rowid() is the id of the row just added to files. No other insert may come
    // between the two statements, and the guard held over both keeps other threads out.
    ASSERT_TRUE(connection.execute("INSERT INTO files_ext(file_id,body,path) VALUES(?1,?2,?3)",
                                   connection.last_insert_rowid(), content, path.string()));
  }

  // The number makes each text different, so no file can take over another's result for equal
  // content. The sentence is also well above the 39 characters that the first test uses as too
  // short.
  static std::string text_of(std::size_t n) {
    return fmt::format("Tenancy agreement {} for the flat on the second floor, signed in spring.", n);
  }

  tl::expected<nlohmann::json, std::string> run(std::string_view name = "W",
                                                std::optional<std::int64_t> limit = std::nullopt) {
    return run_doc_metadata_job(app_, *store_, name, limit);
  }

  std::vector<platform::HeadlessShell::RecordedEvent> progress_events() {
    std::vector<platform::HeadlessShell::RecordedEvent> events;
    for (auto& event : shell_.recorded_events()) {
      if (event.event == "tarvo://doc-meta-progress") events.push_back(std::move(event));
    }
    return events;
  }

  std::size_t requests() { return backend().count("POST", "/responses"); }

  void concurrency(std::string_view value) {
    common::ConfigEnv::instance().set(kDocMetaConcurrencyVariable, std::string(value));
  }

  // Errors and recovery_required are fixed at zero, so each comparison with this value also checks
  // that the run had neither. The distribution belongs to the workspace that ran, while
  // current_total covers all workspaces.
  nlohmann::json summary(std::uint64_t candidates, std::uint64_t classified, std::uint64_t skipped,
                         std::uint64_t unavailable, std::uint64_t current_total, nlohmann::json distribution) {
    return {{"model", model_},
            {"candidates", candidates},
            {"classified", classified},
            {"skipped_cached", skipped},
            {"errors", 0},
            {"recovery_required", 0},
            {"unavailable", unavailable},
            {"current_total", current_total},
            {"distribution", std::move(distribution)}};
  }

  // Empty until SetUp has opened and migrated the database.
  std::optional<SharedStore> store_;
  std::string model_;
  platform::HeadlessShell shell_;
  ProgressHandle progress_ = std::make_shared<ProgressRegistry>();
  WorkGateHandle gate_ = std::make_shared<WorkGate>();
  // Built from the members above, so it must stay below them: members are initialised in the order
  // of their declaration. It holds plain pointers to the shell and the registry, which the fixture
  // keeps alive.
  DocMetaJobApp app_{.shell = &shell_, .work_gate = gate_, .progress = progress_.get()};
};

TEST_F(DocMetadataJobTest, ClassifiesTheWorkspaceOnceAndThenFindsItCurrent) {
  for (std::size_t n = 1; n <= 4; ++n) add_file(fmt::format("lease{}.txt", n), text_of(n));
  add_file("short.txt", std::string(39, 'x'));  // too little text to classify

  auto first = run();
  ASSERT_TRUE(first) << first.error();
  // Five files are indexed but only four are candidates. The short one appears nowhere in the
  // summary, not even as unavailable.
  EXPECT_EQ(*first, summary(4, 4, 0, 0, 4, legal(4)));
  EXPECT_EQ(common::write_json(*first).substr(0, 28), R"({"candidates":4,"classified")") << "keys in byte order";
  EXPECT_EQ(requests(), 4u);
  EXPECT_EQ(count("SELECT count(*) FROM file_doc_metadata m JOIN files f ON f.id=m.file_id"
                  " WHERE f.path NOT LIKE '%short.txt'"),
            4);

  const auto events = progress_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().payload_text,
            fmt::format(R"({{"candidates":4,"classified":4,"errors":0,"model":"{}","skipped_cached":0,)"
                        R"("unavailable":0,"workspace":"W"}})",
                        model_));
  const IndexProgress progress = automatic_index_status_snapshot(*progress_, "W");
  EXPECT_EQ(progress.stage, "metadata");
  EXPECT_EQ(progress.processed, 4u);
  EXPECT_EQ(progress.total, 4u);
  EXPECT_EQ(progress.recovery_pending, 0u);
  // The run leaves one row for the whole pass, so file_id and batch_id are null. The actor is
  // "cli" although the detail names "gui" as its source, and the query holds both values to that.
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE kind='index' AND actor='cli' AND file_id IS NULL"
                  " AND batch_id IS NULL AND json_extract(detail_json,'$.kind')='doc_metadata'"
                  " AND json_extract(detail_json,'$.source')='gui' AND json_extract(detail_json,'$.classified')=4"
                  " AND json_extract(detail_json,'$.recovery_required')=0"),
            1);
  EXPECT_EQ(gate_->counts().shared_count, 0u) << "the run gave its work token back";

  // Everything current: no request, no event, one more audit row.
  shell_.clear_recorded_events();
  auto second = run();
  ASSERT_TRUE(second) << second.error();
  // Files that are already current still count as candidates. They move from classified to
  // skipped_cached, and the total stays at 4.
  EXPECT_EQ(*second, summary(4, 0, 4, 0, 4, legal(4)));
  EXPECT_EQ(requests(), 4u);
  EXPECT_TRUE(progress_events().empty());
  EXPECT_EQ(count("SELECT count(*) FROM audit_log"), 2);

  // A touched file (same content, new time on disk) is a new document.
  const auto touched = root() / "lease2.txt";
  // Adds to the file's present time instead of setting the current one, so the new time surely
  // differs. The row in the store is not changed, so the job has to notice this from the disk.
  std::filesystem::last_write_time(touched, std::filesystem::last_write_time(touched) + std::chrono::seconds(5));
  auto third = run();
  ASSERT_TRUE(third) << third.error();
  // One file is sent and three are current. The total stays at 4 because the new result takes the
  // place of the file's old one.
  EXPECT_EQ(*third, summary(4, 1, 3, 0, 4, legal(4)));
  EXPECT_EQ(requests(), 5u);
}

TEST_F(DocMetadataJobTest, ALimitBoundsOnlyTheFilesSentToTheClassifier) {
  for (std::size_t n = 1; n <= 5; ++n) add_file(fmt::format("lease{}.txt", n), text_of(n));
  struct Case {
    std::optional<std::int64_t> limit;
    std::uint64_t sent;
  };
  // A limit of zero or less means no limit, just like none at all.
  const Case cases[] = {{2, 2}, {0, 5}, {-1, 5}, {std::nullopt, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit.value_or(999));
    // Removes the results of the case before, so all five files are due again. Otherwise the cases
    // after the first would find some of them current and send fewer.
    sql("DELETE FROM file_doc_metadata;");
    backend().clear_requests();
    auto done = run("W", c.limit);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(requests(), c.sent);
    EXPECT_EQ((*done)["classified"], c.sent);
    EXPECT_EQ((*done)["candidates"], c.sent) << "the rows after the limit are not examined";
  }
}

TEST_F(DocMetadataJobTest, TwoWorkspacesHoldingTheSameFolderShareResultsAndRefusals) {
  for (std::size_t n = 1; n <= 3; ++n) add_file(fmt::format("lease{}.txt", n), text_of(n));
  // Fifty blanks are long enough to make the file a candidate, unlike the 39 letters of the first
  // test, but they hold nothing to classify. The file thus counts in candidates and unavailable
  // while three requests are sent for four candidates.
  add_file("blank.dat", std::string(50, ' '));  // no evidence: refused without a request
  auto first = run();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, summary(4, 3, 0, 1, 3, legal(3)));
  EXPECT_EQ(requests(), 3u);

  workspace(2, "V", 20);
  // The files are already on disk, so this adds only rows: the same paths and contents under root
  // 20 of workspace V.
  for (std::size_t n = 1; n <= 3; ++n) add_file(fmt::format("lease{}.txt", n), text_of(n), 20);
  add_file("blank.dat", std::string(50, ' '), 20);
  auto second = run("V");
  ASSERT_TRUE(second) << second.error();
  // The three results taken over from W count as skipped_cached. The total is 3 for W and 3 for V,
  // while the distribution shows the 3 of V alone.
  EXPECT_EQ(*second, summary(4, 0, 3, 1, 6, legal(3))) << "the total counts every workspace";
  EXPECT_EQ(requests(), 3u) << "copies cost no request";
  // One row for each workspace: the refusal of the blank file is recorded for its second row as
  // well.
  EXPECT_EQ(count("SELECT count(*) FROM file_doc_classification_unavailable"), 2);
}

TEST_F(DocMetadataJobTest, ARefusalHoldsForItsRevisionUntilTheFileChanges) {
  backend().set_answer("POST", "/responses", refused());
  add_file("secret.txt", text_of(1));
  struct Step {
    std::string name;
    std::function<void()> before;
    std::size_t requests;
  };
  // The requests are a running total over the steps. The first run sends one, the second finds the
  // stored refusal and sends none, and the third sends one more because the row now carries an
  // older revision.
  const std::vector<Step> steps = {
      {"refused", [] {}, 1},
      {"counted again, not sent", [] {}, 1},
      {"an older revision's refusal no longer counts",
       [this] { sql("UPDATE file_doc_classification_unavailable SET policy_revision=2;"); }, 2},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    auto done = run();
    ASSERT_TRUE(done) << done.error();
    // The summary is the same in each step, so a refusal counts as unavailable whether it was just
    // received or found in the store. Only the number of requests tells the two apart.
    EXPECT_EQ(*done, summary(1, 0, 0, 1, 0, nlohmann::json::array()));
    EXPECT_EQ(requests(), step.requests);
  }
}

// A complete answer with nothing usable in it is a known outcome: its
// request is settled, the file is recorded as unclassifiable with why, and a
// later run, once the classifier answers properly, classifies it.
TEST_F(DocMetadataJobTest, AnUnusableCompleteAnswerIsRecordedAndTriedAgainLater) {
  // The stand-in's own answer: a completed response whose output is empty.
  backend().set_answer("POST", "/responses", Answer{.standard = true});
  for (std::size_t n = 1; n <= 3; ++n) add_file(fmt::format("lease{}.txt", n), text_of(n));

  auto first = run();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, summary(3, 0, 0, 3, 0, nlohmann::json::array()));
  EXPECT_EQ(requests(), 3u);
  const std::string reason =
      std::string(search::kUnusableAnswerReason) + "doc-meta no output_text/refusal: ";
  // Doubles each single quote, as an SQL string literal needs. The search goes on two places
  // further, past the new pair: "it's" has its quote at 2, becomes "it''s", and the search resumes
  // at 4. With a step of one it would find the second quote of the pair and never end.
  std::string quoted = reason;
  for (std::size_t at = quoted.find('\''); at != std::string::npos; at = quoted.find('\'', at + 2)) {
    quoted.insert(at, 1, '\'');
  }
  // instr() gives 1 when the stored reason begins with this text. LIKE would take the underscore
  // of output_text as a wildcard.
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM file_doc_classification_unavailable WHERE instr(reason, '{}') = 1",
                              quoted)),
            3);
  auto pending = account::list_pending_operations();
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_TRUE(pending->empty()) << "a complete answer needs no recovery";
  const IndexProgress status = automatic_index_status_snapshot(*progress_, "W");
  ASSERT_TRUE(status.unavailable_reason);
  EXPECT_TRUE(status.unavailable_reason->starts_with(reason)) << *status.unavailable_reason;
  EXPECT_EQ(status.recovery_pending, 0u);

  backend().set_answer("POST", "/responses", classified("legal"));
  auto second = run();
  ASSERT_TRUE(second) << second.error();
  // Unlike a refusal, this outcome does not hold back the next run. All three files are sent
  // again, which makes 3 + 3 = 6 requests, and their rows among the unavailable ones go away.
  EXPECT_EQ(*second, summary(3, 3, 0, 0, 3, legal(3)));
  EXPECT_EQ(requests(), 6u);
  EXPECT_EQ(count("SELECT count(*) FROM file_doc_classification_unavailable"), 0);
  EXPECT_EQ(automatic_index_status_snapshot(*progress_, "W").unavailable_reason, std::nullopt);
}

TEST_F(DocMetadataJobTest, ABillingRejectionFailsTheJobAndKeepsWhatWasStored) {
  // With one request at a time the order is fixed. With more in flight, the fourth and fifth files
  // could already be on their way when the rejection arrives, and the count of 3 below would not
  // hold.
  concurrency("1");
  for (std::size_t n = 1; n <= 5; ++n) add_file(fmt::format("lease{}.txt", n), text_of(n));
  // Queued answers are used up in order before the standing one from SetUp. A fourth request would
  // thus be answered normally and stored, so a job that went on after the 402 would show in both
  // counts below.
  backend().queue_answer("POST", "/responses", classified("legal"));
  backend().queue_answer("POST", "/responses", classified("legal"));
  backend().queue_answer("POST", "/responses",
                         Answer{.status = 402, .body = R"({"error":{"code":"insufficient_credits"}})"});

  auto done = run();
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("402 Payment Required"), std::string::npos) << done.error();
  EXPECT_NE(done.error().find("insufficient_credits"), std::string::npos) << done.error();
  EXPECT_EQ(requests(), 3u) << "no request after the rejection";
  EXPECT_EQ(count("SELECT count(*) FROM file_doc_metadata"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM audit_log"), 0) << "a failed run writes no audit row";
  // The rejection is a definite answer, so the failed job leaves no operation waiting for
  // recovery.
  EXPECT_EQ(automatic_index_status_snapshot(*progress_, "W").recovery_pending, 0u);
  EXPECT_EQ(gate_->counts().shared_count, 0u);
}

TEST_F(DocMetadataJobTest, ARunRefusedBeforeItsWorkSendsNothing) {
  add_file("lease1.txt", text_of(1));
  // Holds the exclusive token outside the lambda that takes it, so the gate is still closed when
  // the run begins.
  std::optional<ExclusiveWorkToken> installing;
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string workspace;
    std::string error;
  };
  // The signed-out case comes last, because nothing in the loop signs in again. Placed earlier, it
  // could make a later case fail for the wrong reason.
  const std::vector<Case> cases = {
      {"an update is installing",
       [&] {
         auto token = work_gate_enter_exclusive(gate_);
         ASSERT_TRUE(token);
         installing.emplace(std::move(*token));
       },
       "W", "update_installing"},
      {"no such workspace", [] {}, "Nope", "workspace 'Nope' not found"},
      {"signed out", [] { ASSERT_TRUE(account::set_account_session(std::nullopt)); }, "W",
       "Sign in to your Tarvo account before indexing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto done = run(c.workspace);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    // Opens the gate again, so the next case meets its own error and not "update_installing".
    installing.reset();
  }
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(count("SELECT count(*) FROM audit_log"), 0);
  // The refused runs and the released exclusive token must leave nothing counted in the gate.
  EXPECT_EQ(gate_->counts(), WorkGateCounts{});
}

// ---- a folder of files made to hurt the readers

constexpr const char* kHostileFolder = "TARVO_TEST_DOC_META_HOSTILE_FOLDER";
// The child writes its findings to the file named here. They cross the process border as JSON,
// since the parent can see only the child's exit status directly.
constexpr const char* kHostileReport = "TARVO_TEST_DOC_META_HOSTILE_REPORT";
// 1024 * 1024 KiB is 1 GiB.
constexpr std::uint64_t kMaxPeakKib = 1024 * 1024;

// The job reads the files it classifies again to build their contexts, so
// after a scan of a hostile folder it meets the same readers. It runs in a
// child so that the peak memory measured is that of the scan and the job
// (read from VmHWM: a spawned child's ru_maxrss carries its parent's peak).
TEST(DocMetadataHostileFolder, TheJobFinishesItsPassInBoundedMemory) {
  tarvo::testing::TempDir dir;
  const std::filesystem::path folder = dir / "hostile";
  file_watch::testing::write_ordinary_files(folder, 100);
  file_watch::testing::write_hostile_files(folder);
  const std::filesystem::path report_path = dir / "report.json";
  // Both variables are set before the child is started, because it inherits the environment as it
  // is at that moment.
  tarvo::testing::ScopedEnv folder_env(kHostileFolder, folder.native());
  tarvo::testing::ScopedEnv report_env(kHostileReport, report_path.native());
  // The address checker hands freed memory back at once, so the peak is
  // what the work holds, not what the checker keeps aside.
  const char* options = std::getenv("ASAN_OPTIONS");
  // Keeps the options that are already set and adds these after a colon, the separator of that
  // list.
  tarvo::testing::ScopedEnv checker("ASAN_OPTIONS", std::string(options ? options : "") + (options ? ":" : "") +
                                                        "quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
  // On Linux this link leads to the running program, so the child is this same test binary,
  // narrowed to one test by the filter.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  tarvo::testing::ChildProcess child({program.native(), "--gtest_filter=DocMetadataJobTest.HostileFolderChild"});
  ASSERT_TRUE(child.started());
  child.close_input();
  const auto status = child.wait();
  ASSERT_TRUE(status && tarvo::testing::exited_cleanly(*status));

  std::ifstream in(report_path);
  // With exceptions turned off, an absent or broken report gives a discarded value, which the next
  // check catches. That check matters because a skipped test also exits cleanly: without it, a
  // child that never did the work could pass for a good one.
  const auto report = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(report.is_object());
  // The defaults in these checks are chosen to fail, so a key that is absent from the report
  // cannot pass. "?" is not empty, 0 is not 106, and the default peak is not below the limit.
  EXPECT_EQ(report.value("job_error", "?"), "") << report;
  EXPECT_EQ(report.value("scan_indexed", 0), 106) << report;
  const auto summary = report.value("summary", nlohmann::json::object());
  EXPECT_GT(summary.value("candidates", 0), 0) << report;
  // This is the first pass, so nothing can be current yet. Each candidate must end as classified
  // or unavailable, and none may be dropped without a word.
  EXPECT_EQ(summary.value("classified", 0) + summary.value("unavailable", 0), summary.value("candidates", -1))
      << report;
  EXPECT_EQ(summary.value("errors", -1), 0) << report;
  EXPECT_LT(report.value("peak_kib", kMaxPeakKib), kMaxPeakKib) << report;
  RecordProperty("scan_and_job_peak_kib", std::to_string(report.value("peak_kib", 0UL)));
}

// Runs only inside the child above: the scan of the folder, then one pass.
TEST_F(DocMetadataJobTest, HostileFolderChild) {
  const char* folder = std::getenv(kHostileFolder);
  // The variable is set by the parent test, so in an ordinary run of the whole program this test
  // skips itself.
  if (!folder) GTEST_SKIP() << "runs as the child of DocMetadataHostileFolder";
  // Uses the parent's folder in place of root(), with ids of its own beside the workspace made in
  // SetUp.
  sql(fmt::format("INSERT INTO workspaces(id,name,created_at) VALUES(3,'H',1);"
                  "INSERT INTO roots(id,workspace_id,path,added_at) VALUES(30,3,'{}',1);",
                  folder));
  // This test program alone keeps most of a gigabyte resident (its code and
  // data are that large), so the peak counted is the growth over that.
  ASSERT_TRUE(assistant::testing::reset_peak());
  // Taken right after the peak is reset, so the growth covers the scan and the job but not the
  // setup before them.
  const std::uint64_t before = assistant::testing::status_kib("VmRSS");
  file_watch::ScanStats scanned;
  {
    auto guard = store_->lock();
    ASSERT_TRUE(guard);
    // The guard ends with this block. The job locks the same store itself and could not go on
    // while this thread still held it.
    scanned = file_watch::scan_root(**guard, {30, folder}, {});
  }
  auto done = run("H");
  // Read before the report is built, so the report's own memory is not counted.
  const std::uint64_t peak = assistant::testing::peak_growth_kib(before);
  // Written for a failed job too, with its error and an empty summary, so the parent can show the
  // reason instead of finding no report.
  const nlohmann::json report = {{"scan_indexed", scanned.indexed},
                                 {"job_error", done ? std::string() : done.error()},
                                 {"summary", done ? *done : nlohmann::json::object()},
                                 {"peak_kib", peak}};
  std::ofstream(std::getenv(kHostileReport)) << report.dump();
}

}  // namespace
}  // namespace tarvo::desktop
