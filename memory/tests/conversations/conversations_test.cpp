/*
 * Tests listing, searching, binding and deleting conversations against the fixture's database.
 * Conversations are created through the real functions and then get small fixed activity times by
 * SQL, so the expected page order doesn't depend on the clock. Listing and search both page with a
 * cursor made of activity time and id. The remaining tests check previews, the workspace binding
 * and what a deletion takes with it.
 */
#include "memory/conversations/conversations.hpp"

#include "memory/conversations/messages.hpp"
#include "memory/conversations/revisions.hpp"
#include "memory/tests/knowledge/knowledge_fixture.hpp"

#include <gtest/gtest.h>

namespace tarvo::memory {
namespace {

class ConversationsTest : public testing::KnowledgeTest {
 protected:
  // A conversation whose last activity is `updated_at`.
  std::int64_t conversation_at(std::int64_t updated_at, std::string_view title = "") {
    auto id = create_conversation(db(), std::nullopt, std::nullopt);
    EXPECT_TRUE(id);
    // The time is written after creation because create_conversation is not given one here.
    EXPECT_TRUE(db().execute("UPDATE conversations SET title=?1, updated_at=?2 WHERE id=?3", title, updated_at, *id));
    return *id;
  }

  // Puts a known time back after inserts or branches that may have moved it. ASSERT_TRUE works
  // here because the method returns void; conversation_at returns a value and has to use
  // EXPECT_TRUE.
  void set_updated(std::int64_t id, std::int64_t updated_at) {
    ASSERT_TRUE(db().execute("UPDATE conversations SET updated_at=?1 WHERE id=?2", updated_at, id));
  }

  std::vector<std::int64_t> ids(const std::vector<ConversationListItem>& items) {
    std::vector<std::int64_t> out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
  }
};

TEST_F(ConversationsTest, KeysetPagesWalkNewestFirstWithTiesByIdAndBoundedLimits) {
  // b and c tie at 20, and c, created later, has the higher id, so the order is c, b, a.
  const auto a = conversation_at(10);
  const auto b = conversation_at(20);
  const auto c = conversation_at(20);
  const auto first = conversations_before_cursor(db(), 2, std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(ids(first->items), (std::vector<std::int64_t>{c, b}));
  // The cursor names the last row handed out, not the first row of the next page, so the next call
  // must start strictly after it.
  ASSERT_EQ(first->next_cursor, (ConversationCursor{20, b}));
  const auto second = conversations_before_cursor(db(), 2, first->next_cursor);
  ASSERT_TRUE(second);
  EXPECT_EQ(ids(second->items), std::vector<std::int64_t>{a});
  EXPECT_FALSE(second->next_cursor);
  // A limit of 0 asks for one; exactly `limit` rows leave no cursor.
  EXPECT_EQ(conversations_before_cursor(db(), 0, std::nullopt)->items.size(), 1u);
  EXPECT_FALSE(conversations_before_cursor(db(), 3, std::nullopt)->next_cursor);
  EXPECT_EQ(ids(*list_recent_conversations(db(), 50)), (std::vector<std::int64_t>{c, b, a}));
}

TEST_F(ConversationsTest, SearchLooksAtTitlesAndActiveUserMessagesOnly) {
  // "oslo" occurs in three places: a title, an assistant answer, and a user message that the edit
  // below takes off the active path. Just the title may match.
  const auto titled = conversation_at(30, "Trip to Oslo");
  const auto answered = conversation_at(20);
  const auto edited = conversation_at(10);
  ASSERT_TRUE(insert_chat_message(db(), answered, MessageRole::kUser, "hello there", {}, {}, {}));
  ASSERT_TRUE(insert_chat_message(db(), answered, MessageRole::kAssistant, "oslo is cold", {}, {}, {}));
  const auto old = insert_chat_message(db(), edited, MessageRole::kUser, "about OSLO", {}, {}, {});
  ASSERT_TRUE(old);
  ASSERT_TRUE(branch_conversation(db(), edited, *old, std::string("about bergen"), std::nullopt));
  // With the times back at 30, 20 and 10, a blank query lists titled, answered, edited in that
  // order.
  set_updated(titled, 30);
  set_updated(answered, 20);
  set_updated(edited, 10);

  struct Case {
    std::string query;
    std::vector<std::int64_t> found;
  };
  const std::vector<Case> cases = {
      {"oslo", {titled}},            // the answer and the edited-away message do not count
      {"  BERGEN ", {edited}},       // trimmed, ASCII case folded
      {"   ", {titled, answered, edited}},
      {"ÄBOUT", {}},                 // non-ASCII letters keep their case
  };
  for (const Case& c : cases) {
    auto page = search_conversations(db(), c.query, 10, std::nullopt);
    ASSERT_TRUE(page) << page.error().message();
    std::vector<std::int64_t> found;
    for (const auto& hit : page->items) found.push_back(hit.conversation.id);
    EXPECT_EQ(found, c.found) << c.query;
  }
  // The cursor stands on answered, so edited is the one row left. It fills the limit of 1 without
  // leaving a cursor, and its preview comes from the edit, not from the message it replaced.
  auto last = search_conversations(db(), "", 1, ConversationCursor{20, answered});
  ASSERT_TRUE(last && last->items.size() == 1);
  EXPECT_EQ(last->items[0].preview, "about bergen");
  EXPECT_FALSE(last->next_cursor);
}

TEST_F(ConversationsTest, PreviewIsTheNewestUserMessageCutTo160Characters) {
  const auto id = conversation_at(1);
  ASSERT_TRUE(insert_chat_message(db(), id, MessageRole::kUser, "first", {}, {}, {}));
  // The text is 171 characters long and the é is the last of them, so the cut at 160 leaves x's
  // alone.
  ASSERT_TRUE(insert_chat_message(db(), id, MessageRole::kUser, std::string(170, 'x') + "é", {}, {}, {}));
  auto page = search_conversations(db(), "", 5, std::nullopt);
  ASSERT_TRUE(page && page->items.size() == 1);
  EXPECT_EQ(page->items[0].preview, std::string(160, 'x'));
}

TEST_F(ConversationsTest, TheFirstWorkspaceBindingWins) {
  exec("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'one', 0), (2, 'two', 0)");
  const auto id = conversation_at(1);
  // Workspace 9 doesn't exist. The call still returns a binding, but an empty one, so the next
  // call can bind workspace 1.
  EXPECT_EQ(bind_conversation_to_workspace(db(), id, 9)->workspace_id, std::nullopt);
  EXPECT_EQ(bind_conversation_to_workspace(db(), id, 1)->workspace_name, "one");
  // A later bind is no error: it returns the binding that already holds.
  EXPECT_EQ(bind_conversation_to_workspace(db(), id, 2)->workspace_id, 1);
  exec("DELETE FROM workspaces WHERE id = 1");
  const auto binding = get_conversation_workspace(db(), id);
  ASSERT_TRUE(binding);
  EXPECT_EQ(binding->workspace_id, 1);
  // The id outlives the deleted workspace while the name does not, so a missing name doesn't mean
  // that the conversation is unbound.
  EXPECT_EQ(binding->workspace_name, std::nullopt);
  auto unknown = get_conversation_workspace(db(), 999);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is_no_row());
}

TEST_F(ConversationsTest, DeletingAConversationTakesItsTranscriptAlong) {
  const auto id = conversation_at(1);
  const auto message = insert_chat_message(db(), id, MessageRole::kUser, "zebra crossing", {}, {}, {});
  ASSERT_TRUE(message);
  // Branching puts rows into the revision tables, which gives the zero counts below something to
  // prove.
  ASSERT_TRUE(branch_conversation(db(), id, *message, std::nullopt, std::nullopt));
  exec(fmt::format("INSERT INTO chat_widgets(conversation_id, widget_id, spec) VALUES ({}, 'w', '{{}}')", id));
  exec(fmt::format("INSERT INTO conversation_summaries VALUES ({}, 1, 's', 0)", id));
  EXPECT_EQ(delete_conversation_row(db(), id), true);
  // Deleting an id that is already gone reports false instead of an error.
  EXPECT_EQ(delete_conversation_row(db(), id), false);
  for (const char* table : {"messages", "chat_revisions", "chat_revision_heads", "chat_revision_messages",
                            "chat_widgets", "conversation_summaries", "memory_learning_jobs"}) {
    EXPECT_EQ(scalar(fmt::format("SELECT count(*) FROM {}", table)), 0) << table;
  }
  // The search index must lose the text as well, not just the messages table.
  EXPECT_TRUE(search_chat_messages(db(), "zebra", 10)->empty());
  EXPECT_EQ(count_conversations(db()), 0);
}

}  // namespace
}  // namespace tarvo::memory
