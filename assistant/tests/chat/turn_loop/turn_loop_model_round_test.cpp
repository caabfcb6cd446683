/*
 * Scripts HTTP answers for a test backend, runs single model rounds against them and checks the
 * success or error returned, the events announced, the timing stages and the state left behind.
 * SetUp stores a user message, takes the turn inputs and prepares the context, all before the
 * first round. The round() helper then wraps scripted events as an event stream, queues it and
 * calls run_model_round on the shared state. What the round gathered is read back from response_
 * and state_, and what it announced through events_of and timing_.
 */
#include "assistant/chat/turn_loop/model_round.hpp"

#include "assistant/chat/turn_loop/context_preparation.hpp"
#include "assistant/stream/event_stream_reader.hpp"
#include "assistant/tests/chat/turn_loop/turn_loop_fixture.hpp"

#include <gtest/gtest.h>

namespace tarvo::assistant {
namespace {

using memory::MessageRole;
using nlohmann::json;
using testing::completed;
using testing::item_done;
using testing::message_item;
using testing::text_delta;

// The members are optional because they can be built only after the base SetUp has run. state_ is
// made from *inputs_, so inputs_ is declared first and destroyed after it.
class TurnLoopModelRoundTest : public testing::TurnLoopTest {
 protected:
  void SetUp() override {
    TurnLoopTest::SetUp();
    add_message(MessageRole::kUser, "Explain how a cache works");
    inputs_.emplace(inputs());
    state_.emplace(*inputs_);
    bool replaced = false;
    auto prepared = prepare_turn_context(*state_, replaced);
    ASSERT_TRUE(prepared) << prepared.error().detail();
  }

  // Extra answer fields such as headers come from the caller, while the content type and the
  // chunks are overwritten here. The answer has to be queued before run_model_round, since the
  // request is made inside that call.
  tl::expected<RoundEnd, ChatError> round(const std::vector<json>& events,
                                          tarvo::testing::Answer answer = tarvo::testing::Answer{}) {
    answer.content_type = "text/event-stream";
    answer.chunks = testing::sse_chunks(events);
    backend().queue_answer("POST", "/responses", std::move(answer));
    return run_model_round(*state_, response_);
  }

  std::vector<std::string> deltas() {
    std::vector<std::string> out;
    for (auto& event : events_of("text_delta")) out.push_back(event["delta"]);
    return out;
  }

  std::optional<TurnInputs> inputs_;
  std::optional<TurnLoopState> state_;
  std::optional<ResponseStreamState> response_;
};

TEST_F(TurnLoopModelRoundTest, TheRequestIdIsKeptOnlyWhenItIsPrintableText) {
  struct Case {
    std::string header;
    std::string expected;
  };
  // An id is taken whole or dropped whole: a tab passes, but the two bytes of a non-ASCII letter
  // or the control byte 0x7F turn the entire value into an empty string instead of being cut out.
  const Case cases[] = {
      {"req_7f3a-1", "req_7f3a-1"},
      {"req\t7", "req\t7"},
      {"r\xC3\xA9q", ""},
      {"r\x7Fq", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    tarvo::testing::Answer answer;
    answer.headers = {{"x-request-id", c.header}};
    auto ended = round(testing::scripted_answer("Hi"), std::move(answer));
    ASSERT_TRUE(ended) << ended.error().detail();
    EXPECT_EQ(response_->request_id, c.expected);
    // The stage events of the earlier cases are still in the list, so the last one belongs to the
    // current case.
    const auto stage = timing_->stage_events("model.request");
    ASSERT_FALSE(stage.empty());
    EXPECT_EQ(stage.back()["data"]["metadata"]["request_id"], c.expected);
  }
}

TEST_F(TurnLoopModelRoundTest, ARefusalReplacesTheAnswerShownSoFar) {
  // The envelope stops after one complete block, so some answer text has already been shown when
  // the refusal arrives.
  const std::string part = R"({"answer":[{"content":"A cache keeps","references":[],"break_after":"none"},)";
  const json refusal_message = {{"type", "message"},
                                {"id", "msg_1"},
                                {"content", {{{"type", "refusal"}, {"refusal", "I can't help with that."}}}}};
  auto ended = round({text_delta(part),
                      {{"type", "response.refusal.delta"}, {"delta", "I can't help"}},
                      {{"type", "response.refusal.delta"}, {"delta", " with that."}},
                      completed(json::array({refusal_message}))});
  ASSERT_TRUE(ended) << ended.error().detail();
  const auto shown = deltas();
  // At least one delta comes from the unfinished answer and two from the refusal. Only the last
  // two are pinned, since the way the answer text is split doesn't matter here.
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown[shown.size() - 2], "I can't help");
  EXPECT_EQ(shown.back(), " with that.");
  // What the answer renders from is the refusal alone.
  EXPECT_EQ(response_->presentation.raw, "I can't help with that.");
}

// A function call item without an id gets no pending event, and the argument delta for fc_0
// matches no announced call, so it is dropped too. The reasoning item has an id but is no function
// call, so it stays silent as well.
TEST_F(TurnLoopModelRoundTest, OnlyCallsWithAnIdAreAnnounced) {
  auto ended = round({
      {{"type", "response.output_item.added"}, {"item", {{"type", "function_call"}, {"name", "read_file"}}}},
      {{"type", "response.function_call_arguments.delta"}, {"item_id", "fc_0"}, {"delta", "{}"}},
      {{"type", "response.output_item.added"},
       {"item", {{"type", "function_call"}, {"id", "fc_1"}, {"name", "list_dir"}}}},
      {{"type", "response.function_call_arguments.delta"}, {"item_id", "fc_1"}, {"delta", R"({"path")"}},
      {{"type", "response.function_call_arguments.delta"}, {"item_id", "fc_1"}, {"delta", R"(:"/tmp"})"}},
      {{"type", "response.output_item.added"}, {"item", {{"type", "reasoning"}, {"id", "rs_1"}}}},
      completed(json::array()),
  });
  ASSERT_TRUE(ended) << ended.error().detail();
  EXPECT_EQ(events_of("tool_call_pending"), std::vector<json>({{{"kind", "tool_call_pending"}, {"name", "list_dir"}}}));
  const auto arguments = events_of("tool_call_args_delta");
  ASSERT_EQ(arguments.size(), 2u);
  EXPECT_EQ(arguments[0]["name"], "list_dir");
  // total_bytes is a running sum, not the size of the delta: the first piece has 7 bytes and the
  // second 8, which makes 15.
  EXPECT_EQ(arguments[0]["total_bytes"], 7);
  EXPECT_EQ(arguments[1]["delta"], R"(:"/tmp"})");
  EXPECT_EQ(arguments[1]["total_bytes"], 15);
}

TEST_F(TurnLoopModelRoundTest, ArgumentsThatAreNotJsonAreAnnouncedAsAnEmptyObject) {
  const json call = {{"type", "function_call"}, {"id", "fc_1"},        {"call_id", "call_1"},
                     {"name", "read_file"},     {"arguments", "{not json"}, {"status", "completed"}};
  // The same call arrives twice, as a finished item and in the completed response, yet it is
  // announced once and collected once.
  auto ended = round({item_done(call), completed(json::array({call}))});
  ASSERT_TRUE(ended) << ended.error().detail();
  const auto started = events_of("tool_call_start");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["name"], "read_file");
  // Only the event gets the empty object. The collected call keeps the unparsable text as the
  // model sent it.
  EXPECT_EQ(started[0]["arguments"], json::object());
  ASSERT_EQ(response_->function_calls.size(), 1u);
  EXPECT_EQ(response_->function_calls[0], call);
}

TEST_F(TurnLoopModelRoundTest, CitationsSeenAgainInTheCompletedResponseAreNotRepeated) {
  const json a = {{"type", "url_citation"}, {"url", "https://a.example/"}, {"title", "A"}};
  const json b = {{"type", "url_citation"}, {"url", "https://b.example/"}, {"title", "B"}};
  const std::string envelope = testing::answer_envelope("Cached.");
  const json first = message_item(envelope, json::array({a}), "msg_1");
  const json second = message_item("", json::array({a}), "msg_2");
  const json second_complete = message_item("", json::array({a, b}), "msg_2");
  // msg_2 finishes with citation a only but is completed with a and b. Finished items add
  // citations without looking for duplicates, which gives a, a; the completed response is then
  // compared with that list and adds just b.
  auto ended = round({text_delta(envelope), item_done(first), item_done(second),
                      completed(json::array({first, second_complete}))});
  ASSERT_TRUE(ended) << ended.error().detail();
  // As they come from the finished items, then only what is new.
  EXPECT_EQ(state_->request.citations, std::vector<json>({a, a, b}));
  // The completed version of msg_2 wins over the one from its finished item.
  EXPECT_EQ(response_->response_output, std::vector<json>({first, second_complete}));
}

TEST_F(TurnLoopModelRoundTest, AFailedStatusEndsTheTurnWithWhatTheBodySays) {
  const std::string long_body(1000, 'x');
  struct Case {
    int status;
    std::string body;
    std::string detail;
  };
  // A long body is cut to 800 characters. A JSON error object turns the 403 into an Api error with
  // its code and message, but previous_response_not_found on a 409 stays an Http error with the
  // raw body.
  const Case cases[] = {
      {409, "conflict", "http 409: conflict"},
      {409, R"({"error":{"code":"previous_response_not_found","message":"gone"}})",
       R"(http 409: {"error":{"code":"previous_response_not_found","message":"gone"}})"},
      {404, long_body, "http 404: " + std::string(800, 'x')},
      {403, R"({"error":{"code":"forbidden_model","message":"Not for you"}})", "api forbidden_model: Not for you"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Queued directly rather than through round(), which would set an event stream content type
    // and replace the chunks.
    backend().queue_answer("POST", "/responses", {.status = c.status, .body = c.body});
    auto ended = run_model_round(*state_, response_);
    ASSERT_FALSE(ended);
    if (const auto* http = ended.error().get_if<ChatError::Http>()) {
      EXPECT_EQ("http " + std::to_string(http->status) + ": " + http->body, c.detail);
    } else if (const auto* api = ended.error().get_if<ChatError::Api>()) {
      EXPECT_EQ("api " + api->code + ": " + api->message, c.detail);
    } else {
      ADD_FAILURE() << ended.error().detail();
    }
  }
}

TEST_F(TurnLoopModelRoundTest, AStreamThatEndsBeforeCompletionFailsTheTurn) {
  auto ended = round({text_delta(R"({"answer":[)")});
  ASSERT_FALSE(ended);
  const auto* bad = ended.error().get_if<ChatError::BadJson>();
  ASSERT_NE(bad, nullptr) << ended.error().detail();
  EXPECT_EQ(bad->message, "response stream ended before response.completed; outcome incomplete");
}

TEST_F(TurnLoopModelRoundTest, AnOutputLimitStopWithoutADeckEndsTheTurn) {
  const json incomplete = {{"type", "response.incomplete"},
                           {"response",
                            {{"id", "resp_1"},
                             {"status", "incomplete"},
                             {"max_output_tokens", 64},
                             {"incomplete_details", {{"reason", "max_output_tokens"}}},
                             {"error", {{"code", "max_output_tokens"}, {"message", "Output limit reached"}}}}}};
  auto ended = round({text_delta(R"({"answer":[)"), incomplete});
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().is<ChatError::Api>()) << ended.error().detail();
  // The limit is read from the incomplete response even though the round fails, so it can still be
  // looked up afterwards.
  EXPECT_EQ(response_->max_output_tokens, 64u);
  const auto stage = timing_->stage_events("model.request");
  ASSERT_EQ(stage.size(), 2u);
  EXPECT_EQ(stage[1]["data"]["outcome"], "interrupted");
}

TEST_F(TurnLoopModelRoundTest, ARepairRoundMayNotCallTools) {
  // Set on the prepared state just before the round. It has two effects: the request forbids tools
  // through tool_choice, and a call that arrives all the same fails the round.
  state_->answer.repair_round = true;
  const json call = {{"type", "function_call"}, {"id", "fc_1"}, {"call_id", "call_1"},
                     {"name", "list_dir"},      {"arguments", "{}"}};
  auto ended = round({item_done(call), completed(json::array({call}))});
  ASSERT_FALSE(ended);
  const auto* bad = ended.error().get_if<ChatError::BadJson>();
  ASSERT_NE(bad, nullptr) << ended.error().detail();
  EXPECT_EQ(bad->message, "Answer format repair must not call tools");
  const auto bodies = request_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["tool_choice"], "none");
}

TEST_F(TurnLoopModelRoundTest, TheRequestCarriesTheAnswerFormatAndTheRoundIsTimed) {
  auto ended = round(testing::scripted_answer("A cache keeps recent data close."));
  ASSERT_TRUE(ended) << ended.error().detail();
  const auto bodies = request_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["text"]["format"]["type"], "json_schema");
  EXPECT_EQ(bodies[0]["text"]["format"]["name"], "tarvo_answer_v3");
  EXPECT_EQ(bodies[0]["stream"], true);
  EXPECT_EQ(state_->rounds.iteration, 1u);
  EXPECT_EQ(response_->answer_text, "A cache keeps recent data close.");
  EXPECT_EQ(deltas(), std::vector<std::string>({"A cache keeps recent data close."}));

  const auto stage = timing_->stage_events("model.request");
  ASSERT_EQ(stage.size(), 2u);
  // Compared as a whole object, so an added or missing metadata key fails the test.
  EXPECT_EQ(stage[0]["data"]["metadata"],
            json({{"chained", false}, {"input_items", state_->request.full_input.size()}, {"streaming", true},
                  {"tool_definitions", state_->request.offered_definitions.size()}}));
  EXPECT_EQ(stage[1]["data"]["outcome"], "ok");
  EXPECT_EQ(stage[1]["data"]["metadata"]["response_id"], "resp_1");
  // Counts the decoded answer, "A cache keeps recent data close.", which has 32 characters, and
  // not the JSON envelope around it.
  EXPECT_EQ(stage[1]["data"]["metadata"]["output_chars"], 32);
  EXPECT_EQ(stage[1]["data"]["metadata"]["tool_calls"], 0);
  EXPECT_EQ(timing_->mark("presentation.first_decoded_text"), json({{"held_for_document_gate", false}}));
  EXPECT_EQ(timing_->mark("model.request_configuration")["model"], "rvz-test");
}

}  // namespace
}  // namespace tarvo::assistant
