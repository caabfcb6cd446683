// Learned knowledge lives as long as the messages it came from: deleting a
// chat takes its facts, their side rows, full-text entries and jobs along,
// and leaves the knowledge of other chats alone.

#include "memory/tests/knowledge/knowledge_fixture.hpp"

#include <gtest/gtest.h>

namespace tarvo::memory {
namespace {

class KnowledgeTablesTest : public testing::KnowledgeTest {};

TEST_F(KnowledgeTablesTest, DeletingAConversationTakesItsKnowledgeAlong) {
  message(1, 1);
  message(2, 2);
  const auto gone = fact({.message_id = 1, .topic = "drink", .statement = "likes mango", .entities = R"(["mango"])"});
  const auto kept = fact({.message_id = 2, .topic = "city", .statement = "lives in oslo", .entities = R"(["oslo"])"});
  supersede(gone, "fruit");
  supersede(kept, "town");
  exec(fmt::format(
      "INSERT INTO memory_prefs(key, value, updated_at) VALUES ('drink', 'tea', 1);"
      "INSERT INTO memory_preference_supersessions VALUES ({0}, 'drink', 'tea', 1), ({1}, 'city', 'x', 1);"
      "INSERT INTO memory_learning_jobs(message_id, updated_at) VALUES (1, 0), (2, 0);",
      gone, kept));
  // One message states one fact per topic; the learner's second write is dropped.
  exec("INSERT OR IGNORE INTO memory_facts(message_id, topic_key, kind, scope, statement, content_hash, "
       "source_quote, search_terms, confidence, created_at) "
       "VALUES (1, 'drink', 'fact', 'topic', 'likes kiwi', 'h', 'q', 'likes kiwi', 1, 0)");
  EXPECT_EQ(scalar("SELECT count(*) FROM memory_facts"), 2);

  exec("DELETE FROM conversations WHERE id=1");
  struct Case {
    const char* sql;
    std::int64_t left;
  };
  const Case cases[] = {
      {"SELECT count(*) FROM memory_facts", 1},
      {"SELECT count(*) FROM memory_fact_entities", 1},
      {"SELECT count(*) FROM memory_supersessions", 1},
      {"SELECT count(*) FROM memory_preference_supersessions", 1},
      {"SELECT count(*) FROM memory_learning_jobs", 1},
      {"SELECT count(*) FROM memory_facts_fts WHERE memory_facts_fts MATCH 'mango'", 0},
      {"SELECT count(*) FROM memory_facts_fts WHERE memory_facts_fts MATCH 'oslo'", 1},
      // Explicit preferences are the user's, not the chat's.
      {"SELECT count(*) FROM memory_prefs", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(scalar(c.sql), c.left) << c.sql;
}

}  // namespace
}  // namespace tarvo::memory
