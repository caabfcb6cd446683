// Recall of learned knowledge: which heads come back for a question and in
// what order, and the recalled-memory text a chat turn receives (escaped,
// within its budget, with the topic's history when asked about the past).

#include "memory/knowledge/knowledge_recall.hpp"

#include "common/text/unicode.hpp"
#include "memory/knowledge/recalled_memory.hpp"
#include "memory/tests/knowledge/knowledge_fixture.hpp"

#include <gtest/gtest.h>

namespace tarvo::memory {
namespace {

using Topics = std::vector<std::string>;

// Keeps the order of the facts, so comparisons check the ranking as well as the selection.
Topics topics_of(const std::vector<MemoryObservation>& facts) {
  Topics topics;
  for (const auto& fact : facts) topics.push_back(fact.topic_key);
  return topics;
}

// Conversation 1 shows messages 1 and 3 after an edit; message 2 was left
// behind.
class RecalledMemoryTest : public testing::KnowledgeTest {
 protected:
  // The base SetUp must come first, since it opens the store the writers use. Message times (1001
  // to 1003) differ from fact times (100 and 200), which lets the expected JSON tell the two
  // apart.
  void SetUp() override {
    KnowledgeTest::SetUp();
    message(1, 1, "m1", "user", 1001);
    message(2, 1, "m2", "user", 1002);
    message(3, 1, "m3", "user", 1003);
    show_revision(1, 1, {1, 3});
    fact({.message_id = 1,
          .topic = "drink",
          .statement = "Prefers <b>green</b> tea",
          .quote = "I always drink <b>green</b> tea (绿茶)",
          .scope = "global",
          .kind = "preference",
          .confidence = 1.0});
    fact({.message_id = 1,
          .topic = "project.apollo.launch",
          .statement = "Apollo launches on 2025-03-01",
          .quote = "we launch Apollo on 2025-03-01"});
    // Same topic as the fact before it but created later, so this one becomes the current
    // statement and the March 1 launch turns into its history.
    fact({.message_id = 3,
          .topic = "project.apollo.launch",
          .statement = "Apollo launches on 2025-03-15",
          .quote = "Apollo moved to 2025-03-15",
          .confidence = 0.8,
          .created_at = 200});
    // It mentions Apollo but hangs on message 2, which the revision leaves out.
    fact({.message_id = 2, .topic = "pet", .statement = "Has a cat named Apollo", .quote = "my cat Apollo"});
    // Message 3 is shown, yet the quote opens like a request, so the statement does not count as
    // durable.
    fact({.message_id = 3, .topic = "search", .statement = "Searches Apollo files", .quote = "Can you find Apollo"});
  }

  // An empty string means nothing was recalled; a failed load gives "error", so the two cannot be
  // confused.
  std::string recalled(std::string_view query, std::size_t budget = 6000) {
    auto text = load_recalled_facts(db(), query, budget);
    EXPECT_TRUE(text) << text.error().message();
    return text.value_or("error");
  }
};

// Keys are in alphabetical order. The confidence 0.8 is held in single precision and widened when
// printed, hence the long fraction. The evidence time 1003 is the message's, while `updated_at`
// 200 is the fact's. The history entry compares the one date in each statement, March 1 and March
// 15, which gives 14 days.
constexpr std::string_view kApolloWithHistory =
    R"({"confidence":0.800000011920929,"evidence":[{"conversation_id":1,"created_at":1003,"message_id":3,)"
    R"("quote":"Apollo moved to 2025-03-15"}],"history":[{"date_change_to_current":{"days":14,)"
    R"("from":"2025-03-01","to":"2025-03-15"},"message_id":1,"observed_at":100,)"
    R"("quote":"we launch Apollo on 2025-03-01","statement":"Apollo launches on 2025-03-01",)"
    R"("status":"superseded_not_current"}],"kind":"fact","project":"apollo","proof_count":1,)"
    R"("statement":"Apollo launches on 2025-03-15","topic_key":"project.apollo.launch","updated_at":200})";
// The stored confidence 1.0 comes out as 0.99, widened from single precision. Angle brackets are
// escaped but the Chinese text is not. The second piece needs the `j` delimiter because its quote
// contains a closing parenthesis followed by a double quote, which would end a plain raw string.
constexpr std::string_view kDrink =
    R"({"confidence":0.9900000095367432,"evidence":[{"conversation_id":1,"created_at":1001,"message_id":1,)"
    R"j("quote":"I always drink \u003cb\u003egreen\u003c/b\u003e tea (绿茶)"}],"history":[],"kind":"preference",)j"
    R"("project":null,"proof_count":1,"statement":"Prefers \u003cb\u003egreen\u003c/b\u003e tea",)"
    R"("topic_key":"drink","updated_at":100})";

TEST_F(RecalledMemoryTest, RecalledFactsComeFirstThenConfidentGlobalOnes) {
  // The drink fact shares no word with the question; it is added after the matching one because it
  // is global and confident.
  const std::string both = "[" + std::string(kApolloWithHistory) + "," + std::string(kDrink) + "]";
  // The left-behind message's fact and the request are not shown.
  EXPECT_EQ(recalled("When did Apollo launch before?"), both);

  // Without a history cue every history is empty.
  const std::string plain = recalled("When does Apollo launch?");
  // The drink entry has kind "preference", so this fragment can only come from the Apollo entry.
  EXPECT_NE(plain.find(R"("history":[],"kind":"fact")"), std::string::npos) << plain;

  // A fact that does not fit is left out, and a later, smaller one may still fit.
  // The budget counts characters, not bytes.
  const std::string drink_only = "[" + std::string(kDrink) + "]";
  // The two Chinese characters take three bytes each, so the character count is four below the
  // byte count.
  const std::size_t drink_characters = common::scalar_count(drink_only);
  // If both counts were equal, the budgets below could not tell characters from bytes.
  ASSERT_LT(drink_characters, drink_only.size());
  struct Case {
    std::size_t budget;
    std::string text;
  };
  // The brackets and the comma count towards the budget. With room for just the drink entry, the
  // larger Apollo entry is passed over and drink still gets in. One character short of both,
  // Apollo takes its place first and drink no longer fits.
  const Case cases[] = {
      {99, ""},
      {100, ""},
      {drink_characters - 1, ""},
      {drink_characters, drink_only},
      {common::scalar_count(both), both},
      {common::scalar_count(both) - 1, "[" + std::string(kApolloWithHistory) + "]"},
  };
  for (const Case& c : cases) EXPECT_EQ(recalled("When did Apollo launch before?", c.budget), c.text) << c.budget;
}

TEST_F(RecalledMemoryTest, OnlyTheExactWordFalseSwitchesRecallOff) {
  exec("INSERT INTO app_settings(key, value, updated_at) VALUES ('memory.learning.enabled', 'False', 0)");
  // Recall stays on, because "False" with a capital is not the exact word.
  EXPECT_EQ(topics_of(recall_memory_topics(db(), "apollo", 5).value()), Topics{"project.apollo.launch"});

  exec("UPDATE app_settings SET value='false'");
  EXPECT_TRUE(recall_memory_topics(db(), "apollo", 5).value().empty());
  // Switching recall off also drops the confident global facts, which need no match with the
  // question.
  EXPECT_EQ(recalled("apollo"), "");
  // The list of newest facts does not depend on the setting.
  auto recent = recent_memory_facts(db(), 10);
  ASSERT_TRUE(recent) << recent.error().message();
  // Newest first, without the durable test; the stored 1.0 reads 0.99.
  ASSERT_EQ(recent->size(), 3u);
  // The three are Apollo, search and drink; pet belongs to the left-behind message. Search and
  // drink were both created at 100, and drink, written first, comes last.
  EXPECT_EQ(recent->back().topic_key, "drink");
  EXPECT_EQ(recent->back().confidence, 0.99F);
  // The Apollo topic has two facts, but only the one behind the current statement is evidence.
  EXPECT_EQ(recent->front().evidence.size(), 1u);
}

TEST_F(RecalledMemoryTest, HistoryFollowsOnlyCorrectionsOnTheSelectedRevision) {
  fact({.message_id = 1, .topic = "home.city", .statement = "Lives in Bergen", .quote = "I live in Bergen"});
  fact({.message_id = 1, .topic = "old.home", .statement = "Lived in Rome", .quote = "I lived in Rome"});
  // This correction sits on message 3, which is shown, so what was known under "home.city" becomes
  // history of "home".
  supersede(fact({.message_id = 3, .topic = "home", .statement = "Lives in Oslo", .quote = "moved to Oslo"}),
            "home.city");
  // The correction on the left-behind message does not count.
  supersede(fact({.message_id = 2, .topic = "home", .statement = "Lives in Paris", .quote = "Paris now"}), "old.home");

  // Loads the history of "home" with the Oslo statement as the current one, and returns only the
  // older statements.
  auto statements = [&] {
    Topics out;
    auto history = load_topic_history(db(), "home", "Lives in Oslo");
    EXPECT_TRUE(history) << history.error().message();
    for (const auto& entry : history.value_or(std::vector<nlohmann::json>())) {
      out.push_back(entry.at("statement").get<std::string>());
      // Neither statement holds a date, so there is no change to work out.
      EXPECT_TRUE(entry.at("date_change_to_current").is_null());
    }
    return out;
  };
  EXPECT_EQ(statements(), Topics{"Lives in Bergen"});
  // A forgotten topic's statements are no longer history either.
  exec("INSERT INTO memory_forgotten_topics VALUES ('home.city', 1)");
  // Only "home.city" was forgotten, not "home" itself, and that is enough to drop the Bergen
  // entry.
  EXPECT_EQ(statements(), Topics{});
}

class KnowledgeRecallTest : public testing::KnowledgeTest {};

TEST_F(KnowledgeRecallTest, TopicsFoundByTextAndByEntityOutrankThoseFoundOnce) {
  message(1, 1);
  message(2, 2);
  fact({.message_id = 1, .topic = "home", .statement = "Lives in Oslo", .entities = R"(["oslo"])"});
  fact({.message_id = 1, .topic = "trip", .statement = "Visited Oslo in May"});
  fact({.message_id = 2, .topic = "work", .statement = "Works at a big firm", .entities = R"(["acme"])"});
  // The fixture writes no entity rows for this text, but recall still meets the malformed column
  // when it reads the fact.
  fact({.message_id = 2, .topic = "broken", .statement = "Plays chess", .entities = "{not json"});
  fact({.message_id = 2, .topic = "x", .statement = "Knows NEAR and OR"});

  const auto found = recall_memory_topics(db(), "Oslo, ACME?", 10);
  ASSERT_TRUE(found) << found.error().message();
  // Home matches by its text and by its entity, trip by text alone, and work only through the
  // entity "acme", which its statement never mentions. The double match puts home first.
  ASSERT_EQ(found->size(), 3u) << ::testing::PrintToString(topics_of(*found));
  EXPECT_EQ(found->front().topic_key, "home");
  EXPECT_EQ(found->front().entities, Topics{"oslo"});

  // Full-text operators in a question are plain words.
  for (const char* query : {R"(NEAR(chess) OR "a)", "AND NOT *", "-chess:"}) {
    // Only success is checked here: quotes, parentheses, stars and colons must not reach the
    // full-text parser as syntax.
    auto recalled = recall_memory_topics(db(), query, 10);
    ASSERT_TRUE(recalled) << query << ": " << recalled.error().message();
  }
  EXPECT_EQ(topics_of(recall_memory_topics(db(), "near or", 10).value()), Topics{"x"});
  // Malformed entities read as an empty list instead of failing the whole recall.
  EXPECT_EQ(recall_memory_topics(db(), "chess", 10).value().front().entities, Topics{});
  // Nothing is left to search for once the filler words are gone, which gives an empty result and
  // not an error.
  EXPECT_TRUE(recall_memory_topics(db(), "the and, please", 10).value().empty());
}

TEST_F(KnowledgeRecallTest, LimitsCapRecallAndTheNewestFacts) {
  message(1, 1);
  // With 25 matching facts, a cap of 20 becomes visible.
  for (int i = 0; i < 25; ++i) {
    fact({.message_id = 1, .topic = "tea." + std::to_string(i), .statement = "likes tea " + std::to_string(i)});
  }
  struct Case {
    std::size_t limit;
    std::size_t recalled;
    std::size_t recent;
  };
  // Recall returns nothing for a limit of 0 and stops at 20 however much is asked for. The newest
  // facts treat 0 as 1 and still return all 25 at a limit of 1000.
  for (const Case& c : {Case{0, 0, 1}, Case{3, 3, 3}, Case{50, 20, 25}, Case{1000, 20, 25}}) {
    EXPECT_EQ(recall_memory_topics(db(), "tea", c.limit).value().size(), c.recalled) << c.limit;
    EXPECT_EQ(recent_memory_facts(db(), c.limit).value().size(), c.recent) << c.limit;
  }
}

TEST(RecallText, DatesAndHistoryCues) {
  struct Case {
    std::string_view text;
    std::optional<std::chrono::year_month_day> date;
  };
  using namespace std::chrono;
  // A date is returned only when the text holds exactly one real day. Naming the same day twice
  // counts as two. An impossible day is ignored, so 2025-02-28 is still the single date beside
  // 2025-02-30. A five-digit year and slashes do not match the form.
  const Case cases[] = {
      {"due 2025-03-15.", 2025y / March / 15},
      {"from 2025-03-01 to 2025-03-15", std::nullopt},
      {"2025-03-01 and again 2025-03-01", std::nullopt},
      {"2025-02-30 is no day", std::nullopt},
      {"2025-02-30 but 2025-02-28", 2025y / February / 28},
      {"20250-03-15 or 2025/03/15", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(single_date_in_text(c.text), c.date) << c.text;

  // Unlike the preference cue test, this one takes mixed case from its caller.
  EXPECT_TRUE(query_asks_about_history("What was the ORIGINAL plan?"));
  EXPECT_TRUE(query_asks_about_history("项目推迟了吗"));
  EXPECT_FALSE(query_asks_about_history("what is the plan"));
}

}  // namespace
}  // namespace tarvo::memory
