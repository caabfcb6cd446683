// Taking knowledge back: forgetting reaches a topic's whole correction
// lineage and the preferences it overrode, clearing stops learning from
// every present message, and preference changes forget learned overrides.

#include "memory/knowledge/forgetting.hpp"

#include "memory/tests/knowledge/knowledge_fixture.hpp"

#include <gtest/gtest.h>

namespace tarvo::memory {
namespace {

using Rows = std::vector<std::string>;

// The helpers write rows directly, so each test can build a state without going through the
// learning code. Those with an ASSERT return void, as gtest requires, and a failure in them ends
// the helper but not the calling test.
class ForgettingTest : public testing::KnowledgeTest {
 protected:
  void preference(std::string_view key, std::string_view value) {
    auto inserted = db().execute("INSERT INTO memory_prefs(key, value, updated_at) VALUES (?1, ?2, 50)", key, value);
    ASSERT_TRUE(inserted) << inserted.error().message();
  }

  // Copies the preference's present value and time out of memory_prefs, so the preference has to
  // be inserted first. For an unknown key the SELECT yields no row, and the INSERT then succeeds
  // without writing anything.
  void overrides(std::int64_t fact_id, std::string_view preference_key) {
    auto inserted = db().execute(
        "INSERT INTO memory_preference_supersessions(fact_id, preference_key, prior_value, prior_updated_at) "
        "SELECT ?1, key, value, updated_at FROM memory_prefs WHERE key=?2",
        fact_id, preference_key);
    ASSERT_TRUE(inserted) << inserted.error().message();
  }

  // Shows each mark as topic@message. The fixed order lets a test compare the whole table, so an
  // unexpected extra mark also fails it.
  Rows marks() {
    return texts("SELECT topic_key || '@' || through_message_id FROM memory_forgotten_topics ORDER BY topic_key");
  }
  Rows preference_keys() { return texts("SELECT key FROM memory_prefs ORDER BY key"); }
};

TEST_F(ForgettingTest, ForgettingATopicReachesItsWholeLineageAndTheOverriddenPreference) {
  message(1, 1);
  message(2, 1);
  message(3, 1);
  message(4, 2, "a later message of another chat");
  // The second message's fact of A corrects C; a fact of B corrects A.
  fact({.message_id = 1, .topic = "c"});
  const auto a1 = fact({.message_id = 1, .topic = "a"});
  const auto a2 = fact({.message_id = 2, .topic = "a", .statement = "newer"});
  // Only the newer of A's two facts corrects C, while only the older one overrides the preference.
  // Forgetting A therefore has to look at all of its facts, not just the current one.
  supersede(a2, "c");
  supersede(fact({.message_id = 3, .topic = "b"}), "a");
  fact({.message_id = 3, .topic = "unrelated"});
  preference("drink", "coffee");
  preference("style", "short");
  overrides(a1, "drink");
  // An older, larger mark of the preference is never lowered.
  exec("INSERT INTO memory_forgotten_topics VALUES ('pref:drink', 9)");

  auto deleted = forget_knowledge_topic(db(), "a");
  ASSERT_TRUE(deleted) << deleted.error().message();
  // The four are C, both facts of A, and B. The lineage is followed both ways: down to what A
  // corrected and up to what corrected A.
  EXPECT_EQ(*deleted, 4);
  // Every new mark is 4, the highest message id in the database, although that message belongs to
  // another chat and none of the facts came from it. The preference keeps its 9.
  EXPECT_EQ(marks(), (Rows{"a@4", "b@4", "c@4", "pref:drink@9"}));
  EXPECT_EQ(texts("SELECT topic_key FROM memory_facts"), Rows{"unrelated"});
  EXPECT_EQ(preference_keys(), Rows{"style"});
  EXPECT_EQ(scalar("SELECT count(*) FROM memory_facts_fts WHERE memory_facts_fts MATCH 'newer'"), 0);

  // Again, with a newer message: the mark moves up and nothing is left to delete.
  message(5, 2);
  EXPECT_EQ(forget_knowledge_topic(db(), "a"), 0);
  // Only A moves up to 5. The facts that tied B and C to it were deleted by the first call, so the
  // second one no longer reaches them.
  EXPECT_EQ(marks(), (Rows{"a@5", "b@4", "c@4", "pref:drink@9"}));
}

TEST_F(ForgettingTest, ClearingDeletesFactsSkipsOpenJobsAndMarksEveryMessage) {
  // With nothing stored the call still succeeds and writes its setting, with 0 as the highest
  // message id.
  EXPECT_EQ(clear_learned_knowledge(db()), 0);
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key='memory.learning.ignore_through_message_id'"), "0");

  const char* statuses[] = {"pending", "running", "failed", "requires_recovery", "done", "skipped"};
  int id = 0;
  // The statuses go to messages 1 to 6 in array order, which is also the order in which they are
  // read back below.
  for (const char* status : statuses) {
    message(++id, 1);
    exec(fmt::format("INSERT INTO memory_learning_jobs(message_id, status, updated_at) VALUES ({}, '{}', 0)", id,
                     status));
  }
  const auto overriding = fact({.message_id = 1, .topic = "drink"});
  fact({.message_id = 2, .topic = "old", .operation = "retract"});
  // Makes one of the two facts both a retraction and superseded. It still counts towards the 2
  // deleted, so clearing does not stop at active facts.
  exec("UPDATE memory_facts SET status='superseded' WHERE topic_key='old'");
  preference("drink", "coffee");
  preference("style", "short");
  overrides(overriding, "drink");

  EXPECT_EQ(clear_learned_knowledge(db()), 2);
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key='memory.learning.ignore_through_message_id'"), "6");
  // The four open states become skipped, including the failed job and the one that requires
  // recovery, so none of them is learned from later. The finished job keeps its status.
  EXPECT_EQ(texts("SELECT status FROM memory_learning_jobs ORDER BY message_id"),
            (Rows{"skipped", "skipped", "skipped", "skipped", "done", "skipped"}));
  // The preference that a learned fact had overridden goes with that fact; the other has no link
  // to learned knowledge and stays.
  EXPECT_EQ(preference_keys(), Rows{"style"});
}

TEST_F(ForgettingTest, SettingAPreferenceForgetsItsLearnedOverrideAndDeletingAlsoMarksIt) {
  message(1, 1);
  message(2, 1);
  const auto override_fact = fact({.message_id = 1, .topic = "drink"});
  supersede(fact({.message_id = 2, .topic = "drink.morning"}), "drink");
  preference("drink", "coffee");
  overrides(override_fact, "drink");

  // The first two changes set the preference and the third deletes it, which is what the last
  // argument says. Each call runs inside a transaction that the test opens and commits, and the
  // revision goes up by one every time, even when no override is left to forget.
  for (int change = 1; change <= 3; ++change) {
    auto transaction = store::ImmediateTransaction::begin(db());
    ASSERT_TRUE(transaction);
    auto recorded = record_preference_revision(db(), "drink", change == 3);
    ASSERT_TRUE(recorded) << recorded.error().message();
    ASSERT_TRUE(transaction->commit());
    EXPECT_EQ(text("SELECT value FROM app_settings WHERE key='memory.preferences.revision'"),
              std::to_string(change));
    // Checked after the first change because that one does the work: it marks the overriding topic
    // and the one that corrects it, and removes the override. The later changes no longer have an
    // override to follow.
    if (change == 1) {
      EXPECT_EQ(marks(), (Rows{"drink@2", "drink.morning@2"}));
      EXPECT_EQ(scalar("SELECT count(*) FROM memory_preference_supersessions"), 0);
    }
  }
  // Only the deletion adds the mark under the pref: prefix. The marks without it were there after
  // the first change and have not moved, since no message was added.
  EXPECT_EQ(marks(), (Rows{"drink@2", "drink.morning@2", "pref:drink@2"}));
  // Facts stay; they only stop counting.
  EXPECT_EQ(scalar("SELECT count(*) FROM memory_facts"), 2);
  // Both facts come from messages 1 and 2, which the marks at 2 cover, so neither topic has a
  // current fact any more.
  EXPECT_EQ(scalar("SELECT count(*) FROM memory_heads"), 0);
}

TEST_F(ForgettingTest, LearningCountsFollowJobStatesOnTheSelectedRevision) {
  struct Job {
    int message_id;
    const char* status;
    int attempts;
  };
  const Job jobs[] = {{1, "pending", 0},         {2, "running", 1}, {3, "failed", 2}, {4, "failed", 3},
                      {5, "requires_recovery", 1}, {6, "done", 1},    {7, "pending", 0}};
  for (const Job& job : jobs) {
    message(job.message_id, 1);
    exec(fmt::format("INSERT INTO memory_learning_jobs(message_id, status, attempts, updated_at) VALUES ({}, '{}', "
                     "{}, 0)",
                     job.message_id, job.status, job.attempts));
  }
  // An edit left message 7 behind.
  show_revision(1, 1, {1, 2, 3, 4, 5, 6});
  fact({.message_id = 1, .topic = "a"});
  fact({.message_id = 7, .topic = "b"});
  exec("INSERT INTO app_settings(key, value, updated_at) VALUES ('memory.learning.enabled', 'false', 0)");

  auto counts = memory_learning_counts(db());
  ASSERT_TRUE(counts) << counts.error().message();
  EXPECT_FALSE(counts->enabled);
  // Only the fact from message 1 is on the selected revision and counts as an observation. The
  // evidence below counts both stored facts, including the one whose message was left behind.
  EXPECT_EQ(counts->observations, 1);
  EXPECT_EQ(counts->evidence, 2);
  // Messages 1 to 5 have the only open jobs on this revision, yet the pending and failed counts
  // add up to 6. One job is thus counted in both, so the two must not be summed to get a number of
  // jobs.
  EXPECT_EQ(counts->pending, 3);
  EXPECT_EQ(counts->failed, 3);
}

}  // namespace
}  // namespace tarvo::memory
