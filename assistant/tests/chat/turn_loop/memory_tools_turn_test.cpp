// A whole chat turn against the stand-in backend in which the scripted model
// calls the memory, workspace, plan and meaning-search tools one round after
// another: each next request carries the call's output, the stream carries
// the plan, and semantic_search answers from the index.

#include "assistant/chat/turn_loop/run_chat_turn.hpp"
#include "assistant/chat/workspace_sources.hpp"
#include "assistant/tests/model_stand_in.hpp"
#include "assistant/tests/scripted_rounds.hpp"
#include "documents/files/thread_scope.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "search/fts/body_text.hpp"
#include "store/migrate.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::event_answer;
using testing::function_call_output_text;
using testing::function_call_round;
using testing::sse_chunks;
using testing::structured_answer;
using testing::text_round;

// Seeds a store with one workspace, one indexed file and one user message, then runs a turn
// directly through run_chat_turn. The test queues the model's answers in the order they will be
// asked for, binds the conversation's workspace, runs the turn and collects its events. Afterwards
// it matches the recorded requests to the rounds by position and checks the tools' outputs against
// the seeded rows. The current workspace id outlives a single call, so both the test and TearDown
// reset it.
class MemoryToolsTurnTest : public testing::ModelStandInTest {
 protected:
  void SetUp() override {
    testing::ModelStandInTest::SetUp();
    fs::create_directories(temp_ / "data");
    auto opened = store::open_store_at(temp_ / "data" / "tarvo.db");
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(store::migrate_store(*opened));
    store_.emplace(std::move(*opened));
    // Taken after the move into store_, so the reference points at the connection the turn will
    // use.
    store::Connection& connection = store_->connection;
    // The rows depend on one another through their ids: the root names workspace 1 and the file
    // names root 1. The later checks on file_count and roots read these same rows.
    ASSERT_TRUE(connection.execute_batch(
        "INSERT INTO workspaces(id, name, created_at) VALUES (1, 'Project', 0);"
        "INSERT INTO roots(id, workspace_id, path, added_at) VALUES (1, 1, '/project', 0);"
        "INSERT INTO files(id, root_id, path, ext, indexed_at) VALUES (1, 1, '/project/budget.txt', 'txt', 0);"));
    // The leading 1 is the id of the files row above, which ties this text to /project/budget.txt.
    const std::vector<search::FileBody> budget = {{1, "The harbour budget for next year.", "/project/budget.txt"}};
    auto written = search::upsert_file_bodies(connection, budget);
    ASSERT_TRUE(written && written->empty());
    // The last argument is the id of the workspace inserted above.
    auto conversation = memory::create_conversation(connection, std::string("tarvo-response"), 1);
    ASSERT_TRUE(conversation) << conversation.error().message();
    conversation_id_ = *conversation;
    ASSERT_TRUE(memory::insert_chat_message(connection, conversation_id_, memory::MessageRole::kUser,
                                            "Remember that I like brief answers, then find the harbour budget.",
                                            std::nullopt, std::nullopt, std::nullopt));
  }
  // Clears the id here as well, because a fatal assertion can leave the test body before it
  // restores the id itself, and the next test in the process would then start with a workspace
  // set.
  void TearDown() override {
    documents::set_current_workspace_id(std::nullopt);
    testing::ModelStandInTest::TearDown();
  }

  std::optional<store::Store> store_;
  std::int64_t conversation_id_ = 0;
};

TEST_F(MemoryToolsTurnTest, EachToolsOutputReachesTheNextRequestAndThePlanReachesTheStream) {
  // Pairs a tool with its arguments so that one table drives both the queued answers and the
  // checks. The checks use fixed positions, such as outputs[6] and rounds[5], so inserting or
  // moving a round means renumbering them.
  struct Round {
    std::string tool;
    json arguments;
  };
  // Three of the tools are offered only once the model loads them.
  const std::vector<Round> rounds = {
      {"load_tools", {{"names", {"remember", "search_past_messages", "get_workspace_summary"}}}},
      {"remember", {{"key", "answer style"}, {"value", "brief"}}},
      {"recall_memory", {{"topic", "brief answers"}}},
      {"search_past_messages", {{"query", "harbour budget"}}},
      {"get_workspace_summary", json::object()},
      {"update_plan", {{"steps", {{{"step", "Find the budget"}, {"status", "in_progress"}}}}}},
      {"semantic_search", {{"query", "harbour budget"}}},
  };
  // Ids count from 1 while the table counts from 0: round 0 is resp_1, and its call is looked up
  // later as call_resp_1_1.
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    const std::string id = "resp_" + std::to_string(i + 1);
    backend().queue_answer("POST", "/responses",
                           event_answer(sse_chunks(function_call_round(id, {{rounds[i].tool, rounds[i].arguments}}))));
  }
  // semantic_search asks the query parser, whose answer is not a plan: it
  // goes on without one.
  backend().queue_answer("POST", "/responses", {.body = R"({"output":[]})"});
  // Must be queued after the parser's answer, since both go to the same route and the parser asks
  // first.
  backend().queue_answer("POST", "/responses",
                         event_answer(sse_chunks(text_round("resp_last", structured_answer("Found it.")))));

  // Returns the workspace id that was current before, which is put back once the turn is over.
  const auto previous = bind_conversation_workspace(store_->connection, conversation_id_, std::nullopt);
  ASSERT_TRUE(previous) << previous.error();
  const ChatCancellation turn;
  std::vector<json> events;
  const auto reply =
      run_chat_turn(*store_, conversation_id_, "tarvo-response", false, turn, [&](json event) { events.push_back(event); });
  // Restored ahead of the assertion on the reply, so a failed turn does not skip it.
  documents::set_current_workspace_id(*previous);
  ASSERT_TRUE(reply) << reply.error().detail();

  const auto requests = backend().requests("POST", "/responses");
  // Seven rounds, the query parser's request and the closing answer make exactly nine requests.
  ASSERT_EQ(requests.size(), rounds.size() + 2);
  std::vector<json> outputs;
  // Round i's output is normally in requests[i + 1], so round 0 is read from requests[1]. For the
  // last round, i = 6, requests[7] is the parser's and the output is in requests[8].
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    // The parser's request comes between the semantic_search round and the last one.
    const json body = json::parse(requests[i + 1 == rounds.size() ? i + 2 : i + 1].body);
    const std::string call_id = "call_resp_" + std::to_string(i + 1) + "_1";
    const auto output = function_call_output_text(body, call_id);
    // Stops before the optional is dereferenced, naming the tool whose output did not arrive.
    ASSERT_TRUE(output) << rounds[i].tool << ": " << body.dump();
    outputs.push_back(json::parse(*output));
  }
  // Compares the whole object, so an additional field in the result would fail here; the checks
  // below look at single fields.
  EXPECT_EQ(outputs[1], (json{{"key", "answer style"}, {"saved", true}}));
  EXPECT_TRUE(outputs[2].contains("episode_interpretation")) << outputs[2];
  // The one message SetUp stored contains both query words, hence one result.
  ASSERT_EQ(outputs[3]["results"].size(), 1u) << outputs[3];
  EXPECT_EQ(outputs[4]["file_count"], 1) << outputs[4];
  EXPECT_EQ(outputs[4]["roots"], json::array({"/project"}));
  EXPECT_EQ(outputs[5]["status"], "plan_updated");
  // The fixture seeds body text for the word index, and the search is expected to report that it
  // ranked by words.
  EXPECT_EQ(outputs[6]["mode"], "bm25") << outputs[6];
  ASSERT_EQ(outputs[6]["citations"].size(), 1u) << outputs[6];
  EXPECT_EQ(outputs[6]["citations"][0]["path"], "/project/budget.txt");

  const auto plan = std::find_if(events.begin(), events.end(),
                                 [](const json& event) { return event.value("kind", "") == "plan"; });
  // Guards the dereference below, as find_if returns end() when no plan event was streamed.
  ASSERT_NE(plan, events.end());
  // The streamed steps must equal the arguments of round 5, the update_plan call, unchanged.
  EXPECT_EQ((*plan)["steps"], rounds[5].arguments["steps"]);
}

}  // namespace
}  // namespace tarvo::assistant
