/*
 * Pins down how a conversation is cut to its newest messages while the older ones are folded into
 * one stored summary row. The tests write messages through the fixture, load the context with a
 * given window, then check the returned summary text and, with plain SQL, the
 * conversation_summaries row. Loading is what writes that row, so the order of adds and loads
 * within a test matters. Message ids link the two sides: they label the summary lines and mark how
 * far the row reaches.
 */
#include "memory/conversations/summaries.hpp"

#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "memory/tests/knowledge/knowledge_fixture.hpp"

#include <gtest/gtest.h>

namespace tarvo::memory {
namespace {

class SummariesTest : public testing::KnowledgeTest {
 protected:
  void SetUp() override {
    KnowledgeTest::SetUp();
    conversation_id_ = *create_conversation(db(), std::nullopt, std::nullopt);
  }

  // A failed insert is recorded but does not stop the test, which then goes on with id 0. The
  // streamed error text is evaluated only on failure, so error() is not called on a good result.
  std::int64_t add(std::string_view content, MessageRole role = MessageRole::kUser,
                   std::optional<std::string> tool_calls = std::nullopt) {
    auto id = insert_chat_message(db(), conversation_id_, role, content, tool_calls, std::nullopt, std::nullopt);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }

  // Message numbers start at 1 and the even index is the user, so "message 1" is from the user and
  // "message 2" from the assistant. ids_[i] holds the id of "message i+1", provided a test calls
  // this once.
  void add_alternating(int count) {
    for (int i = 0; i < count; ++i) {
      ids_.push_back(add(fmt::format("message {}", i + 1), i % 2 == 0 ? MessageRole::kUser : MessageRole::kAssistant));
    }
  }

  ConversationContext load(std::size_t window = 30) {
    auto context = load_conversation_context(db(), conversation_id_, window);
    EXPECT_TRUE(context) << context.error().message();
    return context.value_or(ConversationContext{});
  }

  std::int64_t conversation_id_ = 0;
  std::vector<std::int64_t> ids_;
};

TEST_F(SummariesTest, AWindowThatHoldsEverythingNeedsNoSummary) {
  EXPECT_TRUE(load().messages.empty());
  // Exactly as many messages as the default window of 30, the last count at which nothing is left
  // over to summarise.
  add_alternating(30);
  const ConversationContext context = load();
  EXPECT_EQ(context.messages.size(), 30u);
  EXPECT_FALSE(context.summary);
  EXPECT_EQ(scalar("SELECT count(*) FROM conversation_summaries"), 0);
}

TEST_F(SummariesTest, MessagesLeavingTheWindowAreSummarisedOnceAndThenExtended) {
  add_alternating(31);
  ConversationContext context = load();
  EXPECT_EQ(context.messages.size(), 30u);
  // With 31 messages and a window of 30, only the first one falls out, so both the text and
  // through_message_id stop at ids_[0].
  EXPECT_EQ(context.summary, fmt::format("[user #{}] message 1", ids_[0]));
  EXPECT_EQ(scalar("SELECT through_message_id FROM conversation_summaries"), ids_[0]);

  // Nothing new left the window: the row is not written again.
  exec("UPDATE conversation_summaries SET updated_at = 7");
  EXPECT_EQ(load().summary, context.summary);
  // The 7 serves as a marker: a second write of the row would have replaced it.
  EXPECT_EQ(scalar("SELECT updated_at FROM conversation_summaries"), 7);

  add("message 32", MessageRole::kAssistant);
  add("message 33", MessageRole::kUser);
  context = load();
  // Now 33 messages exist and 33 - 30 = 3 are outside the window. The stored row covered the
  // first, so messages 2 and 3 are appended below it, one line apiece.
  EXPECT_EQ(context.summary, fmt::format("[user #{}] message 1\n[assistant #{}] message 2\n[user #{}] message 3",
                                         ids_[0], ids_[1], ids_[2]));
}

TEST_F(SummariesTest, LinesNormaliseWhiteSpaceAndCutLongContent) {
  struct Case {
    std::string content;
    std::optional<std::string> text;
  };
  // The cut keeps 320 characters and puts the ellipsis after them, so 500 x's become 321
  // characters, while a text of exactly 320 is left whole. The ideographic space U+3000 counts as
  // white space too, and content made of nothing else gives no line at all.
  const std::vector<Case> cases = {
      {"a   b\n\tc", "a b c"},
      {std::string(500, 'x'), std::string(320, 'x') + "\u2026"},
      {std::string(320, 'y'), std::string(320, 'y')},
      {" \u3000\n", std::nullopt},
  };
  for (const Case& c : cases) {
    const Message message{42, 1, MessageRole::kTool, c.content, {}, {}, {}, 0};
    const auto line = summary_line(message);
    EXPECT_EQ(line, c.text ? std::optional<std::string>("[tool #42] " + *c.text) : std::nullopt) << c.content;
  }
}

TEST_F(SummariesTest, AToolCallOnlyAnswerMovesTheCoveredPrefixWithoutALine) {
  const auto first = add("hello");
  const auto tool_only = add("", MessageRole::kAssistant, std::string("[{\"id\":\"call\"}]"));
  add("window");
  // A window of 1 leaves "hello" and the tool call outside.
  const ConversationContext context = load(1);
  EXPECT_EQ(context.summary, fmt::format("[user #{}] hello", first));
  // The covered id has to pass the message that gave no line; otherwise the row would seem to lag
  // behind the window for good.
  EXPECT_EQ(scalar("SELECT through_message_id FROM conversation_summaries"), tool_only);
}

TEST_F(SummariesTest, TheOldestLinesGoWhenTheBudgetIsExceeded) {
  // Content of 320 characters is the longest that is not shortened, so the lines have nearly equal
  // length and differ just in the digits of their ids.
  for (int i = 0; i < 30; ++i) ids_.push_back(add(std::string(320, static_cast<char>('a' + i % 26))));
  add("window");
  const ConversationContext context = load(1);
  ASSERT_TRUE(context.summary);
  const std::vector<std::string> lines = split_text_lines(*context.summary);
  std::size_t total = 0;
  // The added 1 stands for the line break, which is counted for the last line as well.
  for (const auto& line : lines) total += line.size() + 1;
  EXPECT_LE(total, kSummaryBudget);
  // The lines kept are the newest, and the next older one would not fit.
  ASSERT_LT(lines.size(), ids_.size());
  // Kept lines are the tail of ids_: if 10 of 30 lines stayed, the oldest kept one would be at
  // index 20.
  const std::size_t first_kept = ids_.size() - lines.size();
  EXPECT_TRUE(lines.front().starts_with(fmt::format("[user #{}] ", ids_[first_kept])));
  EXPECT_TRUE(lines.back().starts_with(fmt::format("[user #{}] ", ids_.back())));
  // The dropped neighbour has the same content length as the first kept line, so that line's size
  // serves to show that one more would break the budget.
  EXPECT_GT(total + lines.front().size() + 1, kSummaryBudget);
}

TEST_F(SummariesTest, AZeroWindowMeansOne) {
  add_alternating(3);
  // A window of zero is raised to one instead of returning no messages.
  EXPECT_EQ(load(0).messages.size(), 1u);
}

}  // namespace
}  // namespace tarvo::memory
