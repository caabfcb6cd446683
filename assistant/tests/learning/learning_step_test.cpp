// The learning step against the stand-in backend and a real store: a due job
// becomes facts, credentials never reach the model, each failure is recorded
// on its job, and the store stays free for others while a request runs.

#include "assistant/learning/learning_step.hpp"

#include "account/journal/tests/journal_stand_in.hpp"
#include "common/json/json_writer.hpp"
#include "memory/app_settings.hpp"
#include "memory/clock.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "memory/knowledge/preferences.hpp"
#include "store/migrate.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::assistant {
namespace {

using namespace std::chrono_literals;

std::string response_with(std::string_view text) {
  return common::write_json(nlohmann::json{
      {"status", "completed"},
      {"output", {{{"type", "message"}, {"content", {{{"type", "output_text"}, {"text", text}}}}}}},
  });
}

constexpr std::string_view kTeaFacts =
    R"({"facts":[{"topic_key":"diet.drink","kind":"preference","scope":"global","statement":"The user prefers tea",)"
    R"("source_quote":"I always prefer tea","entities":[],"confidence":0.9,"supersedes":[],"operation":"upsert",)"
    R"("valid_until":null}]})";

class LearningStepTest : public account::JournalStandInTest {
 protected:
  void SetUp() override {
    JournalStandInTest::SetUp();
    auto opened = store::open_store_at(temp_ / "tarvo.db");
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(store::migrate_store(*opened));
    store_ = std::make_unique<common::PoisonMutex<store::Store>>(std::move(*opened));
    auto conversation = memory::create_conversation(db(), std::string("model"), std::nullopt);
    ASSERT_TRUE(conversation);
    conversation_ = *conversation;
  }

  store::Connection& db() { return (*store_->lock_ignoring_poison()).connection; }

  std::int64_t say(std::string_view content, memory::MessageRole role = memory::MessageRole::kUser) {
    auto guard = store_->lock_ignoring_poison();
    auto id = memory::insert_chat_message((*guard).connection, conversation_, role, content, {}, {}, {});
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }

  tl::expected<std::size_t, std::string> learn(std::size_t limit = 4) {
    return process_learning_queue([this] { return store_->lock(); }, limit);
  }

  std::string row(std::string_view sql) {
    auto guard = store_->lock_ignoring_poison();
    auto statement = (*guard).connection.prepare(sql);
    if (!statement || !statement->step().value_or(false)) return "no row";
    return statement->column_text(0).value_or("NULL");
  }

  std::string job(std::int64_t id) {
    return row(fmt::format("SELECT status || '|' || attempts || '|' || coalesce(last_error, '-') FROM "
                           "memory_learning_jobs WHERE message_id={}",
                           id));
  }

  std::int64_t journal_rows() {
    auto connection = account::open_request_journal(journal_path_);
    return connection ? account::journal_testing::row_count(*connection) : -1;
  }

  std::unique_ptr<common::PoisonMutex<store::Store>> store_;
  std::int64_t conversation_ = 0;
};

TEST_F(LearningStepTest, AUserMessageBecomesAFactAndCredentialsNeverReachTheModel) {
  {
    auto guard = store_->lock_ignoring_poison();
    for (int index = 0; index < 51; ++index) {
      const std::string value = index == 7 ? "api_key=1" : fmt::format("value {}", index);
      ASSERT_TRUE(memory::set_memory_pref((*guard).connection, fmt::format("key{:02}", index), value, "user", 1.0F));
    }
  }
  const auto secret = say("my password: hunter2");
  const auto key = say("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n");
  const auto answer = say("Noted", memory::MessageRole::kAssistant);
  const auto tea = say("I always prefer tea");
  backend().queue_answer("POST", "/responses", {.body = response_with(kTeaFacts)});

  EXPECT_EQ(learn(), 1u);
  EXPECT_EQ(job(tea), "done|1|-");
  EXPECT_EQ(job(secret), "skipped|0|-");
  EXPECT_EQ(job(key), "skipped|0|-");
  EXPECT_EQ(job(answer), "no row");
  EXPECT_EQ(row("SELECT topic_key || '|' || confidence || '|' || (f.created_at = m.created_at) FROM memory_facts f "
                "JOIN messages m ON m.id = f.message_id"),
            "diet.drink|0.899999976158142|1");
  EXPECT_EQ(journal_rows(), 0);

  const auto sent = backend().requests("POST", "/responses");
  ASSERT_EQ(sent.size(), 1u);
  for (const char* hidden : {"hunter2", "PRIVATE KEY", "api_key"}) {
    EXPECT_EQ(sent[0].body.find(hidden), std::string::npos) << hidden;
  }
  const auto observations = nlohmann::json::parse(
      nlohmann::json::parse(sent[0].body)["input"][0]["content"].get<std::string>())["existing_observations"];
  std::vector<std::string> keys;
  for (const auto& item : observations) keys.push_back(item["topic_key"]);
  ASSERT_EQ(keys.size(), 50u);
  EXPECT_EQ(keys.front(), "pref:key00");
  EXPECT_EQ(keys[7], "pref:key08");
  EXPECT_EQ(keys.back(), "pref:key50");
}

TEST_F(LearningStepTest, FailedRequestsAreRecordedByKind) {
  // Rejected before dispatch: the attempt is given back and the job waits a
  // minute; the request is made once.
  const auto rejected = say("I always prefer green tea");
  backend().queue_answer("POST", "/responses", {.status = 401, .body = "{}"});
  EXPECT_EQ(learn(1), 0u);
  EXPECT_EQ(job(rejected), "failed|0|billing_predispatch_rejected HTTP 401");
  EXPECT_GE(std::stoll(row("SELECT next_attempt_at - updated_at FROM memory_learning_jobs")), 60);
  EXPECT_EQ(backend().count("POST", "/responses"), 1u);

  // An answer that cannot be used ends the job instead of parking it for a
  // recovery that would pay for the same answer again.
  const auto unusable = say("I always prefer black tea");
  backend().queue_answer("POST", "/responses", {.body = response_with("not an extraction")});
  EXPECT_EQ(learn(1), 0u);
  EXPECT_EQ(job(unusable), "failed|3|invalid memory extraction");
  EXPECT_EQ(learn(1), 0u);
  EXPECT_EQ(backend().count("POST", "/responses"), 2u);
}

TEST_F(LearningStepTest, AnUncertainOutcomeIsRetriedUnderOneKeyThenParkedForRecovery) {
  const auto id = say("I always prefer oolong");
  for (int attempt = 0; attempt < 4; ++attempt) {
    backend().queue_answer("POST", "/responses", {.status = 503, .body = R"({"error":"overloaded"})"});
  }
  EXPECT_EQ(learn(1), 0u);
  EXPECT_EQ(job(id), "requires_recovery|1|billing_recovery_required: billing_recovery_required HTTP 503");

  const auto sent = backend().requests("POST", "/responses");
  ASSERT_EQ(sent.size(), 4u);
  for (std::size_t index = 1; index < sent.size(); ++index) {
    EXPECT_EQ(sent[index].header("idempotency-key"), sent[0].header("idempotency-key"));
    const auto waited = sent[index].received_at - sent[index - 1].received_at;
    EXPECT_GE(waited, 500ms * (1 << (index - 1))) << index;
  }
  auto connection = account::open_request_journal(journal_path_);
  ASSERT_TRUE(connection);
  auto state = connection->prepare("SELECT state FROM automatic_requests");
  ASSERT_TRUE(state && state->step_row());
  EXPECT_EQ(state->column_text(0), "retryable");
}

TEST_F(LearningStepTest, TheStoreIsFreeWhileTheModelIsAsked) {
  say("I always prefer tea");
  backend().queue_answer("POST", "/responses", {.body = response_with(kTeaFacts), .hold = true});
  auto learning = std::async(std::launch::async, [this] { return learn(1); });
  ASSERT_TRUE(backend().wait_for_held(1));
  {
    auto guard = store_->lock();
    ASSERT_TRUE(guard);
    ASSERT_TRUE(memory::set_app_setting((*guard)->connection, "test.written", "while asking"));
  }
  backend().release_held();
  EXPECT_EQ(learning.get(), 1u);
  EXPECT_EQ(row("SELECT value FROM app_settings WHERE key='test.written'"), "while asking");
}

TEST_F(LearningStepTest, NothingIsClaimedWithoutAnAccountOrWithAZeroLimit) {
  const auto id = say("I always prefer tea");
  EXPECT_EQ(learn(0), 0u);
  ASSERT_TRUE(account::set_account_session(std::nullopt));
  EXPECT_EQ(learn(), 0u);
  EXPECT_EQ(job(id), "pending|0|-");
  EXPECT_EQ(backend().count("POST", "/responses"), 0u);
}

}  // namespace
}  // namespace tarvo::assistant
