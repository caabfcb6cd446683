// Row readers of messages and episodes: which storage classes each field
// takes, how NULL and JSON text come through, how the embedding blob decodes,
// and that one bad row fails a whole list.

#include "memory/conversations/message_record.hpp"

#include "memory/tests/knowledge/knowledge_fixture.hpp"

#include <gtest/gtest.h>

namespace tarvo::memory {
namespace {

class MessageRecordTest : public testing::KnowledgeTest {};

TEST_F(MessageRecordTest, AStoredMessageReadsWithCreatedAtSeventhAndAttachmentsEighth) {
  message(1, 1, "look", "tool", 1700);
  // The empty array in tool_calls must come back as the text "[]", distinct from citations, which
  // stays NULL and reads as nullopt.
  exec("UPDATE messages SET tool_calls='[]', attachments='[{\"a\":1}]' WHERE id=1");
  auto read_back =
      read_row(fmt::format("SELECT {} FROM active_messages WHERE id=1", kMessageColumns), map_message_row);
  ASSERT_TRUE(read_back) << read_back.error().message();
  EXPECT_EQ(read_back->role, MessageRole::kTool);
  EXPECT_EQ(read_back->created_at, 1700);
  EXPECT_EQ(read_back->tool_calls, std::optional<std::string>("[]"));
  EXPECT_EQ(read_back->citations, std::nullopt);
  // The JSON fields keep the stored text unparsed.
  EXPECT_EQ(read_back->attachments, std::optional<std::string>(R"([{"a":1}])"));
  EXPECT_EQ(read_back->content, "look");
  EXPECT_EQ(read_back->conversation_id, 1);
}

TEST_F(MessageRecordTest, WordsOutsideTheKnownOnesReadAsTheFirstKind) {
  struct Case {
    const char* word;
    MessageRole role;
    EpisodeKind kind;
  };
  // Each word goes through both parsers, so a word known to one tests the fallback of the other:
  // "decision" is no role and reads as kUser, "assistant" is no episode kind and reads as kQuery.
  // Unknown words give no error, so a caller can't tell them from the first kind.
  for (const Case& c : {Case{"assistant", MessageRole::kAssistant, EpisodeKind::kQuery},
                        Case{"decision", MessageRole::kUser, EpisodeKind::kDecision},
                        Case{"User", MessageRole::kUser, EpisodeKind::kQuery}}) {
    EXPECT_EQ(message_role_from_text(c.word), c.role) << c.word;
    EXPECT_EQ(episode_kind_from_text(c.word), c.kind) << c.word;
  }
  EXPECT_EQ(episode_kind_from_text("action"), EpisodeKind::kAction);
}

TEST_F(MessageRecordTest, EpisodeColumnsFollowTheirStorageRules) {
  // The two inputs are SQL text pasted into the SELECT, so a case picks the storage class as well
  // as the value: salience "0.5" arrives as a real and "1" as an integer, and both are accepted. A
  // NULL embedding gives nullopt, while an empty blob gives an empty vector.
  struct Case {
    const char* embedding;
    const char* salience;
    std::optional<std::vector<float>> expected_embedding;
    float expected_salience;
  };
  const Case cases[] = {
      // 1.0f and 2.0f little-endian, then two stray bytes that are ignored.
      {"x'0000803f00000040abcd'", "0.5", std::vector<float>{1.0F, 2.0F}, 0.5F},
      {"x''", "1", std::vector<float>{}, 1.0F},
      {"NULL", "0.25", std::nullopt, 0.25F},
  };
  for (const Case& c : cases) {
    // The columns are bare literals without names, which works because the reader goes by
    // position. Their order here has to match the order the reader expects.
    const std::string sql = fmt::format(
        "SELECT 7,'decision','text',{},NULL,NULL,NULL,{},10,10,'chat',NULL,0,'active',5", c.embedding, c.salience);
    auto episode = read_row(sql, map_memory_episode_row);
    ASSERT_TRUE(episode) << episode.error().message();
    EXPECT_EQ(episode->embedding, c.expected_embedding) << c.embedding;
    EXPECT_EQ(episode->salience, c.expected_salience) << c.salience;
    EXPECT_EQ(episode->kind, EpisodeKind::kDecision);
  }
}

TEST_F(MessageRecordTest, AColumnOfAnotherClassFailsTheRowWithItsIndexAndName) {
  struct Case {
    const char* sql;
    const char* message;
  };
  // Indexes count from 0, so content is 3 and created_at is 6. The name in the message is the one
  // the statement gives the column: the alias if there is one, otherwise the expression itself, as
  // in x'ff'. The cast case has the text class but invalid bytes, so it passes the class check and
  // fails later, at the UTF-8 check. The last case selects seven columns, so index 7 doesn't
  // exist.
  const Case cases[] = {
      {"SELECT 1,2,'user',NULL AS content,NULL,NULL,0,NULL", "Invalid column type Null at index: 3, name: content"},
      {"SELECT 1,2,'user','c',NULL,NULL,'late' AS created_at,NULL",
       "Invalid column type Text at index: 6, name: created_at"},
      {"SELECT 1,2,'user',x'ff',NULL,NULL,0,NULL", "Invalid column type Blob at index: 3, name: x'ff'"},
      {"SELECT 1,2,'user',cast(x'ff' AS TEXT),NULL,NULL,0,NULL",
       "Could not convert column 3 to text: invalid UTF-8"},
      {"SELECT 1,2,'user','c',NULL,NULL,0", "Invalid column index: 7"},
  };
  for (const Case& c : cases) {
    auto row = read_row(c.sql, map_message_row);
    ASSERT_FALSE(row) << c.sql;
    EXPECT_EQ(row.error().message(), c.message);
  }
}

TEST_F(MessageRecordTest, OneBadRowFailsTheWholeListAndNoRowIsTheNoRowsError) {
  message(1, 1);
  message(2, 1);
  message(3, 1);
  // The CASE turns the content of message 3 into NULL. Rows 1 and 2 read well before it, yet the
  // result is an error and not a shortened list.
  auto statement = db().prepare(
      "SELECT id,conversation_id,role,CASE WHEN id=3 THEN NULL ELSE content END,tool_calls,citations,created_at,"
      "attachments FROM messages ORDER BY id");
  ASSERT_TRUE(statement);
  auto all = read_all_rows(*statement, map_message_row);
  ASSERT_FALSE(all);
  EXPECT_NE(all.error().message().find("index: 3"), std::string::npos);

  auto none =
      read_row("SELECT id,title,model,created_at,updated_at FROM conversations WHERE id=99", map_conversation_row);
  ASSERT_FALSE(none);
  // An empty result has an error of its own, so callers can tell "not found" from a row that
  // failed to convert.
  EXPECT_EQ(none.error(), store::StoreError::no_row());
}

TEST(SplitTextLines, KeepsEmptyPiecesAndCarriageReturns) {
  struct Case {
    std::string_view text;
    std::vector<std::string> pieces;
  };
  // The number of pieces is the number of newlines plus one: "a\r\nb\n" has two newlines and gives
  // three pieces, the last one empty. Empty text therefore gives one empty piece, not an empty
  // list.
  const Case cases[] = {
      {"a\n\nb", {"a", "", "b"}},
      {"", {""}},
      {"a\r\nb\n", {"a\r", "b", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_text_lines(c.text), c.pieces) << c.text;
}

}  // namespace
}  // namespace tarvo::memory
