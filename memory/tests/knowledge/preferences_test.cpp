/*
 * Checks how explicit preferences are saved, deleted, counted and written out as a JSON block. A
 * save trims and checks its key and value before it stores them, and changes raise a revision
 * counter. The active list, the count and the block leave out a preference while a fact on the
 * conversation's active path supersedes it, so the same table can give different answers after a
 * branch or a restore. The last test covers the JSON text helpers and needs no store.
 */
#include "memory/knowledge/preferences.hpp"

#include "memory/app_settings.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "memory/learning/prompt_json.hpp"
#include "memory/conversations/revisions.hpp"
#include "memory/tests/knowledge/knowledge_fixture.hpp"

#include <gtest/gtest.h>

namespace tarvo::memory {
namespace {

class PreferencesTest : public testing::KnowledgeTest {
 protected:
  // A failed read gives -1, which differs from the 0 of a fresh store.
  std::int64_t revision() { return memory_preferences_revision(db()).value_or(-1); }

  std::string error_of(const tl::expected<void, MemoryError>& result) {
    return result ? std::string("stored") : result.error().message();
  }
};

TEST_F(PreferencesTest, TheBlockIsCompactJsonWithAnglesEscaped) {
  // Without preferences the block is an empty string, not an empty array.
  EXPECT_EQ(preferences_json_block(db()), "");
  // Key and value lose their outer spaces, and the confidence 1.7 is held to 1.0; below, -0.2
  // becomes 0.0.
  ASSERT_TRUE(set_memory_pref(db(), " a<b ", " x>y ", "user", 1.7F));
  // The save sets this time itself, so the expected text reads it back from the row.
  const auto updated_at = scalar("SELECT updated_at FROM memory_prefs");
  EXPECT_EQ(preferences_json_block(db()),
            fmt::format(R"([{{"key":"a\u003cb","value":"x\u003ey","updated_at":{},"origin":"user",)"
                        R"("confidence":1.0,"status":"active"}}])",
                        updated_at));
  ASSERT_TRUE(set_memory_pref(db(), "b", "v", "user", -0.2F));
  EXPECT_EQ(text("SELECT confidence FROM memory_prefs WHERE key='b'"), "0.0");
}

TEST_F(PreferencesTest, KeysAndValuesAreMeasuredInBytesAfterTrimming) {
  const std::string key_error = "invalid input: preference key must contain 1\u2013160 bytes";
  const std::string value_error = "invalid input: preference value must contain 1\u20134096 bytes";
  // Ends as 2048 characters in exactly 4096 bytes, the largest value accepted; a limit counted in
  // characters would let the extra "x" through.
  std::string four_k_multibyte;
  while (four_k_multibyte.size() < 4096) four_k_multibyte += "\u00e9";  // two bytes each
  struct Case {
    std::string key;
    std::string value;
    std::string result;
  };
  const std::vector<Case> cases = {
      {std::string(160, 'k'), "v", "stored"},
      {std::string(161, 'k'), "v", key_error},
      {"   ", "v", key_error},
      {std::string(161, 'k'), "", key_error},  // the key is checked first
      {"k", four_k_multibyte, "stored"},
      {"k", four_k_multibyte + "x", value_error},
      {"k", " \t", value_error},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(set_memory_pref(db(), c.key, c.value, "user", 1.0F)), c.result);
  // Two of the rows above are stored, the 160-byte key and the 4096-byte value.
  EXPECT_EQ(revision(), 2);  // refused saves bump nothing
}

TEST_F(PreferencesTest, DeletesAndClearsBumpTheRevisionPerKey) {
  // Nothing was there to delete, but the request is still remembered as a forgotten topic and
  // raises the revision.
  EXPECT_EQ(delete_memory_pref(db(), "unknown"), false);
  EXPECT_EQ(revision(), 1);
  EXPECT_EQ(text("SELECT topic_key FROM memory_forgotten_topics"), "pref:unknown");
  // Clearing an empty table leaves the revision alone.
  EXPECT_EQ(clear_memory_prefs(db()), 0);
  EXPECT_EQ(revision(), 1);
  for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(set_memory_pref(db(), key, "v", "user", 1.0F));
  ASSERT_TRUE(set_memory_pref(db(), "a", "new", "user", 1.0F));
  EXPECT_EQ(scalar("SELECT count(*) FROM memory_prefs"), 3);
  // One from the delete, three from the new keys and one from overwriting "a", which adds no row.
  EXPECT_EQ(revision(), 5);
  EXPECT_EQ(clear_memory_prefs(db()), 3);
  // Clearing counts once per removed key: 5 + 3.
  EXPECT_EQ(revision(), 8);
  EXPECT_EQ(count_current_preferences(db()), 0);
}

TEST_F(PreferencesTest, AnOverridingFactHidesThePreferenceOnlyOnItsOwnBranch) {
  const auto conversation = *create_conversation(db(), std::nullopt, std::nullopt);
  ASSERT_TRUE(set_memory_pref(db(), "drink", "coffee", "user", 1.0F));
  const auto said = *insert_chat_message(db(), conversation, MessageRole::kUser, "I drink tea now", {}, {}, {});
  const auto fact_id = fact({.message_id = static_cast<int>(said), .topic = "pref:drink", .statement = "drinks tea"});
  // The override records the key, value and time of the preference it hides, tied to the fact that
  // replaced it.
  exec(fmt::format("INSERT INTO memory_preference_supersessions SELECT {}, key, value, updated_at FROM memory_prefs",
                   fact_id));
  EXPECT_EQ(count_current_preferences(db()), 0);
  EXPECT_EQ(preferences_json_block(db()), "");

  // Editing the message away puts the fact's message off the active path.
  ASSERT_TRUE(branch_conversation(db(), conversation, said, std::string("never mind"), std::nullopt));
  ASSERT_EQ(list_active_preferences(db())->size(), 1u);
  EXPECT_EQ(list_active_preferences(db())->front().value, "coffee");

  // Saving the key again removes the override for good.
  const auto head = *load_chat_revisions(db(), conversation)->active;
  // Going back to the first version puts the message, and with it the overriding fact, on the
  // active path again, so the preference is hidden once more.
  ASSERT_TRUE(restore_chat_revision(db(), conversation, load_chat_revisions(db(), conversation)->versions[0].id));
  EXPECT_EQ(count_current_preferences(db()), 0);
  // The value is the same as before; the save itself deletes the override, so the preference
  // counts although the fact's message is still shown.
  ASSERT_TRUE(set_memory_pref(db(), "drink", "coffee", "user", 1.0F));
  EXPECT_EQ(scalar("SELECT count(*) FROM memory_preference_supersessions"), 0);
  EXPECT_EQ(count_current_preferences(db()), 1);
  (void)head;
}

TEST_F(PreferencesTest, AFailedRevisionRollsTheSaveBack) {
  // A delete has to record the forgotten topic, so without this table it fails partway through.
  exec("DROP TABLE memory_forgotten_topics");
  auto deleted = delete_memory_pref(db(), "k");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind(), MemoryError::Kind::Storage);
  // The store began at 0, so no part of the failed delete was kept.
  EXPECT_EQ(revision(), 0);
}

TEST(PromptJson, EscapedArraysAndSinglePrecisionNumbers) {
  // Object keys come out sorted, with "a" before "b", and null stays an array element.
  EXPECT_EQ(json_with_escaped_angles({{{"b", "<x>"}, {"a", 1}}, nullptr}), R"([{"a":1,"b":"\u003cx\u003e"},null])");
  struct Case {
    float value;
    std::string text;
  };
  // The text is the shortest that fits single precision: 0.1F widened to double would print as
  // 0.10000000149011612. Whole numbers keep their ".0".
  const std::vector<Case> cases = {{1.0F, "1.0"}, {0.99F, "0.99"}, {0.1F, "0.1"}, {1e-8F, "1e-08"}};
  for (const Case& c : cases) EXPECT_EQ(f32_json_text(c.value), c.text);
}

}  // namespace
}  // namespace tarvo::memory
