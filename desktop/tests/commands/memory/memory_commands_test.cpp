// The memory screen's commands as the windows call them: through the
// dispatcher, with the program's writer and its interface readers, over a
// store the test fills itself. The store's own rules are proven with the
// memory component; here the arguments, bounds, record shapes and the order
// of the clearing steps.

#include "desktop/commands/memory/memory_commands.hpp"

#include "desktop/commands/dispatcher.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/store/reader_pool.hpp"
#include "desktop/store/shared_store.hpp"
#include "desktop/tests/commands/dispatch_fixture.hpp"
#include "desktop/tests/commands/store_command_rig.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::desktop {
namespace {

using desktop::testing::Answer;
using desktop::testing::json_string;
using desktop::testing::StoreCommandRig;
using nlohmann::json;

// The expected failure as a whole, so one comparison covers both the flag and the JSON-quoted
// message.
Answer error(std::string_view text) { return Answer{false, json_string(text)}; }

class MemoryCommandsTest : public ::testing::Test {
 protected:
  MemoryCommandsTest() {
  }

  Answer call(std::string name, json args = json::object()) { return rig_.call(std::move(name), std::move(args)); }

  // The reply text of a call that must succeed.
  std::string ok(std::string name, json args = json::object()) {
    // The name is copied rather than moved, since the failure message below still prints it. That
    // check does not end the test, because a function with a return value cannot use ASSERT.
    const Answer answer = call(name, std::move(args));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
    return answer.json;
  }

  // For checks on single members. Parsing loses the order in which members were written, so the
  // tests that fix a record's shape compare the raw text from ok() instead.
  json value(std::string name, json args = json::object()) { return json::parse(ok(std::move(name), std::move(args))); }

  // An ASSERT here returns from this helper only: the test is marked failed but goes on. The guard
  // is released on return, before the next command is sent.
  void write(std::string_view sql) {
    auto guard = rig_.state().store.lock();
    ASSERT_TRUE(guard);
    auto done = (*guard)->connection.execute_batch(sql);
    ASSERT_TRUE(done) << done.error().message() << "\n" << sql;
  }

  std::int64_t count(std::string_view table) {
    auto guard = rig_.state().store.lock();
    EXPECT_TRUE(guard);
    // A table name cannot be bound as a parameter, so it is formatted into the SQL; pass only
    // literals from the tests.
    auto statement = (*guard)->connection.prepare(fmt::format("SELECT count(*) FROM {}", table));
    EXPECT_TRUE(statement && statement->step_row());
    // The -1 for a statement that could not be prepared matches no real row count, so the caller's
    // comparison fails as well.
    return statement ? statement->column_int64(0) : -1;
  }

  // `n` episodes of kind 'query', the newest with the highest id.
  void episodes(int n, std::string_view status = "active") {
    // Row i is last seen at 1000 + i and created at 500 + i, so episode 210 has the times 1210 and
    // 710. The recursion starts with a row of its own, so `n` below 1 would still insert one
    // episode.
    write(fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                      "INSERT INTO memory_episodes(kind, content, salience, last_seen_at, source_type, status, "
                      "created_at) SELECT 'query', 'episode ' || i, 0.8, 1000 + i, 'chat', '{1}', 500 + i FROM n;",
                      n, status));
  }

  // Message `id` of conversation `conversation` and a learned fact of it.
  void learned(int id, int conversation, std::string_view topic, double confidence = 0.8,
               std::string_view entities = "[]") {
    // Times follow from `id`: message 1 is created at 101 and its fact at 201, which the expected
    // texts rely on. A conversation may be shared, as its insert ignores an existing row, but a
    // message id can be used once per test. The entity insert must come right after the fact's,
    // because last_insert_rowid() refers to the latest insert on the connection.
    write(fmt::format(
        "INSERT OR IGNORE INTO conversations(id, title, created_at, updated_at) VALUES ({1}, 'talk', 0, 0);"
        "INSERT INTO messages(id, conversation_id, role, content, created_at) VALUES ({0}, {1}, 'user', 'said', "
        "{0} + 100);"
        "INSERT INTO memory_facts(message_id, topic_key, kind, scope, statement, content_hash, source_quote, "
        "entities_json, search_terms, confidence, created_at) VALUES ({0}, '{2}', 'fact', 'topic', 'about {2}', "
        "'about {2}', 'quote {0}', '{4}', 'about {2}', {3}, {0} + 200);"
        "INSERT INTO memory_fact_entities(fact_id, entity) SELECT last_insert_rowid(), value FROM json_each('{4}');",
        id, conversation, topic, confidence, entities));
  }

 private:
  // Static, because it runs while rig_ is being initialised, before the fixture is complete.
  static CommandBodies bodies() {
    CommandBodies bodies;
    register_memory_commands(bodies);
    return bodies;
  }

  // GoogleTest builds a new fixture for each test, so each starts with a rig of its own and the
  // row ids in the expected texts can be fixed numbers.
  StoreCommandRig rig_{bodies()};
};

TEST_F(MemoryCommandsTest, PreferencesAreStoredTrimmedAsTheUsersAndListedInRecordOrder) {
  EXPECT_EQ(ok("memory_list_prefs"), "[]");
  EXPECT_EQ(ok("memory_set_pref", {{"key", " tone "}, {"value", " short "}}), "null");
  const json listed = value("memory_list_prefs");
  ASSERT_EQ(listed.size(), 1u);
  // The time of the write is not known beforehand, so it is read back and put into the exact text
  // compared next. That comparison is what fixes the order of the members.
  const std::int64_t updated_at = listed[0].at("updated_at").get<std::int64_t>();
  EXPECT_GT(updated_at, 1600000000);
  EXPECT_EQ(ok("memory_list_prefs"),
            fmt::format(R"([{{"key":"tone","value":"short","updated_at":{},"origin":"user","confidence":1.0}}])",
                        updated_at));

  // The key is matched as sent: a stray space names another key.
  EXPECT_EQ(ok("memory_delete_pref", {{"key", " tone"}}), "false");
  // Replies true when a row went and false when there was none; the repeat below shows that a
  // missing key is no error.
  EXPECT_EQ(ok("memory_delete_pref", {{"key", "tone"}}), "true");
  EXPECT_EQ(ok("memory_delete_pref", {{"key", "tone"}}), "false");
  EXPECT_EQ(ok("memory_list_prefs"), "[]");
}

TEST_F(MemoryCommandsTest, PreferenceBoundsAndArgumentsAreRefusedBeforeAnythingIsStored) {
  constexpr std::string_view kBadKey = "invalid input: preference key must contain 1\u2013160 bytes";
  constexpr std::string_view kBadValue = "invalid input: preference value must contain 1\u20134096 bytes";
  struct Case {
    std::string key;
    std::string value;
    std::string_view refusal;  // empty: accepted
  };
  // 160 characters but 320 bytes in UTF-8: within the limit if characters were counted, beyond it
  // in bytes. Its refusal shows which of the two is measured.
  std::string two_byte_key;
  for (int i = 0; i < 160; ++i) two_byte_key += "\u00e9";
  // Each limit is tried at its last accepted size and one byte more. Three spaces are refused
  // because the trimmed key is empty, and the last case breaks both bounds to show that the key is
  // checked first.
  const Case cases[] = {
      {std::string(160, 'k'), "v", ""},
      {std::string(161, 'k'), "v", kBadKey},
      {"   ", "v", kBadKey},
      {two_byte_key, "v", kBadKey},
      {"value", std::string(4096, 'v'), ""},
      {"value", std::string(4097, 'v'), kBadValue},
      {std::string(161, 'k'), std::string(4097, 'v'), kBadKey},
  };
  // Counts the accepted cases, 1 after the first and 2 after the fifth. Comparing it with the
  // table after each case shows that a refusal stored nothing. The two accepted keys differ, so
  // neither write replaces the other.
  std::int64_t stored = 0;
  for (const Case& c : cases) {
    const Answer answer = call("memory_set_pref", {{"key", c.key}, {"value", c.value}});
    if (c.refusal.empty()) {
      EXPECT_TRUE(answer.ok) << c.key.size() << "/" << c.value.size() << ": " << answer.json;
      ++stored;
    } else {
      EXPECT_EQ(answer, error(c.refusal)) << c.key.size() << "/" << c.value.size();
    }
    EXPECT_EQ(count("memory_prefs"), stored);
  }

  EXPECT_EQ(call("memory_set_pref", {{"key", "tone"}}),
            error("invalid args `value` for command `memory_set_pref`: command memory_set_pref missing required "
                  "key value"));
  const Answer numeric = call("memory_delete_pref", {{"key", 7}});
  EXPECT_FALSE(numeric.ok);
  // Only the start is compared, up to the point where the text turns to the reason for the wrong
  // type.
  EXPECT_TRUE(numeric.json.starts_with("\"invalid args `key` for command `memory_delete_pref`: ")) << numeric.json;
  EXPECT_EQ(count("memory_prefs"), stored);
}

TEST_F(MemoryCommandsTest, EpisodeListsAreBoundedAndWrittenAsEntries) {
  EXPECT_EQ(ok("memory_list_episodes"), "[]");
  // More rows than the default of 50 and the upper bound of 200, so both limits show in the number
  // listed.
  episodes(210);
  struct Case {
    json args;
    std::size_t listed;
  };
  // A missing and a null limit both mean 50; numbers out of range are moved to the nearest bound,
  // 0 to 1 and 1000 to 200, while 7 is taken as it is.
  const Case cases[] = {
      {json::object(), 50}, {{{"limit", nullptr}}, 50}, {{{"limit", 0}}, 1}, {{{"limit", 7}}, 7},
      {{{"limit", 1000}}, 200},
  };
  for (const Case& c : cases) EXPECT_EQ(value("memory_list_episodes", c.args).size(), c.listed) << c.args;

  // Newest seen first, with the declared members only.
  EXPECT_EQ(ok("memory_list_episodes", {{"limit", 1}}),
            R"([{"id":210,"kind":"query","content":"episode 210","salience":0.8,"source_type":"chat",)"
            R"("source_id":null,"access_count":0,"created_at":710}])");

  // A value that is no whole, non-negative number is refused instead of being adjusted, unlike the
  // 0 above. The string "10" is not converted either.
  for (const json& bad : {json(-1), json(2.5), json("10")}) {
    const Answer answer = call("memory_list_episodes", {{"limit", bad}});
    EXPECT_FALSE(answer.ok) << bad;
    EXPECT_TRUE(answer.json.starts_with("\"invalid args `limit` for command `memory_list_episodes`: "))
        << answer.json;
  }
}

TEST_F(MemoryCommandsTest, AnEpisodeIsDeletedWhateverItsStatusAndAMissingOneIsNoError) {
  // The archived episode is absent from the list and yet can be deleted by its id, so the empty
  // list does not mean an empty table.
  episodes(1, "archived");
  EXPECT_EQ(ok("memory_list_episodes"), "[]");
  EXPECT_EQ(ok("memory_delete_episode", {{"id", 1}}), "true");
  EXPECT_EQ(count("memory_episodes"), 0);
  EXPECT_EQ(ok("memory_delete_episode", {{"id", 1}}), "false");
  EXPECT_EQ(ok("memory_delete_episode", {{"id", -5}}), "false");
}

TEST_F(MemoryCommandsTest, ClearingAllReportsWhatWentAndLeavesTheDocumentGraph) {
  EXPECT_EQ(ok("memory_stats"),
            R"({"prefs_count":0,"episodes_count":0,"conversations_count":0,"graph_nodes":0,"graph_edges":0,)"
            R"("graph_files":0})");
  for (const char* key : {"a", "b", "c"}) ok("memory_set_pref", {{"key", key}, {"value", "v"}});
  episodes(5);
  learned(1, 1, "drink.favorite");
  learned(2, 2, "food.favorite");
  // Two nodes and one edge, with just one node of kind 'file'; this gives the 2, 1 and 1 in the
  // graph part of the counts.
  write(
      "INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0);"
      "INSERT INTO document_nodes(id, entity_key, workspace_id, kind, name, created_at, updated_at) VALUES "
      "(1, 'workspace:1', 1, 'workspace', 'w', 0, 0), (2, 'file:a', 1, 'file', 'a.txt', 0, 0);"
      "INSERT INTO document_edges(id, source_id, target_id, kind, created_at) VALUES (1, 1, 2, 'CONTAINS', 0);");
  const std::string graph = R"("graph_nodes":2,"graph_edges":1,"graph_files":1})";
  EXPECT_EQ(ok("memory_stats"), R"({"prefs_count":3,"episodes_count":5,"conversations_count":2,)" + graph);

  // The reply counts what was removed, so its graph numbers are 0 although the graph has rows. The
  // statistics read next still show 2, 1 and 1.
  EXPECT_EQ(ok("memory_clear_all"),
            R"({"prefs_count":3,"episodes_count":5,"conversations_count":2,"graph_nodes":0,"graph_edges":0,)"
            R"("graph_files":0})");
  EXPECT_EQ(ok("memory_stats"), R"({"prefs_count":0,"episodes_count":0,"conversations_count":0,)" + graph);
  // Facts and messages have no count of their own in the reply, so the tables are looked at
  // directly.
  EXPECT_EQ(count("memory_facts"), 0);
  EXPECT_EQ(count("messages"), 0);
}

TEST_F(MemoryCommandsTest, AScopeIsClearedOnlyByItsExactName) {
  episodes(7);
  ok("memory_set_pref", {{"key", "tone"}, {"value", "short"}});
  // Each of these is close to a valid scope or plausible as one. Case and spaces count, and
  // neither "all" nor an empty scope clears everything.
  for (const char* scope : {"Episodes", " episodes", "episodes ", "all", ""}) {
    EXPECT_EQ(call("memory_clear_scope", {{"scope", scope}}), error(kUnknownMemoryScope)) << scope;
  }
  EXPECT_EQ(count("memory_episodes"), 7);
  // A missing or non-text scope fails while the arguments are read, with a different message from
  // that of an unknown name.
  for (const json& args : {json::object(), json{{"scope", 3}}}) {
    const Answer answer = call("memory_clear_scope", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.json.starts_with("\"invalid args `scope` for command `memory_clear_scope`: ")) << answer.json;
  }
  EXPECT_EQ(count("memory_episodes"), 7);

  // The reply is the number of rows removed, so a second run gives 0 rather than an error.
  EXPECT_EQ(ok("memory_clear_scope", {{"scope", "episodes"}}), "7");
  EXPECT_EQ(ok("memory_clear_scope", {{"scope", "episodes"}}), "0");
  EXPECT_EQ(count("memory_prefs"), 1);
  EXPECT_EQ(ok("memory_clear_scope", {{"scope", "preferences"}}), "1");
}

TEST_F(MemoryCommandsTest, ClearingConversationsOrKnowledgeCountsTheirOwnRows) {
  // Three facts from three messages in two conversations: the numbers differ, so the replies below
  // show which rows each scope counts.
  learned(1, 1, "drink.favorite");
  learned(2, 1, "food.favorite");
  learned(3, 2, "city.home");
  ok("memory_set_pref", {{"key", "tone"}, {"value", "short"}});
  episodes(2);

  // Knowledge goes first, and the messages it was learned from stay. The next scope then still has
  // three messages to remove, but replies 2, the number of conversations.
  EXPECT_EQ(ok("memory_clear_scope", {{"scope", "knowledge"}}), "3");
  EXPECT_EQ(count("memory_facts"), 0);
  EXPECT_EQ(count("memory_prefs"), 1);
  EXPECT_EQ(count("memory_episodes"), 2);
  EXPECT_EQ(count("messages"), 3);

  EXPECT_EQ(ok("memory_clear_scope", {{"scope", "conversations"}}), "2");
  EXPECT_EQ(count("messages"), 0);
  EXPECT_EQ(count("memory_episodes"), 2);
}

TEST_F(MemoryCommandsTest, LearningStatusReadsTheSwitchExactly) {
  // Without a stored setting learning is on.
  EXPECT_EQ(ok("memory_learning_stats"), R"({"enabled":true,"observations":0,"evidence":0,"pending":0,"failed":0})");
  struct Case {
    std::string_view stored;
    bool enabled;
  };
  // Only the exact text "false" switches learning off; "False", "0" and "off" leave it on. The
  // loop reuses one settings key, hence the replacing insert.
  for (const Case& c : {Case{"false", false}, Case{"False", true}, Case{"0", true}, Case{"off", true}}) {
    write(fmt::format("INSERT OR REPLACE INTO app_settings(key, value, updated_at) "
                      "VALUES ('memory.learning.enabled', '{}', 0)",
                      c.stored));
    EXPECT_EQ(value("memory_learning_stats").at("enabled"), c.enabled) << c.stored;
  }
}

// The memory tab opens a failed learning job (its error and message) and
// retries it through these two commands.
TEST_F(MemoryCommandsTest, AFailedLearningJobIsListedWithItsErrorAndRetriedByItsMessage) {
  EXPECT_EQ(ok("memory_learning_failures"), "[]");
  // Supplies message 1 with the text 'said', which the listing shows beside the job's error.
  learned(1, 1, "drink.favorite");
  write("INSERT INTO memory_learning_jobs(message_id, status, attempts, updated_at, last_error) "
        "VALUES (1, 'failed', 3, 50, 'invalid memory extraction')");
  EXPECT_EQ(ok("memory_learning_failures"),
            R"([{"message_id":1,"status":"failed","attempts":3,"updated_at":50,"error":"invalid memory extraction",)"
            R"("message":"said"}])");
  // Message 2 has no job, so there is nothing to retry. A successful retry takes the job off the
  // list of failures, which is why the same call replies false the second time.
  EXPECT_EQ(ok("memory_retry_learning_job", {{"messageId", 2}}), "false");
  EXPECT_EQ(ok("memory_retry_learning_job", {{"messageId", 1}}), "true");
  EXPECT_EQ(ok("memory_learning_failures"), "[]");
  EXPECT_EQ(ok("memory_retry_learning_job", {{"messageId", 1}}), "false");
  EXPECT_FALSE(call("memory_retry_learning_job", {{"messageId", "1"}}).ok);
}

TEST_F(MemoryCommandsTest, KnowledgeIsListedAsEntriesAndForgottenByItsExactTopic) {
  EXPECT_EQ(ok("memory_list_knowledge"), "[]");
  // With id 1 the fact's time is 201 and its message's 101. The expected text has the first as the
  // entry's `updated_at` and the second in its evidence.
  learned(1, 1, "drink.favorite", 0.8, R"(["tea"])");
  EXPECT_EQ(ok("memory_list_knowledge"),
            R"([{"id":1,"topic_key":"drink.favorite","kind":"fact","scope":"topic","statement":"about )"
            R"(drink.favorite","confidence":0.8,"proof_count":1,"conversation_count":1,"updated_at":201,)"
            R"("entities":["tea"],"evidence":[{"message_id":1,"conversation_id":1,"quote":"quote 1",)"
            R"("created_at":101}]}])");
  // A second fact under the same topic, from another conversation, so that forgetting the topic
  // has to remove two rows.
  learned(2, 2, "drink.favorite");

  // The topic is not trimmed, unlike a preference's key when it is set: with the spaces it matches
  // nothing, and 0 is a normal reply.
  EXPECT_EQ(ok("memory_forget_knowledge", {{"topicKey", " drink.favorite "}}), "0");
  EXPECT_EQ(count("memory_facts"), 2);
  for (const json& args : {json::object(), json{{"topicKey", 5}}}) {
    const Answer answer = call("memory_forget_knowledge", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.json.starts_with("\"invalid args `topicKey` for command `memory_forget_knowledge`: "))
        << answer.json;
  }
  EXPECT_EQ(count("memory_facts"), 2);
  EXPECT_EQ(ok("memory_forget_knowledge", {{"topicKey", "drink.favorite"}}), "2");
  EXPECT_EQ(ok("memory_forget_knowledge", {{"topicKey", "drink.favorite"}}), "0");
  EXPECT_EQ(ok("memory_list_knowledge"), "[]");
}

TEST_F(MemoryCommandsTest, TheKnowledgeListStopsAtTheFiftyNewest) {
  // Facts are created at 201 to 260 in the order of their ids. The fifty newest are thus 60 down
  // to 11, and t10 is the first left out.
  for (int id = 1; id <= 60; ++id) learned(id, id, fmt::format("topic.t{}", id));
  const json listed = value("memory_list_knowledge");
  ASSERT_EQ(listed.size(), 50u);
  EXPECT_EQ(listed.front().at("topic_key"), "topic.t60");
  EXPECT_EQ(listed.back().at("topic_key"), "topic.t11");
}

TEST_F(MemoryCommandsTest, TheGraphTakesItsDefaultsAndRefusesUnknownSourcesAndArguments) {
  // Stops before the value of `focus_found`, the one member in which the two empty graphs below
  // differ: true when no focus was asked for, false when the focus names no node.
  constexpr std::string_view kEmpty =
      R"({"nodes":[],"edges":[],"total_nodes":0,"total_edges":0,"truncated":false,"focus_found":)";
  EXPECT_EQ(ok("knowledge_graph", {{"source", "memory"}}), std::string(kEmpty) + "true}");
  EXPECT_EQ(call("knowledge_graph", {{"source", "Memory"}}), error("invalid input: unknown graph source"));

  learned(1, 1, "drink.favorite", 0.8, R"(["tea"])");
  // An empty focus names no node of either source; a null one is no focus.
  for (const char* source : {"memory", "documents"}) {
    // The memory source has a fact by now, so the empty graph and its totals of 0 come from the
    // focus, not from an empty store.
    EXPECT_EQ(ok("knowledge_graph", {{"source", source}, {"focusId", ""}}), std::string(kEmpty) + "false}")
        << source;
  }
  // Null for each optional argument is accepted like leaving it out, so the full graph comes back.
  const json graph = value("knowledge_graph", {{"source", "memory"}, {"query", nullptr}, {"focusId", nullptr},
                                               {"limit", nullptr}});
  EXPECT_EQ(graph.at("total_nodes"), 3);  // the fact, its entity, its conversation
  EXPECT_EQ(graph.at("focus_found"), true);
  ASSERT_EQ(graph.at("nodes").size(), 3u);
  // Nodes come in the byte order of their ids, so the fact is last.
  const json& fact = graph.at("nodes")[2];
  EXPECT_EQ(fact.at("id"), "memory:1");
  // The stored 0.8 passes through single precision on its way here: the nearest float widened to
  // double prints as 0.800000011920929. The knowledge list writes the same confidence as 0.8.
  EXPECT_EQ(fact.at("properties").at("confidence").dump(), "0.800000011920929");

  const json focused = value("knowledge_graph", {{"source", "memory"}, {"focusId", "memory:1"}, {"query", "tea"}});
  EXPECT_EQ(focused.at("focus_found"), true);

  // The bad argument differs from case to case (a missing source, two wrong limits, a numeric
  // query), so the shared prefix ends before the argument's name.
  for (const json& args : {json::object(), json{{"source", "memory"}, {"limit", -1}},
                           json{{"source", "memory"}, {"limit", 2.5}}, json{{"source", "memory"}, {"query", 1}}}) {
    const Answer answer = call("knowledge_graph", args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_TRUE(answer.json.starts_with("\"invalid args `")) << answer.json;
  }
}

}  // namespace
}  // namespace tarvo::desktop
