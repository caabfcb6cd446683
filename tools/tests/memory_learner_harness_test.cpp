// The memory learner end to end: the harness program signed in against the
// stand-in backend learns from the messages of its store, parks a request
// whose outcome is in doubt until the account command resolves it, and after
// being killed in the middle of a request never pays for it twice.

#include "memory/app_settings.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "memory/knowledge/preferences.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/harness_runner.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tarvo::testing::FakeBackend;
using tarvo::testing::HarnessProcess;
using tarvo::testing::TempDir;

constexpr std::string_view kTeaAnswer =
    R"({"status":"completed","output":[{"type":"message","content":[{"type":"output_text","text":)"
    R"("{\"facts\":[{\"topic_key\":\"diet.drink\",\"kind\":\"preference\",\"scope\":\"global\",)"
    R"(\"statement\":\"The user prefers tea\",\"source_quote\":\"I always prefer tea\",\"entities\":[],)"
    R"(\"confidence\":0.9,\"supersedes\":[],\"operation\":\"upsert\",\"valid_until\":null}]}"}]}]})";

// A restored session counts as verified once the status check has asked the
// backend; the wake-up then starts a cycle at once, as a finished chat turn
// would.
constexpr std::string_view kVerifyAndWake = "{\"cmd\":\"account_status\"}\n{\"harness\":\"wake_learner\"}";

class MemoryLearnerHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeBackend::start();
    ASSERT_TRUE(started) << started.error();
    backend_ = std::move(*started);
    // Signed in by a run of its own, before the store holds anything to learn.
    const auto login = tarvo::testing::run_harness(
        home_, R"({"cmd":"account_login","args":{"email":"user@example.com","password":"correct horse battery"}})",
        environment());
    ASSERT_TRUE(WIFEXITED(login.status) && WEXITSTATUS(login.status) == 0) << login.status;
    ASSERT_TRUE(std::filesystem::exists(db_path()));
    backend_->clear_requests();
  }

  std::vector<std::string> environment() const {
    return {"TARVO_HARNESS_CONNECT_TO=" + backend_->connect_to(),
            "TARVO_HARNESS_CA_FILE=" + backend_->ca_file().string(),
            "TARVO_HARNESS_CREDENTIALS=" + (home_ / "credentials").string()};
  }

  std::filesystem::path db_path() const { return home_ / "data" / "tarvo" / "tarvo.db"; }
  std::filesystem::path journal_path() const { return home_ / "data" / "tarvo" / "background-requests.sqlite3"; }

  static tarvo::store::Store open(const std::filesystem::path& path) {
    auto store = tarvo::store::open_store_at(path);
    EXPECT_TRUE(store) << store.error().message();
    return std::move(*store);
  }

  // The first column of the first row of `sql`, as SQLite writes it as text.
  static std::string query(const std::filesystem::path& path, std::string_view sql) {
    auto connection = tarvo::store::Connection::open(path, SQLITE_OPEN_READONLY);
    if (!connection) return "unopened";
    auto statement = connection->prepare(sql);
    if (!statement) return "unprepared: " + statement.error().message();
    if (!statement->step().value_or(false)) return "no row";
    return statement->column_text(0).value_or("NULL");
  }

  std::string job(std::int64_t message_id) const {
    return query(db_path(), fmt::format("SELECT status || '|' || attempts || '|' || coalesce(last_error, '-') FROM "
                                        "memory_learning_jobs WHERE message_id={}",
                                        message_id));
  }

  // Waits until the job's status is `status`; false at the deadline.
  bool wait_for_job(std::int64_t message_id, std::string_view status) const {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    const std::string sql = fmt::format("SELECT status FROM memory_learning_jobs WHERE message_id={}", message_id);
    while (std::chrono::steady_clock::now() < deadline) {
      if (query(db_path(), sql) == status) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Adds the messages to one conversation; their ids.
  std::vector<std::int64_t> seed(const std::vector<std::pair<tarvo::memory::MessageRole, std::string>>& messages) {
    auto store = open(db_path());
    auto conversation = tarvo::memory::create_conversation(store.connection, std::string("model"), std::nullopt);
    EXPECT_TRUE(conversation);
    std::vector<std::int64_t> ids;
    for (const auto& [role, content] : messages) {
      auto id = tarvo::memory::insert_chat_message(store.connection, *conversation, role, content, {}, {}, {});
      EXPECT_TRUE(id) << id.error().message();
      ids.push_back(id.value_or(0));
    }
    return ids;
  }

  TempDir home_;
  std::unique_ptr<FakeBackend> backend_;
};

TEST_F(MemoryLearnerHarnessTest, AUserMessageIsLearnedWithinOneCycleAndCredentialsStayHome) {
  using tarvo::memory::MessageRole;
  {
    auto store = open(db_path());
    for (int index = 0; index < 51; ++index) {
      ASSERT_TRUE(tarvo::memory::set_memory_pref(store.connection, fmt::format("key{:02}", index),
                                                 index == 20 ? "api_key=1" : "value", "user", 1.0F));
    }
  }
  const auto ids = seed({{MessageRole::kUser, "my password: hunter2"},
                         {MessageRole::kUser, "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk=\n"},
                         {MessageRole::kUser, "I always prefer tea"},
                         {MessageRole::kAssistant, "Noted: you prefer tea."}});
  backend_->queue_answer("POST", "/responses", {.body = std::string(kTeaAnswer)});

  HarnessProcess harness(home_, "learn", environment());
  ASSERT_TRUE(harness.started());
  ASSERT_TRUE(harness.send(kVerifyAndWake));
  const bool learned = wait_for_job(ids[2], "done");
  EXPECT_EQ(harness.finish(), 0);
  ASSERT_TRUE(learned) << job(ids[2]);

  EXPECT_EQ(query(db_path(), "SELECT count(*) FROM memory_facts"), "1");
  EXPECT_EQ(query(db_path(), "SELECT topic_key || '|' || statement || '|' || confidence FROM memory_facts"),
            "diet.drink|The user prefers tea|0.899999976158142");
  EXPECT_EQ(query(db_path(), fmt::format("SELECT f.created_at = m.created_at FROM memory_facts f JOIN messages m "
                                         "ON m.id = f.message_id WHERE m.id = {}",
                                         ids[2])),
            "1");
  EXPECT_EQ(job(ids[0]), "skipped|0|-");
  EXPECT_EQ(job(ids[1]), "skipped|0|-");
  EXPECT_EQ(job(ids[3]), "no row");
  EXPECT_EQ(query(journal_path(), "SELECT count(*) FROM automatic_requests"), "0");

  const auto sent = backend_->requests("POST", "/responses");
  ASSERT_EQ(sent.size(), 1u);
  for (const char* hidden : {"hunter2", "PRIVATE KEY", "api_key"}) {
    EXPECT_EQ(sent[0].body.find(hidden), std::string::npos) << hidden;
  }
  const auto observations = nlohmann::json::parse(
      nlohmann::json::parse(sent[0].body)["input"][0]["content"].get<std::string>())["existing_observations"];
  EXPECT_EQ(observations.size(), 50u);
}

TEST_F(MemoryLearnerHarnessTest, ADoubtfulOutcomeWaitsForTheAccountCommandToResolveIt) {
  const auto ids = seed({{tarvo::memory::MessageRole::kUser, "I always prefer tea"}});
  for (int attempt = 0; attempt < 4; ++attempt) {
    backend_->queue_answer("POST", "/responses", {.status = 503, .body = R"({"error":"overloaded"})"});
  }
  {
    HarnessProcess harness(home_, "doubt", environment());
    ASSERT_TRUE(harness.send(kVerifyAndWake));
    const bool parked = wait_for_job(ids[0], "requires_recovery");
    EXPECT_EQ(harness.finish(), 0);
    ASSERT_TRUE(parked) << job(ids[0]);
  }
  EXPECT_EQ(job(ids[0]), "requires_recovery|1|billing_recovery_required: billing_recovery_required HTTP 503");
  const auto sent = backend_->requests("POST", "/responses");
  ASSERT_EQ(sent.size(), 4u);
  for (std::size_t index = 1; index < sent.size(); ++index) {
    EXPECT_EQ(sent[index].header("idempotency-key"), sent[0].header("idempotency-key"));
    EXPECT_GE(sent[index].received_at - sent[index - 1].received_at, 500ms * (1 << (index - 1))) << index;
  }
  EXPECT_EQ(query(journal_path(), "SELECT state FROM automatic_requests"), "retryable");

  // Idle long enough to be settled by hand; this launch keeps its background
  // workers out, so only the command touches the row and the job.
  const std::string operation = query(journal_path(), "SELECT operation_hash FROM automatic_requests");
  {
    auto journal = tarvo::store::Connection::open(journal_path(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(journal);
    ASSERT_TRUE(journal->execute("UPDATE automatic_requests SET updated_at = updated_at - 700"));
    auto store = open(db_path());
    ASSERT_TRUE(tarvo::memory::set_app_setting(store.connection, "acceptance.pause_background_once", "1"));
  }
  const auto resolved = tarvo::testing::run_harness(
      home_,
      "{\"cmd\":\"account_status\"}\n" +
          nlohmann::json{{"cmd", "account_resolve_operation"},
                         {"args", {{"operationHash", operation}, {"abandon", true}}}}
              .dump() +
          "\n",
      environment());
  ASSERT_TRUE(WIFEXITED(resolved.status) && WEXITSTATUS(resolved.status) == 0) << resolved.status;
  ASSERT_FALSE(resolved.lines.empty());
  EXPECT_EQ(resolved.lines.back(), R"({"cmd":"account_resolve_operation","reply":null})");
  EXPECT_EQ(job(ids[0]), "pending|0|billing_recovery_required: billing_recovery_required HTTP 503");
  EXPECT_EQ(backend_->count("POST", "/responses"), 4u);
}

TEST_F(MemoryLearnerHarnessTest, AKilledRequestIsNeverPaidForTwice) {
  const auto ids = seed({{tarvo::memory::MessageRole::kUser, "I always prefer tea"}});
  backend_->queue_answer("POST", "/responses", {.body = std::string(kTeaAnswer), .hold = true});
  {
    HarnessProcess harness(home_, "killed", environment());
    ASSERT_TRUE(harness.send(kVerifyAndWake));
    ASSERT_TRUE(backend_->wait_for_held(1, 60s));
    const int status = harness.kill();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
  EXPECT_EQ(job(ids[0]), "running|1|-");
  {
    auto store = open(db_path());
    ASSERT_TRUE(store.connection.execute("UPDATE memory_learning_jobs SET updated_at = updated_at - 121"));
  }

  HarnessProcess restarted(home_, "restarted", environment());
  ASSERT_TRUE(restarted.send(kVerifyAndWake));
  const bool parked = wait_for_job(ids[0], "requires_recovery");
  EXPECT_EQ(restarted.finish(), 0);
  ASSERT_TRUE(parked) << job(ids[0]);
  EXPECT_TRUE(job(ids[0]).starts_with("requires_recovery|2|billing_recovery_required: ")) << job(ids[0]);
  EXPECT_EQ(backend_->count("POST", "/responses"), 1u);
  EXPECT_EQ(query(db_path(), "SELECT count(*) FROM memory_facts"), "0");
}

}  // namespace
