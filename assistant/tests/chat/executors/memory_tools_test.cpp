// The memory tools over a migrated store: what remember stores, what
// forget_memory refuses, removes and counts, how recall_memory merges its two
// episode searches beside the learned facts, and how search_past_messages
// reads its arguments. The meaning search runs against the stand-in
// backend's embeddings.

#include "assistant/chat/executors/memory_executors.hpp"

#include "account/journal/tests/journal_stand_in.hpp"
#include "assistant/context/memory_context.hpp"
#include "memory/knowledge/episodes.hpp"
#include "memory/tests/knowledge/knowledge_fixture.hpp"
#include "search/semantic/embedding_config.hpp"
#include "search/semantic/embeddings_client.hpp"
#include "store/migrate.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using Rows = std::vector<std::string>;

// A JSON text as the tool answers it, or its error text.
std::string outcome(const tl::expected<json, std::string>& result) { return result ? result->dump() : result.error(); }

// Adds two shortcuts to the knowledge fixture for placing rows in the store, so a test can set up
// preferences and episodes without going through the tools it checks.
class MemoryToolsTest : public memory::testing::KnowledgeTest {
 protected:
  // Writes the row with plain SQL, bypassing run_remember and its checks. A failed assertion here
  // leaves only this helper, not the test that called it.
  void preference(std::string_view key) {
    ASSERT_TRUE(db().execute("INSERT INTO memory_prefs(key, value, updated_at) VALUES (?1, 'v', 50)", key));
  }
  // Stores an action episode with no embedding and no source id, so only the text search has
  // something to match. On failure it records the error and returns 0, because a function with a
  // return value can't use the ASSERT macros.
  std::int64_t episode(std::string_view content, float salience = 1.0F, std::string_view source_type = "chat") {
    auto id = memory::upsert_memory_episode(db(), memory::EpisodeKind::kAction, content, std::nullopt, std::nullopt,
                                            source_type, std::nullopt, salience);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }
};

TEST_F(MemoryToolsTest, RememberStoresTheTrimmedPreferenceAndAnswersTheKeyAsPassed) {
  // The literal is split after the dash because a hex escape takes in every hex digit that
  // follows: joined up, "\x93" would swallow the 4096.
  const std::string refused = "invalid input: preference value must contain 1\xE2\x80\x93" "4096 bytes";
  struct Case {
    json arguments;
    std::string outcome;
  };
  // Only the first case succeeds. Its key is answered with the spaces it came with, while the
  // check after the loop finds it stored as "tone". A value of 4097 bytes is one too many, and
  // three spaces trim down to nothing, so both get the same refusal.
  const Case cases[] = {
      {{{"key", " tone "}, {"value", "brief"}}, R"({"key":" tone ","saved":true})"},
      {{{"value", "brief"}}, "key required"},
      {{{"key", 3}, {"value", "brief"}}, "key required"},
      {{{"key", "tone"}}, "value required"},
      {{{"key", "tone"}, {"value", std::string(4097, 'v')}}, refused},
      {{{"key", "tone"}, {"value", "   "}}, refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    EXPECT_EQ(outcome(run_remember(db(), c.arguments)), c.outcome);
  }
  // One row with the first value shows that the refused calls, most of which use the same key,
  // neither added a row nor changed this one. A preference stored by the tool has the origin
  // "user" and full confidence.
  EXPECT_EQ(texts("SELECT key || '=' || value || ',' || origin || ',' || confidence FROM memory_prefs"),
            Rows{"tone=brief,user,1.0"});
}

TEST_F(MemoryToolsTest, ForgetMemoryRefusesBadKeyListsBeforeDeletingAnything) {
  // A real preference that two of the bad calls name correctly. It must survive them, which shows
  // that the lists are checked before anything is deleted.
  preference("drink");
  // Twenty and thirteen make 33 keys across the two lists. They hold only two different strings,
  // so the refusal shows that keys are counted as passed, repeats included.
  const json twenty = std::vector<std::string>(20, "t");
  const json thirteen = std::vector<std::string>(13, "p");
  struct Case {
    json arguments;
    std::string error;
  };
  // Both lists are required, even when one has nothing to say, and each must be an array of
  // strings. A key of 161 characters or an empty key is refused along with the valid "drink" in
  // the same call.
  const Case cases[] = {
      {{{"topic_keys", json::array()}}, "preference_keys must be strings"},
      {{{"preference_keys", json::array()}}, "topic_keys must be strings"},
      {{{"topic_keys", {"a", 1}}, {"preference_keys", json::array()}}, "topic_keys must be strings"},
      {{{"topic_keys", json::array()}, {"preference_keys", "drink"}}, "preference_keys must be strings"},
      {{{"topic_keys", twenty}, {"preference_keys", thirteen}}, std::string(kForgetKeysRefused)},
      {{{"topic_keys", {std::string(161, 'k')}}, {"preference_keys", {"drink"}}}, std::string(kForgetKeysRefused)},
      {{{"topic_keys", json::array()}, {"preference_keys", {"drink", ""}}}, std::string(kForgetKeysRefused)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    EXPECT_EQ(outcome(run_forget_memory(db(), c.arguments)), c.error);
  }
  EXPECT_EQ(texts("SELECT key FROM memory_prefs"), Rows{"drink"});
  // Two empty lists are valid input: the call succeeds and reports that nothing was removed.
  EXPECT_EQ(outcome(run_forget_memory(db(), {{"topic_keys", json::array()}, {"preference_keys", json::array()}})),
            R"({"conversations_preserved":true,"forgotten":true,"removed":0})");
}

// The facts and preferences a call names go, and the messages the facts came from stay.
TEST_F(MemoryToolsTest, ForgetMemoryCountsFactsAndPreferencesEachOnceAndKeepsTheMessages) {
  message(1, 1, "I drink tea now");
  fact({.message_id = 1, .topic = "drink"});
  message(2, 1, "tea it is");
  // A second fact on the same topic, so one topic key has more than one row to remove.
  fact({.message_id = 2, .topic = "drink", .statement = "tea"});
  fact({.message_id = 1, .topic = "kept"});
  preference("style");
  // The three removed are the two facts under "drink" and the one "style" preference. Naming
  // "style" twice doesn't count it twice, and the keys "unknown" and "missing" add nothing and
  // cause no error.
  const auto result = run_forget_memory(
      db(), {{"topic_keys", {"drink", "unknown"}}, {"preference_keys", {"style", "style", "missing"}}});
  EXPECT_EQ(outcome(result), R"({"conversations_preserved":true,"forgotten":true,"removed":3})");
  EXPECT_EQ(texts("SELECT topic_key FROM memory_facts"), Rows{"kept"});
  EXPECT_EQ(texts("SELECT key FROM memory_prefs"), Rows{});
  EXPECT_EQ(scalar("SELECT count(*) FROM messages"), 2);
}

TEST_F(MemoryToolsTest, RecallMemoryReadsItsArgumentsAndAnswersTextHitsWithoutAnEmbeddingModel) {
  // The id is kept for the detailed check at the end. Both episodes contain "harbour", but only
  // this one contains "lease".
  const std::int64_t id = episode("renewed the harbour lease", 0.5F);
  episode("filed the harbour invoice", 1.0F, "event");
  struct Case {
    json arguments;
    std::size_t results;  // or the error below
    std::string error;
  };
  // An empty topic is an error, but a single space is accepted and finds nothing. A k of 0 gives
  // no results, while -1 is read as not given. Both episodes are actions, so the valid kind
  // "decision" filters them all out; the unknown kind "sometimes" is ignored, and both come back.
  const Case cases[] = {
      {{{"topic", ""}}, 0, "topic is empty"},
      {json::object(), 0, "topic is empty"},
      {{{"topic", 7}}, 0, "topic is empty"},
      {{{"topic", " "}}, 0, ""},
      {{{"topic", "harbour"}, {"k", 0}}, 0, ""},
      {{{"topic", "harbour"}}, 2, ""},
      {{{"topic", "harbour"}, {"k", 1}}, 1, ""},
      {{{"topic", "harbour"}, {"k", -1}}, 2, ""},
      {{{"topic", "harbour"}, {"kind", "decision"}}, 0, ""},
      {{{"topic", "harbour"}, {"kind", "sometimes"}}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    const auto result = run_recall_memory(db(), c.arguments);
    // Compares the error text in both directions: a success counts as the empty string, so an
    // unexpected error is printed with its message.
    ASSERT_EQ(result ? std::string() : result.error(), c.error);
    if (!result) continue;
    EXPECT_EQ(result->at("results").size(), c.results);
    // No facts were stored here, so the list must be present and empty. The note on how to read
    // episodes comes with every successful answer, even one without results.
    EXPECT_EQ(result->at("knowledge"), json::array());
    EXPECT_EQ(result->at("episode_interpretation"), kEpisodeInterpretation);
  }
  const auto found = run_recall_memory(db(), {{"topic", "lease"}});
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->at("results").size(), 1u);
  const json& listed = found->at("results")[0];
  EXPECT_EQ(listed["id"], id);
  EXPECT_EQ(listed["kind"], "action");
  EXPECT_EQ(listed["content"], "renewed the harbour lease");
  EXPECT_EQ(listed["salience"], 0.5);
  EXPECT_EQ(listed["source_id"], nullptr);
  EXPECT_EQ(listed["truth_status"], "historical_not_current");
  // The episode was stored without a source id. The episodes stored with one in the meaning test
  // below are expected to have "recorded_event" here.
  EXPECT_EQ(listed["provenance"], "legacy_unverified");
  // 0.45 + 0.25 x 0.5 + 0.2 (seen this week) + 0.06 for an action.
  EXPECT_NEAR(listed["score"].get<double>(), 0.835, 1e-5);
}

TEST_F(MemoryToolsTest, RecallMemoryListsTheLearnedFactsBesideTheEpisodes) {
  message(1, 1, "I prefer green tea");
  show_revision(1, 1, {1});
  // The quote is the exact text of message 1, and the checks below follow it back: the fact must
  // come with its one piece of evidence, naming both the quote and the message id.
  fact({.message_id = 1, .topic = "drink", .statement = "prefers green tea", .quote = "I prefer green tea"});
  const auto result = run_recall_memory(db(), {{"topic", "green tea"}});
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->at("knowledge").size(), 1u) << result->dump();
  const json& known = result->at("knowledge")[0];
  EXPECT_EQ(known["topic_key"], "drink");
  EXPECT_EQ(known["statement"], "prefers green tea");
  ASSERT_EQ(known["evidence"].size(), 1u);
  EXPECT_EQ(known["evidence"][0]["quote"], "I prefer green tea");
  EXPECT_EQ(known["evidence"][0]["message_id"], 1);
}

// The user's taught preference is no learned fact: recall_memory keeps its
// knowledge to what the learner drew from messages, and the preference
// reaches the model in every turn's memory context instead.
TEST_F(MemoryToolsTest, ARememberedPreferenceReachesTheMemoryContextRatherThanRecallKnowledge) {
  // Shares the words "green tea" with the preference. The one episode found below shows that the
  // search did match these words, so the empty knowledge list isn't just a topic that found
  // nothing.
  episode("ordered green tea for the office");
  ASSERT_EQ(outcome(run_remember(db(), {{"key", "drink"}, {"value", "green tea"}})), R"({"key":"drink","saved":true})");

  const auto recalled = run_recall_memory(db(), {{"topic", "drink green tea"}});
  ASSERT_TRUE(recalled) << recalled.error();
  EXPECT_EQ(recalled->at("results").size(), 1u) << recalled->dump();
  EXPECT_EQ(recalled->at("knowledge"), json::array());

  const auto context = recalled_memory_block(db(), "what do I drink");
  ASSERT_TRUE(context) << context.error().detail();
  // Two layers are unwrapped: the outer one says whether reading the context failed, the inner one
  // whether there was anything to put in it. Both must hold before the block is read.
  ASSERT_TRUE(context->has_value());
  // The content is itself JSON text, so it is searched as a string. The pattern ends at the comma
  // after the value, which leaves the fields that follow unchecked.
  EXPECT_NE((**context)["content"].get<std::string>().find(R"({"key":"drink","value":"green tea",)"),
            std::string::npos)
      << (**context).dump();
}

TEST_F(MemoryToolsTest, SearchPastMessagesNeedsWordsAndReadsItsLimit) {
  // Ten matching messages, more than the default limit of 8, so that a limit read as absent can be
  // told from one that returns everything.
  for (int id = 1; id <= 10; ++id) message(id, 1, "the harbour report");
  ASSERT_TRUE(db().execute("UPDATE conversations SET title = 'Harbour' WHERE id = 1"));
  struct Case {
    json arguments;
    std::string error;
    std::size_t results;
  };
  // A blank query is an error, but "!!!" isn't: it has no word to look for and gives an empty
  // list. Limits of -1 and 2.5 fall back to 8, and a limit of 0 is taken literally. The spaces
  // around " harbour " do no harm.
  const Case cases[] = {
      {{{"query", "   "}}, "query is empty", 0},
      {{{"query", 5}}, "query is empty", 0},
      {{{"query", "!!!"}}, "", 0},
      {{{"query", "harbour"}}, "", 8},
      {{{"query", "harbour"}, {"limit", -1}}, "", 8},
      {{{"query", "harbour"}, {"limit", 2.5}}, "", 8},
      {{{"query", "harbour"}, {"limit", 3}}, "", 3},
      {{{"query", " harbour "}, {"limit", 0}}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    const auto result = run_search_past_messages(db(), c.arguments);
    ASSERT_EQ(result ? std::string() : result.error(), c.error);
    if (result) {
      EXPECT_EQ(result->at("results").size(), c.results);
    }
  }
  const auto one = run_search_past_messages(db(), {{"query", "report"}, {"limit", 1}});
  ASSERT_TRUE(one);
  // All ten messages have the same text and conversation, so it doesn't matter which one the limit
  // of 1 lets through. The whole row is compared, so an added field would fail.
  EXPECT_EQ(one->at("results")[0],
            (json{{"conversation_id", 1}, {"conversation_title", "Harbour"}, {"role", "user"},
                  {"content", "the harbour report"}, {"created_at", 100}}));
}

// Signed in to the stand-in: the topic is embedded and the episodes are
// also searched by meaning.
class RecallByMeaningTest : public account::JournalStandInTest {
 protected:
  // The base signs in first; the store is this class's own, in memory, and must be migrated before
  // an episode can be written. A fatal failure here keeps the test body from running, so db() is
  // never called on an empty store_.
  void SetUp() override {
    account::JournalStandInTest::SetUp();
    auto opened = store::open_store_at(":memory:");
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(store::migrate_store(*opened));
    store_.emplace(std::move(*opened));
  }
  store::Connection& db() { return store_->connection; }
  std::optional<store::Store> store_;
};

// Both episodes get the topic's own vector, so the meaning search must find both. Only the first
// contains the word "harbour", so it is the one that the text search finds as well.
TEST_F(RecallByMeaningTest, AnEpisodeFoundByBothSearchesIsListedOnceWithTheLargerScore) {
  auto config = search::embedding_model_config();
  ASSERT_TRUE(config) << config.error();
  const std::string topic = "harbour";
  // The span only points at topic and owns nothing, which is why the text is a named variable and
  // not a temporary.
  auto vectors = search::embed_query_text(*config, std::span<const std::string>(&topic, 1));
  ASSERT_TRUE(vectors) << vectors.error().message();
  const std::vector<float> same_as_topic = vectors->front();
  // Found by both: the meaning score 0.6 + 0.2 x 0.2 + 0.1 beats the text
  // score 0.45 + 0.25 x 0.2 + 0.2.
  auto both = memory::upsert_memory_episode(db(), memory::EpisodeKind::kQuery, "the harbour lease", same_as_topic,
                                            config->model, "chat", 4, 0.2F);
  ASSERT_TRUE(both) << both.error().message();
  // Shares no word with the topic, so this episode can only come from the meaning search. It has
  // the same vector, kind and salience as the first and should therefore score the same.
  auto meaning_only = memory::upsert_memory_episode(db(), memory::EpisodeKind::kQuery, "where the ships dock",
                                                    same_as_topic, config->model, "chat", 5, 0.2F);
  ASSERT_TRUE(meaning_only) << meaning_only.error().message();
  // Counted after the test's own embedding request, so the difference below is the tool's alone:
  // exactly one request for the topic.
  const std::size_t embeddings_before = backend().count("POST", "/embeddings");

  const auto result = run_recall_memory(db(), {{"topic", topic}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(backend().count("POST", "/embeddings"), embeddings_before + 1);
  const json& listed = result->at("results");
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  std::vector<std::int64_t> ids;
  for (const json& entry : listed) {
    ids.push_back(entry["id"]);
    // The meaning sum is 0.74 against 0.70 for the text, and the expected score adds a further
    // 0.04, giving 0.78. An episode listed with its text score would be 0.04 lower, far outside
    // the tolerance.
    EXPECT_NEAR(entry["score"].get<double>(), 0.6 + 0.04 + 0.1 + 0.04, 1e-4) << entry.dump();
    EXPECT_EQ(entry["provenance"], "recorded_event");
  }
  // The scores are equal, so the order of the two isn't fixed; sorting the ids makes the
  // comparison independent of it. Two ids for two episodes also show that the one found twice was
  // merged.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{*both, *meaning_only}));
}

}  // namespace
}  // namespace tarvo::assistant
