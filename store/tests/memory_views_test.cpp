// The views over conversations and learned memory: which messages a
// conversation shows, which fact currently holds for a topic, and which
// preferences still apply.

#include "store/tests/sql_probe.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::store {
namespace {

using Rows = std::vector<std::string>;

class MemoryViewsTest : public probe::MigratedStoreTest {
 protected:
  void SetUp() override {
    MigratedStoreTest::SetUp();
    exec(R"sql(
      INSERT INTO conversations(id, created_at, updated_at) VALUES (1, 0, 0), (2, 0, 0);
    )sql");
  }

  void message(int id, int conversation) {
    exec(fmt::format("INSERT INTO messages(id, conversation_id, role, content, created_at) "
                     "VALUES ({}, {}, 'user', 'message {}', 0)",
                     id, conversation, id));
  }

  // Shows only `messages` of conversation 1 from now on.
  void show_revision(int revision, const std::vector<int>& messages) {
    exec(fmt::format("INSERT INTO chat_revisions(id, conversation_id, created_at) VALUES ({}, 1, 0)", revision));
    for (int id : messages) {
      exec(fmt::format("INSERT INTO chat_revision_messages(revision_id, message_id) VALUES ({}, {})", revision, id));
    }
    exec(fmt::format("INSERT OR REPLACE INTO chat_revision_heads(conversation_id, revision_id) VALUES (1, {})",
                     revision));
  }

  // Facts are named by their message and topic in expectations ("city:2").
  void fact(int message_id, const char* topic, const char* hash = "h", const char* operation = "upsert",
            const char* valid_until = "NULL", const char* status = "active") {
    exec(fmt::format("INSERT INTO memory_facts(message_id, topic_key, kind, scope, statement, content_hash, "
                     "source_quote, search_terms, confidence, created_at, operation, valid_until, status) "
                     "VALUES ({0}, '{1}', 'fact', 'topic', 'statement {0}', '{2}', 'q', 't', 0.9, 0, '{3}', "
                     "{4}, '{5}')",
                     message_id, topic, hash, operation, valid_until, status));
  }

  // The fact of `message_id` about `topic_key` replaces what is known on `superseded`.
  void supersede(int message_id, const char* topic_key, const char* superseded) {
    exec(fmt::format("INSERT INTO memory_supersessions(fact_id, topic_key) SELECT id, '{}' FROM memory_facts "
                     "WHERE message_id = {} AND topic_key = '{}'",
                     superseded, message_id, topic_key));
  }

  Rows active() { return rows("SELECT id FROM active_messages ORDER BY id"); }
  Rows heads() { return rows("SELECT topic_key || ':' || message_id FROM memory_heads ORDER BY topic_key"); }
  Rows observations() {
    return rows("SELECT topic_key || ':' || message_id, proof_count, conversation_count FROM memory_observations "
                "ORDER BY topic_key");
  }
};

TEST_F(MemoryViewsTest, AConversationShowsItsHeadRevisionOrEverythingWithoutOne) {
  message(1, 1);
  message(2, 1);
  message(3, 2);
  EXPECT_EQ(active(), (Rows{"1", "2", "3"}));

  show_revision(10, {1});
  EXPECT_EQ(active(), (Rows{"1", "3"}));

  // A new message joins the revision on show.
  message(4, 1);
  EXPECT_EQ(rows("SELECT revision_id FROM chat_revision_messages WHERE message_id = 4"), Rows{"10"});
  message(5, 2);
  EXPECT_EQ(count("chat_revision_messages", "message_id = 5"), 0);
  EXPECT_EQ(active(), (Rows{"1", "3", "4", "5"}));

  EXPECT_EQ(rows("SELECT attachments IS NULL FROM active_messages WHERE id = 1"), Rows{"1"});
}

TEST_F(MemoryViewsTest, TheHeadOfATopicIsItsLatestFactInAShownMessage) {
  for (int id : {1, 2, 3}) message(id, 1);
  fact(1, "city");
  fact(2, "city", "h2", "upsert", "NULL", "superseded");  // status does not matter
  fact(3, "pet");
  EXPECT_EQ(heads(), (Rows{"city:2", "pet:3"}));

  // Once message 2 is out of the shown revision, the older fact holds again.
  show_revision(10, {1, 3});
  EXPECT_EQ(heads(), (Rows{"city:1", "pet:3"}));
  EXPECT_EQ(rows("SELECT conversation_id FROM memory_heads WHERE topic_key = 'pet'"), Rows{"1"});
}

TEST_F(MemoryViewsTest, AForgottenTopicKeepsOnlyFactsAfterTheForgettingPoint) {
  for (int id : {99, 100, 101}) message(id, 1);
  fact(99, "diet");
  fact(100, "job");
  exec("INSERT INTO memory_forgotten_topics(topic_key, through_message_id) VALUES ('diet', 100), ('job', 100)");
  EXPECT_EQ(heads(), Rows{});

  fact(101, "job");
  EXPECT_EQ(heads(), Rows{"job:101"});
}

TEST_F(MemoryViewsTest, ACorrectionHidesTheTopicItSupersedesWhileItsMessageIsShown) {
  for (int id : {1, 2, 3}) message(id, 1);
  fact(1, "car");
  fact(1, "pet");
  // Message 2 corrects both topics, and states the old car once more itself.
  fact(2, "vehicle");
  fact(2, "car");
  fact(3, "pet");
  supersede(2, "vehicle", "car");
  supersede(2, "vehicle", "pet");
  // A correction reaches facts of its own message and earlier, not later ones.
  EXPECT_EQ(heads(), (Rows{"pet:3", "vehicle:2"}));

  show_revision(10, {1, 3});
  EXPECT_EQ(heads(), (Rows{"car:1", "pet:3"}));
}

TEST_F(MemoryViewsTest, ObservationsAreCurrentUpsertHeadsWithTheirProof) {
  exec("INSERT INTO conversations(id, created_at, updated_at) VALUES (3, 0, 0)");
  message(1, 1);
  message(2, 2);
  message(3, 3);
  for (int id : {4, 5, 6, 7, 8, 9}) message(id, 1);

  // One value stated in two conversations, and retracted in a third: only
  // upserts count as proof.
  fact(1, "name", "same");
  fact(2, "name", "same");
  fact(3, "name", "same", "retract");
  fact(4, "name", "same");
  // An expired head hides the older value instead of letting it reappear.
  fact(5, "plan");
  fact(6, "plan", "later", "upsert", "1");
  // So does a retraction.
  fact(7, "team");
  fact(8, "team", "gone", "retract");
  // A validity that lies ahead still holds.
  fact(9, "trip", "h", "upsert", "strftime('%s','now') + 3600");

  EXPECT_EQ(observations(), (Rows{"name:4|3|2", "trip:9|1|1"}));
}

TEST_F(MemoryViewsTest, APreferenceCountsUntilAShownFactReplacesItsExactValue) {
  message(1, 1);
  message(2, 1);
  fact(2, "tone");
  exec(R"sql(
    INSERT INTO memory_prefs(key, value, updated_at) VALUES ('tone', 'formal', 10), ('lang', 'en', 10);
    INSERT INTO memory_prefs(key, value, updated_at, status) VALUES ('old', 'x', 10, 'inactive');
    INSERT INTO memory_preference_supersessions(fact_id, preference_key, prior_value, prior_updated_at)
      SELECT id, 'tone', 'formal', 10 FROM memory_facts WHERE message_id = 2
      UNION ALL SELECT id, 'lang', 'en', 9 FROM memory_facts WHERE message_id = 2;
  )sql");
  // 'lang' changed since the fact replaced an earlier value of it.
  EXPECT_EQ(rows("SELECT key FROM memory_current_preferences ORDER BY key"), Rows{"lang"});

  show_revision(10, {1});
  EXPECT_EQ(rows("SELECT key FROM memory_current_preferences ORDER BY key"), (Rows{"lang", "tone"}));
}

}  // namespace
}  // namespace tarvo::store
