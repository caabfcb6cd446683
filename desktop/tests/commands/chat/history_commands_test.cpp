// The history commands as the windows call them: through the dispatcher, on
// the interface readers, over a store the test fills itself.

#include "desktop/commands/chat/history_commands.hpp"

#include "desktop/store/reader_pool.hpp"
#include "desktop/tests/commands/store_command_rig.hpp"
#include "memory/conversations/conversations.hpp"
#include "store/workspace_repo.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::desktop {
namespace {

using desktop::testing::Answer;
using desktop::testing::StoreCommandRig;
using desktop::testing::json_string;

// The text becomes a JSON string, the form in which a refused command answers.
Answer error(std::string_view text) { return Answer{false, json_string(text)}; }

// at() throws when an item has no id, so a malformed item fails the test instead of yielding a
// made-up number.
std::vector<std::int64_t> ids_of(const nlohmann::json& items) {
  std::vector<std::int64_t> ids;
  for (const auto& item : items) ids.push_back(item.at("id").get<std::int64_t>());
  return ids;
}

TEST(HistoryCommands, ConversationPagesFollowRecencyAcrossEqualTimesWithoutLosingOne) {
  StoreCommandRig rig;
  // 45 conversations in five activity times, so that each time is shared by
  // nine and the page boundary falls among equals.
  rig.write(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 45) "
      "INSERT INTO conversations(id, title, model, created_at, updated_at) "
      "SELECT i, 'talk ' || i, CASE WHEN i % 2 = 0 THEN 'gpt-test' END, 100 + i, 1000 + i % 5 FROM n;");
  std::vector<std::pair<std::int64_t, std::int64_t>> order;  // (updated_at, id), newest first
  // Repeats the SQL's 1000 + i % 5, so the expected order is worked out without asking the store.
  for (std::int64_t id = 1; id <= 45; ++id) order.emplace_back(1000 + id % 5, id);
  // Sorting through reverse iterators gives descending pairs: newest time first and, among equal
  // times, the highest id first.
  std::sort(order.rbegin(), order.rend());
  std::vector<std::int64_t> expected;
  for (const auto& [updated_at, id] : order) expected.push_back(id);

  const nlohmann::json first = rig.value("chat_list_conversations_page", {{"limit", 40}});
  // 45 rows with a limit of 40 leave five for the second page.
  ASSERT_EQ(first.at("items").size(), 40u);
  // Times 1004 to 1001 fill positions 0 to 35. Time 1000 follows with ids 45, 40, 35 and 30, so
  // the first page ends at id 30 and the second must start at 25.
  EXPECT_EQ(ids_of(first.at("items")), std::vector<std::int64_t>(expected.begin(), expected.begin() + 40));
  const auto& last = first.at("items").back();
  // The cursor is the last item shown, time and id together. The time alone could not say where
  // among the nine equal rows to go on.
  EXPECT_EQ(first.at("next_cursor"),
            (nlohmann::json{{"updated_at", last.at("updated_at")}, {"id", last.at("id")}}));
  // The 40th and 41st share their time: the boundary splits equals.
  ASSERT_EQ(order[39].first, order[40].first);

  const Answer second =
      rig.call("chat_list_conversations_page", {{"limit", 40}, {"cursor", first.at("next_cursor")}});
  // The reply is kept as text because parsing it into nlohmann::json would sort the members and
  // hide their order.
  ASSERT_TRUE(second.ok) << second.json;
  // Written member by member in the window's order; a missing model is null.
  std::string items;
  // Starts at index 40, the first row that the first page did not show.
  for (auto it = expected.begin() + 40; it != expected.end(); ++it) {
    const std::int64_t id = *it;
    if (!items.empty()) items += ',';
    // Odd ids were inserted without a model, so for id 25 the member reads "model":null instead of
    // being left out.
    items += "{\"id\":" + std::to_string(id) + ",\"title\":\"talk " + std::to_string(id) +
             "\",\"model\":" + (id % 2 == 0 ? "\"gpt-test\"" : "null") +
             ",\"created_at\":" + std::to_string(100 + id) + ",\"updated_at\":" + std::to_string(1000 + id % 5) +
             "}";
  }
  // A null next_cursor marks the end of the list.
  EXPECT_EQ(second.json, "{\"items\":[" + items + "],\"next_cursor\":null}");

  // The whole list in one call agrees with the pages.
  EXPECT_EQ(ids_of(rig.value("chat_list_conversations")), expected);
}

TEST(HistoryCommands, CountsAreBoundedAsEachCommandPromises) {
  StoreCommandRig rig;
  // 520 conversations; the first holds 120 user messages that all match
  // "budget".
  rig.write(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 520) "
      "INSERT INTO conversations(id, title, created_at, updated_at) SELECT i, 'c' || i, i, i FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
      "INSERT INTO messages(conversation_id, role, content, created_at) "
      "SELECT 1, 'user', 'budget line ' || i, i FROM n;");
  // This is 18446744073709551615, which no signed 64-bit integer can hold; a plain cast would turn
  // it into -1 and, after clamping, into the smallest page.
  const nlohmann::json most = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string command;
    nlohmann::json args;
    std::size_t count;
  };
  // A missing or null limit takes the command's default, 0 is raised to 1, and a large one is cut
  // to the command's maximum. That maximum differs: 500 for the plain list, 100 for pages and
  // searches. The 520 conversations and 120 messages exceed every maximum, so the counts come from
  // the limits and not from a lack of rows.
  const Case cases[] = {
      {"chat_list_conversations", nlohmann::json::object(), 50},
      {"chat_list_conversations", {{"limit", 0}}, 1},
      {"chat_list_conversations", {{"limit", 1000}}, 500},
      {"chat_list_conversations", {{"limit", most}}, 500},
      {"chat_list_conversations_page", nlohmann::json::object(), 40},
      {"chat_list_conversations_page", {{"limit", nullptr}}, 40},
      {"chat_list_conversations_page", {{"limit", 0}}, 1},
      {"chat_list_conversations_page", {{"limit", 500}}, 100},
      // Past the store's integer: still the largest page, not the smallest.
      {"chat_list_conversations_page", {{"limit", most}}, 100},
      {"spotlight_history_page", {{"query", " "}}, 20},
      {"chat_get_messages_page", {{"conversationId", 1}}, 40},
      {"chat_get_messages_page", {{"conversationId", 1}, {"limit", 0}}, 1},
      {"chat_get_messages_page", {{"conversationId", 1}, {"limit", most}}, 100},
      {"chat_search_messages", {{"query", "budget"}}, 20},
      {"chat_search_messages", {{"query", "budget"}, {"limit", 0}}, 1},
      {"chat_search_messages", {{"query", "budget"}, {"limit", 1000}}, 100},
      {"chat_search_messages", {{"query", "budget"}, {"limit", most}}, 100},
  };
  for (const Case& c : cases) {
    const nlohmann::json reply = rig.value(c.command, c.args);
    // The plain list and the search answer a bare array, the page commands an object with `items`.
    // Both branches are existing values, so the reference binds without a copy.
    const nlohmann::json& items = reply.is_array() ? reply : reply["items"];
    EXPECT_EQ(items.size(), c.count) << c.command << " " << c.args.dump();
  }
}

TEST(HistoryCommands, MessagesComeBackAsStoredWithTheirRoleAsText) {
  StoreCommandRig rig;
  // The rows cover four roles and fill each JSON column once. The message of conversation 2 must
  // stay out of all replies about conversation 1.
  rig.write(
      "INSERT INTO conversations(id, title, created_at, updated_at) VALUES (1, 'Trip', 1, 1), (2, 'Other', 1, 1);"
      "INSERT INTO messages(id, conversation_id, role, content, tool_calls, citations, attachments, created_at) "
      "VALUES (1, 1, 'user', 'What is our 2025 budget?', NULL, NULL, '[{\"id\":\"a\"}]', 1700000001),"
      " (2, 1, 'tool', '42', '[{\"name\":\"read_file\"}]', NULL, NULL, 1700000002),"
      " (3, 1, 'assistant', 'The 2025 budget is 42,000.', NULL, '[1, 2]', NULL, 1700000003),"
      " (4, 2, 'system', 'elsewhere', NULL, NULL, NULL, 1700000004);");
  // The JSON columns are expected as strings with escaped quotes: the command hands over the
  // stored text and does not parse it into nested JSON.
  const std::string user =
      R"({"id":1,"conversation_id":1,"role":"user","content":"What is our 2025 budget?","tool_calls":null,)"
      R"("citations":null,"attachments":"[{\"id\":\"a\"}]","created_at":1700000001})";
  const std::string tool =
      R"({"id":2,"conversation_id":1,"role":"tool","content":"42","tool_calls":"[{\"name\":\"read_file\"}]",)"
      R"("citations":null,"attachments":null,"created_at":1700000002})";
  const std::string answer =
      R"({"id":3,"conversation_id":1,"role":"assistant","content":"The 2025 budget is 42,000.","tool_calls":null,)"
      R"("citations":"[1, 2]","attachments":null,"created_at":1700000003})";

  struct Case {
    std::string command;
    nlohmann::json args;
    Answer reply;
  };
  // `next_before` is the id of the oldest message on the page, and `before` excludes that id. With
  // a limit of 1 the first page holds message 3 and gives 3; asking before 3 skips tool message 2,
  // returns message 1 and ends with null.
  const Case cases[] = {
      // Every role, the JSON columns as the stored text.
      {"chat_get_messages", {{"conversationId", 1}}, {true, "[" + user + "," + tool + "," + answer + "]"}},
      {"chat_get_messages", {{"conversationId", 99}}, {true, "[]"}},
      // Pages hold only the user's and the assistant's messages.
      {"chat_get_messages_page",
       {{"conversationId", 1}},
       {true, "{\"items\":[" + user + "," + answer + "],\"next_before\":null}"}},
      {"chat_get_messages_page",
       {{"conversationId", 1}, {"limit", 1}},
       {true, "{\"items\":[" + answer + "],\"next_before\":3}"}},
      {"chat_get_messages_page",
       {{"conversationId", 1}, {"limit", 1}, {"before", 3}},
       {true, "{\"items\":[" + user + "],\"next_before\":null}"}},
      // No term, no search.
      {"chat_search_messages", {{"query", "?! ..."}}, {true, "[]"}},
  };
  for (const Case& c : cases) {
    // Both the success flag and the exact text are compared, so member order matters here too.
    const Answer reply = rig.call(c.command, c.args);
    EXPECT_EQ(reply, c.reply) << c.command << " " << c.args.dump();
  }

  // A hit is the message alone, without its conversation's title; both texts
  // hold the term, in the order of the index's rank.
  const nlohmann::json hits = rig.value("chat_search_messages", {{"query", "budget?"}});
  // The rank between the two hits is not fixed by this test, so both sides are sorted before
  // comparing.
  std::vector<std::string> found;
  for (const auto& hit : hits) found.push_back(hit.dump());
  std::sort(found.begin(), found.end());
  // Parsing and dumping the expected texts puts their members in the same sorted order that the
  // parsed hits have.
  std::vector<std::string> expected = {nlohmann::json::parse(user).dump(), nlohmann::json::parse(answer).dump()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

TEST(HistoryCommands, SpotlightFindsTitlesAndUserTextsWithTheNewestQuestionAsPreview) {
  StoreCommandRig rig;
  // Conversation 1 matches "budget" by its title, 2 by a user text in capitals, and 3 only by an
  // assistant's text, which must not count.
  rig.write(
      "INSERT INTO conversations(id, title, created_at, updated_at) VALUES"
      " (1, 'Budget review', 1, 30), (2, 'Holidays', 1, 20), (3, 'Cooking', 1, 10);"
      "INSERT INTO messages(conversation_id, role, content, created_at) VALUES"
      " (1, 'user', 'first question', 1), (1, 'user', 'newest question', 2), (1, 'assistant', 'reply', 3),"
      " (2, 'user', 'what does the BUDGET allow?', 1),"
      " (3, 'assistant', 'a budget recipe', 1);");
  // The preview is the latest user message, time 2, although the assistant's reply at time 3 is
  // newer.
  const std::string first =
      R"({"id":1,"title":"Budget review","model":null,"created_at":1,"updated_at":30,"preview":"newest question"})";
  const std::string second =
      R"({"id":2,"title":"Holidays","model":null,"created_at":1,"updated_at":20,)"
      R"("preview":"what does the BUDGET allow?"})";
  // A conversation without a user message has an empty preview, not null, and is still listed when
  // the query is empty.
  const std::string third = R"({"id":3,"title":"Cooking","model":null,"created_at":1,"updated_at":10,"preview":""})";
  struct Case {
    nlohmann::json args;
    std::string reply;
  };
  // The query is trimmed before matching, and an empty one lists everything. The cursor (20, 2)
  // names conversation 2, so only the older conversation 3 remains.
  const Case cases[] = {
      // An answer alone does not make a conversation match.
      {{{"query", "  budget "}}, "{\"items\":[" + first + "," + second + "],\"next_cursor\":null}"},
      {{{"query", ""}}, "{\"items\":[" + first + "," + second + "," + third + "],\"next_cursor\":null}"},
      {{{"query", ""}, {"cursor", {{"updated_at", 20}, {"id", 2}}}},
       "{\"items\":[" + third + "],\"next_cursor\":null}"},
  };
  for (const Case& c : cases) {
    // The parentheses around Answer{...} are needed: the preprocessor would otherwise split the
    // macro's arguments at the comma inside the braces.
    EXPECT_EQ(rig.call("spotlight_history_page", c.args), (Answer{true, c.reply})) << c.args.dump();
  }
}

TEST(HistoryCommands, WorkspaceOfAConversation) {
  StoreCommandRig rig;
  std::int64_t workspace_id = 0;
  // The workspace id is given out by the store, so it is carried out of the lambda and built into
  // the expected reply.
  rig.with_writer([&](store::Store& store) {
    auto workspace = store::repo_create_workspace(store, "W");
    ASSERT_TRUE(workspace) << workspace.error().message();
    workspace_id = workspace->id;
    ASSERT_TRUE(store.connection.execute_batch(
        "INSERT INTO conversations(id, title, created_at, updated_at) VALUES (1, 'a', 1, 1), (2, 'b', 1, 1);"));
    // Only conversation 1 is bound; conversation 2 stays without a workspace to show the reply
    // with two nulls.
    ASSERT_TRUE(memory::bind_conversation_to_workspace(store.connection, 1, workspace_id));
  });
  struct Case {
    std::int64_t conversation;
    Answer reply;
  };
  const Case cases[] = {
      {1, {true, "{\"workspace_id\":" + std::to_string(workspace_id) + ",\"workspace_name\":\"W\"}"}},
      {2, {true, R"({"workspace_id":null,"workspace_name":null})"}},
      // A conversation that does not exist is an error, not two nulls.
      {3, error("storage error: Query returned no rows")},
  };
  // The conversation id is printed on failure to tell the three cases apart.
  for (const Case& c : cases) {
    EXPECT_EQ(rig.call("chat_get_workspace", {{"conversationId", c.conversation}}), c.reply) << c.conversation;
  }
}

TEST(HistoryCommands, APoisonedReaderFailsOnlyTheCommandsThatGetIt) {
  StoreCommandRig rig;
  try {
    // The lock is taken from the same pool that serves the commands, so the damage done here is
    // met by later calls.
    auto guard = rig.state().ui_readers->ui_reader().lock();
    ASSERT_TRUE(guard);
    // Thrown while the guard is alive: unwinding destroys the guard during an exception, and that
    // is what poisons the lock.
    throw std::runtime_error("a reader body failed while holding its connection");
  } catch (const std::runtime_error&) {
  }
  // Twice round the four readers: the poisoned one is met twice and stays
  // so, the others keep answering.
  std::size_t poisoned = 0;
  // Two whole rounds reach each reader twice wherever the rotation stands, so the count does not
  // depend on which reader was broken above.
  for (std::size_t i = 0; i < 2 * kUiReaderCount; ++i) {
    const Answer reply = rig.call("chat_list_conversations");
    // Replies are sorted by their text: the poisoned reader gives this message, and anything else
    // must be a normal empty list.
    if (reply == error("poisoned lock: another task failed inside")) {
      ++poisoned;
    } else {
      EXPECT_EQ(reply, (Answer{true, "[]"}));
    }
  }
  // Exactly two means that the poisoned reader was neither repaired after its first failure nor
  // dropped from the rotation, and that it did not affect the others.
  EXPECT_EQ(poisoned, 2u);
}

}  // namespace
}  // namespace tarvo::desktop
