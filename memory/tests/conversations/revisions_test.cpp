/*
 * Tests branching a conversation and going back to an earlier version. Editing a user message or
 * retrying an answer starts a new revision and makes it the head; restoring makes an older
 * revision the head again. The transcript, search and widgets must follow the head, while messages
 * off the active path stay stored. Most tests build a short transcript with add, branch it, and
 * compare message ids or table contents before and after. The refusal tests check that a failed
 * call leaves the head and the revisions as they were.
 */
#include "memory/conversations/revisions.hpp"

#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "memory/conversations/summaries.hpp"
#include "memory/conversations/widgets.hpp"
#include "memory/tests/knowledge/knowledge_fixture.hpp"

#include <gtest/gtest.h>

namespace tarvo::memory {
namespace {

class RevisionsTest : public testing::KnowledgeTest {
 protected:
  void SetUp() override {
    KnowledgeTest::SetUp();
    conversation_id_ = *create_conversation(db(), std::nullopt, std::nullopt);
  }

  std::int64_t add(MessageRole role, std::string_view content, std::optional<std::string> tool_calls = {},
                   std::optional<std::string> attachments = {}) {
    auto id = insert_chat_message(db(), conversation_id_, role, content, tool_calls, std::nullopt, attachments);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }

  // Six messages, user first: "word1" … "word6".
  void add_six() {
    // Odd numbers are user messages, so ids_[0], ids_[2] and ids_[4] can be edited and ids_[1] is
    // an answer. The text "wordN" sits at ids_[N-1].
    for (int i = 1; i <= 6; ++i) {
      ids_.push_back(add(i % 2 ? MessageRole::kUser : MessageRole::kAssistant, fmt::format("word{} text", i)));
    }
  }

  // Returns the ids on the active path in reading order. A failed read is reported and gives an
  // empty list, so the caller's comparison fails without reading a missing value.
  std::vector<std::int64_t> transcript() {
    std::vector<std::int64_t> out;
    const auto messages = list_conversation_messages(db(), conversation_id_);
    EXPECT_TRUE(messages);
    for (const Message& m : messages.value_or(std::vector<Message>{})) out.push_back(m.id);
    return out;
  }

  // Gives success a text of its own, so a table of expected messages can be compared without
  // calling error() on a result that has none.
  std::string error_of(const tl::expected<Message, MemoryError>& result) {
    return result ? std::string("succeeded") : result.error().message();
  }

  std::int64_t conversation_id_ = 0;
  std::vector<std::int64_t> ids_;
};

TEST_F(RevisionsTest, EditingStartsANewHeadAndRestoringBringsTheOldPathBack) {
  add_six();
  auto before = load_chat_revisions(db(), conversation_id_);
  ASSERT_TRUE(before);
  // Messages alone create no revision; the first branch does.
  EXPECT_EQ(chat_revisions_to_json(*before).dump(), R"({"active":null,"versions":[]})");

  auto edited = branch_conversation(db(), conversation_id_, ids_[2], std::string("  fresh question "), std::nullopt);
  ASSERT_TRUE(edited) << edited.error().message();
  EXPECT_EQ(edited->content, "fresh question");
  EXPECT_EQ(edited->role, MessageRole::kUser);

  auto list = load_chat_revisions(db(), conversation_id_);
  // One edit gives two versions: the original path is saved as the first, and the edited path
  // becomes the second and the head.
  ASSERT_TRUE(list && list->versions.size() == 2);
  EXPECT_EQ(list->active, list->versions[1].id);
  // The new path keeps what came before the edited message and ends with the edit, which has an id
  // of its own. "word3" to "word6" are no longer on it.
  EXPECT_EQ(transcript(), (std::vector<std::int64_t>{ids_[0], ids_[1], edited->id}));
  EXPECT_EQ(text(fmt::format("SELECT status FROM memory_learning_jobs WHERE message_id={}", edited->id)), "pending");
  // "word4" is still stored but off the active path, so search must not find it until the restore
  // below.
  EXPECT_TRUE(search_chat_messages(db(), "word4", 10)->empty());

  ASSERT_TRUE(restore_chat_revision(db(), conversation_id_, list->versions[0].id));
  EXPECT_EQ(transcript(), ids_);
  EXPECT_EQ(search_chat_messages(db(), "word4", 10)->size(), 1u);
}

TEST_F(RevisionsTest, RefusalsChangeNothing) {
  add_six();
  const auto other = *create_conversation(db(), std::nullopt, std::nullopt);
  ASSERT_TRUE(insert_chat_message(db(), other, MessageRole::kUser, "elsewhere", {}, {}, {}));
  // Gives the other conversation a revision, so that the restore below is tried with an id that
  // exists but belongs elsewhere.
  ASSERT_TRUE(branch_conversation(db(), other, scalar("SELECT max(id) FROM messages"), std::nullopt,
                                  std::nullopt));
  const auto foreign_revision = scalar(fmt::format("SELECT max(id) FROM chat_revisions WHERE conversation_id={}", other));
  // This is the seventh message of the conversation, which the size check at the end counts.
  const auto system = add(MessageRole::kSystem, "system note");

  struct Case {
    std::int64_t message;
    std::optional<std::string> text;
    std::optional<std::string> attachments;
    std::string error;
  };
  // The first three cases aim at an editable user message, so the text or the attachments alone
  // cause the refusal. Unparsable JSON gets the same error as JSON of the wrong type. An answer
  // can't be edited with new text, a system message can't even be retried, and an unknown id
  // surfaces as a storage error.
  const std::vector<Case> cases = {
      {ids_[2], std::nullopt, std::string("{}"), "invalid input: Attachments must be an array"},
      {ids_[2], std::nullopt, std::string("[1,"), "invalid input: Attachments must be an array"},
      {ids_[2], std::string("  "), std::nullopt, "invalid input: Message must have text or attachments"},
      {ids_[1], std::string("edit an answer"), std::nullopt,
       "invalid input: Select a user message to edit or an answer to retry"},
      {system, std::nullopt, std::nullopt, "invalid input: Select a user message to edit or an answer to retry"},
      {ids_[2] + 1000, std::string("x"), std::nullopt, "storage error: Query returned no rows"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(branch_conversation(db(), conversation_id_, c.message, c.text, c.attachments)), c.error);
  }
  auto foreign = restore_chat_revision(db(), conversation_id_, foreign_revision);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(), "invalid input: Version does not belong to this conversation");
  // Zero also means that no refused call left a saved copy of the original path behind.
  EXPECT_EQ(scalar(fmt::format("SELECT count(*) FROM chat_revisions WHERE conversation_id={}", conversation_id_)), 0);
  EXPECT_EQ(transcript().size(), 7u);
}

TEST_F(RevisionsTest, AskingAgainEndsTheNewPathAtTheUserMessage) {
  const auto question = add(MessageRole::kUser, "question");
  const auto answer = add(MessageRole::kAssistant, "answer");
  // An answer's id without new text means a retry. The call returns the user message before the
  // answer and stores no new message, so the count stays at 2 and the path ends at the question,
  // ready for another answer.
  auto again = branch_conversation(db(), conversation_id_, answer, std::nullopt, std::nullopt);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->id, question);
  EXPECT_EQ(transcript(), std::vector<std::int64_t>{question});
  EXPECT_EQ(scalar("SELECT count(*) FROM messages"), 2);
  // An answer with no user message before it cannot be retried.
  exec(fmt::format("INSERT INTO messages(conversation_id, role, content, created_at) VALUES ({}, 'assistant', 'a', 0)",
                   *create_conversation(db(), std::nullopt, std::nullopt)));
  const auto lonely = scalar("SELECT max(id) FROM messages");
  // The conversation was created inside the INSERT above, so its id has to be read back from the
  // message.
  auto lonely_again = branch_conversation(db(), scalar("SELECT conversation_id FROM messages WHERE id = " +
                                                       std::to_string(lonely)),
                                          lonely, std::nullopt, std::nullopt);
  ASSERT_FALSE(lonely_again);
  EXPECT_TRUE(lonely_again.error().is_no_row());
}

TEST_F(RevisionsTest, EditAttachmentsReplaceOrKeepTheOldOnes) {
  const auto with_files = add(MessageRole::kUser, "see file", {}, std::string(R"([{"name":"a.txt"}])"));
  // Passing no attachments keeps the old ones; passing a list replaces them.
  auto kept = branch_conversation(db(), conversation_id_, with_files, std::string("see it"), std::nullopt);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->attachments, R"([{"name":"a.txt"}])");
  // The empty list takes the file away and the text is empty too, so nothing would remain. The
  // refusal leaves kept on the active path, where the next call can still edit it.
  auto emptied = branch_conversation(db(), conversation_id_, kept->id, std::string(""), std::string("[]"));
  EXPECT_EQ(error_of(emptied), "invalid input: Message must have text or attachments");
  auto dropped = branch_conversation(db(), conversation_id_, kept->id, std::string("no file"), std::string("[]"));
  ASSERT_TRUE(dropped);
  // An empty list is stored as no attachments, not as "[]".
  EXPECT_EQ(dropped->attachments, std::nullopt);
}

TEST_F(RevisionsTest, WidgetsFollowThePathThatMentionsThem) {
  const auto question = add(MessageRole::kUser, "draw two charts");
  // The widget id inside tool_calls is what ties a widget to a path.
  add(MessageRole::kAssistant, "charts", std::string(R"([{"widget_id":"early"}])"));
  const auto follow_up = add(MessageRole::kUser, "and a \"quoted\" one");
  // The id contains a quote, which JSON writes as \" while chat_widgets holds it plain. Looking
  // for the plain id in the raw tool_calls text would miss it.
  add(MessageRole::kAssistant, "", std::string(R"([{"widget_id":"late\"q"}])"));
  ASSERT_TRUE(insert_chat_widget(db(), conversation_id_, "early", {{"title", "early"}}));
  ASSERT_TRUE(insert_chat_widget(db(), conversation_id_, "late\"q", {{"title", "late"}}));
  ASSERT_TRUE(update_chat_widget_state(db(), conversation_id_, "late\"q", {{"v", 1}}));
  // Called for its side effect: it writes the summary row that the branch must then delete.
  ASSERT_TRUE(load_conversation_context(db(), conversation_id_, 1));
  ASSERT_EQ(scalar("SELECT count(*) FROM conversation_summaries"), 1);

  // Editing follow_up drops the answer that mentions the late widget, so that widget goes, while
  // the early one is mentioned before the edit and stays.
  ASSERT_TRUE(branch_conversation(db(), conversation_id_, follow_up, std::string("only one"), std::nullopt));
  EXPECT_EQ(texts("SELECT widget_id FROM chat_widgets ORDER BY rowid"), std::vector<std::string>{"early"});
  EXPECT_EQ(scalar("SELECT count(*) FROM conversation_summaries"), 0);

  // Back on the first path the late widget returns with its saved state.
  const auto first = load_chat_revisions(db(), conversation_id_)->versions.front().id;
  ASSERT_TRUE(restore_chat_revision(db(), conversation_id_, first));
  EXPECT_EQ(text("SELECT state FROM chat_widgets WHERE widget_id = 'late\"q'"), R"({"v":1})");
  (void)question;
}

TEST_F(RevisionsTest, RestoringTheHeadOnlyTouches) {
  const auto question = add(MessageRole::kUser, "q");
  ASSERT_TRUE(branch_conversation(db(), conversation_id_, question, std::nullopt, std::nullopt));
  const auto head = *load_chat_revisions(db(), conversation_id_)->active;
  // Branching clears summaries, so this one is added afterwards. It survives just because
  // restoring the current head skips the work of switching paths.
  exec("INSERT INTO conversation_summaries SELECT id, 0, 'kept', 0 FROM conversations");
  exec("UPDATE conversations SET updated_at = 0");
  ASSERT_TRUE(restore_chat_revision(db(), conversation_id_, head));
  EXPECT_EQ(text("SELECT summary FROM conversation_summaries"), "kept");
  // The time was set to 0 above, so a larger value shows that the restore still counts as
  // activity.
  EXPECT_GT(scalar("SELECT updated_at FROM conversations"), 0);
}

TEST_F(RevisionsTest, ABrokenSavedWidgetListFailsTheRestoreAndChangesNothing) {
  const auto question = add(MessageRole::kUser, "q");
  ASSERT_TRUE(branch_conversation(db(), conversation_id_, question, std::string("q2"), std::nullopt));
  const auto list = *load_chat_revisions(db(), conversation_id_);
  // versions[0] is the original path and not the head. Restoring the head wouldn't do, since that
  // only touches the conversation.
  exec(fmt::format("UPDATE chat_revisions SET widgets = 'oops' WHERE id = {}", list.versions[0].id));
  auto restored = restore_chat_revision(db(), conversation_id_, list.versions[0].id);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().kind(), MemoryError::Kind::Serialization);
  // The head must not have moved, even though the error appears partway through the restore.
  EXPECT_EQ(load_chat_revisions(db(), conversation_id_)->active, list.active);
}

}  // namespace
}  // namespace tarvo::memory
