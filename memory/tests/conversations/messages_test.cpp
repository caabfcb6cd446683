/*
 * Tests how chat messages are stored, paged and searched, and how user messages reach the learning
 * queue. SetUp creates one conversation, add appends messages to it, and the tests compare the
 * returned ids with what the read functions give back. Some tests change the queue table with SQL
 * to reach states that the insert function alone doesn't produce.
 */
#include "memory/conversations/messages.hpp"

#include "memory/conversations/conversations.hpp"
#include "memory/tests/knowledge/knowledge_fixture.hpp"

#include <gtest/gtest.h>

namespace tarvo::memory {
namespace {

class MessagesTest : public testing::KnowledgeTest {
 protected:
  void SetUp() override {
    // The base fixture is set up before db() is used to create the conversation.
    KnowledgeTest::SetUp();
    conversation_id_ = *create_conversation(db(), std::string("model"), std::nullopt);
  }

  std::int64_t add(MessageRole role, std::string_view content) {
    auto id = insert_chat_message(db(), conversation_id_, role, content, std::nullopt, std::nullopt, std::nullopt);
    // The streamed text is evaluated only when the check fails, so id.error() isn't touched on
    // success. After a failure the method returns 0 and the test goes on.
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }

  std::int64_t conversation_id_ = 0;
};

TEST_F(MessagesTest, ContentToolCallsOrAttachmentsAreNeeded) {
  struct Case {
    std::string content;
    std::optional<std::string> tool_calls;
    std::optional<std::string> attachments;
    bool stored;
  };
  // Tool calls or attachments can each stand in for empty content. Content isn't trimmed for this
  // check, so a single space is enough.
  const std::vector<Case> cases = {
      {"", std::nullopt, std::nullopt, false},
      {" ", std::nullopt, std::nullopt, true},  // white space is content
      {"", std::string("[{\"id\":\"t\"}]"), std::nullopt, true},
      {"", std::nullopt, std::string("[{\"name\":\"a.png\"}]"), true},
  };
  for (const Case& c : cases) {
    auto id = insert_chat_message(db(), conversation_id_, MessageRole::kAssistant, c.content, c.tool_calls,
                                  std::nullopt, c.attachments);
    EXPECT_EQ(id.has_value(), c.stored) << c.content;
    if (!id) {
      EXPECT_EQ(id.error().message(), "invalid input: message must have content or tool_calls");
    }
  }
}

TEST_F(MessagesTest, OnlyUserMessagesAreQueuedForLearning) {
  const auto user = add(MessageRole::kUser, "I prefer green tea");
  const auto answer = add(MessageRole::kAssistant, "Noted, green tea");
  // The whole list is compared, so a job for the assistant's answer would fail the test too.
  EXPECT_EQ(texts("SELECT message_id || ':' || status FROM memory_learning_jobs"),
            std::vector<std::string>{fmt::format("{}:pending", user)});
  (void)answer;
  // A failing queue never fails the message.
  exec("DROP TABLE memory_learning_jobs");
  EXPECT_GT(add(MessageRole::kUser, "still stored"), 0);
}

TEST_F(MessagesTest, PagesRunOldestFirstAndSkipSystemAndToolMessages) {
  std::vector<std::int64_t> ids;
  // Even positions are user messages and odd ones are answers, so both roles must show up in the
  // pages.
  for (int i = 0; i < 5; ++i) ids.push_back(add(i % 2 == 0 ? MessageRole::kUser : MessageRole::kAssistant, "m"));
  add(MessageRole::kSystem, "sys");
  add(MessageRole::kTool, "tool");

  std::vector<std::vector<std::int64_t>> pages;
  std::optional<std::int64_t> before;
  // The first call has no `before` and gets the newest page. Each page's oldest id becomes the
  // bound of the next call, which excludes it: {3,4}, then {1,2}, then {0}, after which no bound
  // is returned and the loop ends.
  do {
    auto page = previous_chat_messages(db(), conversation_id_, 2, before);
    ASSERT_TRUE(page);
    pages.emplace_back();
    for (const Message& m : page->items) pages.back().push_back(m.id);
    before = page->next_before;
    if (before) {
      EXPECT_EQ(*before, pages.back().front());
    }
  } while (before);
  EXPECT_EQ(pages, (std::vector<std::vector<std::int64_t>>{{ids[3], ids[4]}, {ids[1], ids[2]}, {ids[0]}}));
  // Unlike the pages, the full list and the last-messages read include system and tool messages: 5
  // + 2 = 7.
  EXPECT_EQ(list_conversation_messages(db(), conversation_id_)->size(), 7u);
  const auto last = last_conversation_messages(db(), conversation_id_, 2);
  ASSERT_TRUE(last && last->size() == 2);
  EXPECT_EQ(last->front().content, "sys");
}

TEST_F(MessagesTest, SearchTermsAreQuotedRunsOfWordCharacters) {
  struct Case {
    std::string query;
    std::string expression;
  };
  // Twenty words go in and w0 to w15 are expected back, so terms past the sixteenth are dropped.
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += fmt::format("w{} ", i);
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += fmt::format("{}\"w{}\"", i ? " OR " : "", i);
  // Hyphens and underscores stay inside a term, while brackets, asterisks and quotes split it.
  // Quoting makes NEAR a plain word and not a full-text operator. Input without word characters
  // gives an empty expression.
  const std::vector<Case> cases = {
      {"?!. ,", ""},
      {"foo-bar baz", "\"foo-bar\" OR \"baz\""},
      {"NEAR(x*) \"y\"", "\"NEAR\" OR \"x\" OR \"y\""},
      {"naïve 東京_2", "\"naïve\" OR \"東京_2\""},
      {twenty, sixteen},
  };
  for (const Case& c : cases) EXPECT_EQ(message_search_terms(c.query), c.expression) << c.query;
}

TEST_F(MessagesTest, SearchFindsMessagesWithTheirConversationTitle) {
  ASSERT_TRUE(set_conversation_title(db(), conversation_id_, "Plants", false));
  add(MessageRole::kUser, "how do I water cacti");
  add(MessageRole::kAssistant, "cacti need little water");
  auto hits = search_chat_messages(db(), "cacti", 10);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].title, "Plants");
  // A query without terms gives an empty result, not an error.
  EXPECT_TRUE(search_chat_messages(db(), "***", 10)->empty());
}

TEST_F(MessagesTest, LearnerReadsTreatMissingRowsAsTheNoRowError) {
  const auto user = add(MessageRole::kUser, "I like hiking");
  auto active = load_active_message(db(), user);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->role, "user");
  EXPECT_TRUE(load_active_message(db(), user + 100).error().is_no_row());

  const auto older = add(MessageRole::kUser, "I live in Turku");
  // One attempt is already recorded, so the claim below must report 1 + 1 = 2.
  exec(fmt::format("UPDATE memory_learning_jobs SET attempts=1 WHERE message_id={}", older));
  auto claim = next_memory_learning_job(db(), 1'000'000'000'000, 7);
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->message_id, older);  // the newest due job
  EXPECT_EQ(claim->attempts, 2);
  // The 7 passed in comes back with the claim.
  EXPECT_EQ(claim->preferences_revision, 7);
  // With no pending job left, the call reports the no-row error, which callers must read as
  // "nothing to do".
  exec("UPDATE memory_learning_jobs SET status='running'");
  EXPECT_TRUE(next_memory_learning_job(db(), 1'000'000'000'000, 7).error().is_no_row());
}

}  // namespace
}  // namespace tarvo::memory
