// The learning queue: which job is claimed, how a claim left behind is freed,
// how failed requests are recorded, and how recovery puts parked jobs back
// (at most three times, so a request that keeps ending in doubt is not paid
// for again and again).

#include "memory/learning/learning_jobs.hpp"

#include "memory/app_settings.hpp"
#include "memory/clock.hpp"
#include "memory/tests/knowledge/knowledge_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::memory {
namespace {

class LearningJobsTest : public testing::KnowledgeTest {
 protected:
  void queue(int id, std::string_view content = "I always drink green tea", std::string_view role = "user") {
    message(id, 1, content, role);
    auto queued = enqueue_memory_learning_job(db(), id);
    ASSERT_TRUE(queued) << queued.error().message();
  }

  std::string job(int id) {
    return text(fmt::format("SELECT status || '|' || attempts || '|' || coalesce(last_error, '-') FROM "
                            "memory_learning_jobs WHERE message_id={}",
                            id))
        .value_or("no job");
  }

  std::optional<LearningJob> claim() {
    auto claimed = claim_next_learning_job(db());
    EXPECT_TRUE(claimed) << claimed.error().message();
    return claimed.value_or(std::nullopt);
  }
};

TEST_F(LearningJobsTest, HistoryQueuesUserMessagesOnlyNewestFirstWithinTheLimit) {
  for (int id = 1; id <= 5; ++id) message(id, 1, fmt::format("I always drink tea number {}", id));
  message(6, 1, "Noted", "assistant");
  message(7, 1, "```\ncode only\n```");
  message(8, 1, "my password: hunter2");

  EXPECT_EQ(queue_unlearned_history(db(), 0), 0u);  // looks at one message: 8, skipped
  EXPECT_EQ(job(8), "skipped|0|-");
  EXPECT_EQ(queue_unlearned_history(db(), 1000), 5u);
  EXPECT_EQ(job(7), "skipped|0|-");
  EXPECT_EQ(job(6), "no job");
  EXPECT_EQ(job(1), "pending|0|-");
  EXPECT_EQ(queue_unlearned_history(db(), 1000), 0u);

  ASSERT_TRUE(set_app_setting(db(), kMemoryLearningEnabledSetting, "false"));
  message(9, 1, "I always drink coffee");
  EXPECT_EQ(queue_unlearned_history(db(), 10), 0u);
  EXPECT_EQ(claim(), std::nullopt);
}

TEST_F(LearningJobsTest, TheNewestDueJobIsClaimedAndAClaimLeftBehindIsFreedAfterTwoMinutes) {
  queue(1, "I always drink green tea");
  queue(2, "I always drink black tea");
  exec("UPDATE memory_learning_jobs SET updated_at=0");
  ASSERT_TRUE(set_app_setting(db(), kPreferencesRevisionSetting, "4"));

  auto first = claim();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message_id, 2);
  EXPECT_EQ(first->attempts, 1);
  EXPECT_EQ(first->content, "I always drink black tea");
  EXPECT_EQ(first->preferences_revision, 4);
  EXPECT_EQ(job(2), "running|1|-");
  const auto second = claim();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->message_id, 1);
  EXPECT_EQ(claim(), std::nullopt);

  // Claimed 119 s ago: still running. 121 s ago: freed for a new attempt.
  exec(fmt::format("UPDATE memory_learning_jobs SET updated_at={} WHERE message_id=2", now_seconds() - 119));
  EXPECT_EQ(claim(), std::nullopt);
  exec(fmt::format("UPDATE memory_learning_jobs SET updated_at={} WHERE message_id=2", now_seconds() - 121));
  const auto again = claim();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->attempts, 2);

  // The third attempt left behind ends the job for good.
  exec("UPDATE memory_learning_jobs SET updated_at=0");
  exec("UPDATE memory_learning_jobs SET attempts=3 WHERE message_id=2");
  const auto retried = claim();
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->message_id, 1);
  EXPECT_EQ(retried->attempts, 2);
  EXPECT_EQ(job(2), "failed|3|-");
  EXPECT_EQ(claim(), std::nullopt);
}

TEST_F(LearningJobsTest, FailuresAreRecordedByKindOnRunningJobsOnly) {
  queue(1);
  auto claimed = claim();
  ASSERT_TRUE(claimed);

  // A billing rejection gives the attempt back and waits a minute.
  ASSERT_TRUE(record_learning_failure(db(), *claimed, "oops: billing_predispatch_rejected HTTP 402"));
  EXPECT_EQ(job(1), "failed|0|oops: billing_predispatch_rejected HTTP 402");
  EXPECT_GE(scalar("SELECT next_attempt_at - updated_at FROM memory_learning_jobs"), 60);
  EXPECT_EQ(claim(), std::nullopt);

  // Any other failure parks the job, its text cut to 500 characters.
  exec("UPDATE memory_learning_jobs SET status='running'");
  const std::string long_text = "billing_recovery_required: " + std::string(600, 'x');
  ASSERT_TRUE(record_learning_failure(db(), *claimed, long_text));
  EXPECT_EQ(job(1), "requires_recovery|0|" + long_text.substr(0, 500));
  // Not running any more: nothing changes.
  ASSERT_TRUE(record_learning_failure(db(), *claimed, "billing_predispatch_rejected"));
  EXPECT_EQ(job(1), "requires_recovery|0|" + long_text.substr(0, 500));

  // An answer that cannot be used ends the job.
  exec("UPDATE memory_learning_jobs SET status='running', attempts=1");
  ASSERT_TRUE(record_unusable_learning_answer(db(), *claimed, "invalid memory extraction"));
  EXPECT_EQ(job(1), "failed|3|invalid memory extraction");
  EXPECT_EQ(claim(), std::nullopt);
}

TEST_F(LearningJobsTest, RecoveryPutsParkedJobsBackAtMostThreeTimes) {
  queue(1);
  queue(2);
  EXPECT_EQ(requeue_recoverable_learning_jobs(db()), 0);
  for (int round = 1; round <= 4; ++round) {
    exec("UPDATE memory_learning_jobs SET status='requires_recovery', attempts=2, next_attempt_at=99, "
         "last_error='billing_recovery_required: x' WHERE message_id=1");
    EXPECT_EQ(requeue_recoverable_learning_jobs(db()), 1) << round;
    EXPECT_EQ(job(1), round <= 3 ? "pending|0|billing_recovery_required: x" : "failed|3|billing_recovery_required: x")
        << round;
  }
  EXPECT_EQ(job(2), "pending|0|-");
  EXPECT_EQ(scalar("SELECT next_attempt_at FROM memory_learning_jobs WHERE message_id=1"), 0);
}

// The memory screen lists what failed with its error and message, and a
// failed job goes back to the queue when the user asks; one that waits for
// its paid request to be settled is left to recovery.
TEST_F(LearningJobsTest, FailedJobsAreListedWithTheirErrorAndAFailedOneCanBeRetried) {
  queue(1, "I always drink green tea");
  queue(2, "My editor is vim");
  queue(3, "I live in Oslo");
  exec("UPDATE memory_learning_jobs SET status='failed', attempts=3, last_error='invalid memory extraction', "
       "updated_at=200 WHERE message_id=1");
  exec("UPDATE memory_learning_jobs SET status='requires_recovery', last_error='billing_recovery_required: x', "
       "updated_at=100 WHERE message_id=2");
  auto listed = failed_learning_jobs(db());
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].message_id, 1);
  EXPECT_EQ((*listed)[0].status, "failed");
  EXPECT_EQ((*listed)[0].error, "invalid memory extraction");
  EXPECT_EQ((*listed)[0].message, "I always drink green tea");
  EXPECT_EQ((*listed)[1].message_id, 2);
  EXPECT_EQ((*listed)[1].status, "requires_recovery");

  EXPECT_EQ(retry_failed_learning_job(db(), 2), false);
  EXPECT_EQ(retry_failed_learning_job(db(), 3), false);
  EXPECT_EQ(retry_failed_learning_job(db(), 1), true);
  EXPECT_EQ(job(1), "pending|0|invalid memory extraction");
  EXPECT_EQ(job(2), "requires_recovery|0|billing_recovery_required: x");
  const auto claimed = claim();
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->message_id, 3);  // the newest due job first, the retried one next
  EXPECT_EQ(claim()->message_id, 1);
}

TEST_F(LearningJobsTest, KnownFactsHoldOneRecordPerTopicRecalledFirst) {
  message(1, 1, "m1");
  fact({.message_id = 1, .topic = "drink", .statement = "Drinks green tea", .quote = "green tea"});
  fact({.message_id = 1, .topic = "editor", .statement = "Uses vim", .quote = "vim"});
  auto known = load_known_facts_for_learning(db(), "green tea");
  ASSERT_TRUE(known) << known.error().message();
  std::vector<std::string> topics;
  for (const auto& fact : *known) topics.push_back(fact.topic_key);
  EXPECT_EQ(topics, (std::vector<std::string>{"drink", "editor"}));
}

}  // namespace
}  // namespace tarvo::memory
