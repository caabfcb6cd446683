/*
 * Runs complete turns through chat_turn_loop against queued model streams and compares what came
 * out on each side: the events sent to the window, the stored assistant message and its items, the
 * timing stages, and the request bodies the model received. A test stores the user's question,
 * queues one script per expected model request in sending order, then calls run_turn(). Repairs
 * and tool calls need a second request, so those tests queue two scripts, with resp_1 and resp_2
 * as ids. Tests that loop over cases delete the messages in between, as the conversation stays the
 * same.
 */
#include "assistant/chat/turn_loop/chat_turn_loop.hpp"

#include "assistant/answer/ui_spec.hpp"
#include "assistant/chat/turn_loop/answer_finalisation.hpp"
#include "assistant/tests/chat/turn_loop/turn_loop_fixture.hpp"
#include "common/config_env.hpp"
#include "cua/client/approvals/computer_use_switch.hpp"
#include "memory/app_settings.hpp"

#include <gtest/gtest.h>

#include <future>

namespace tarvo::assistant {
namespace {

using memory::MessageRole;
using nlohmann::json;
using testing::completed;
using testing::item_done;
using testing::message_item;
using testing::scripted_answer;
using testing::text_delta;

// A visual with one checklist; valid unless its two items share an id.
json checklist_visual(bool valid) {
  // ui_spec_compile refuses the ids pack and pack, while pack and lock pass.
  return {{"title", "Trip"},
          {"summary", "Packing list."},
          {"blocks",
           {{{"type", "checklist"},
             {"title", "Before"},
             {"items", {{{"id", "pack"}, {"label", "Pack"}}, {{"id", valid ? "lock" : "pack"}, {"label", "Lock"}}}}}}}};
}

// A streamed answer whose envelope arrives in two pieces.
std::vector<json> split_answer(std::string_view text, std::string_view id = "resp_1") {
  const std::string envelope = testing::answer_envelope(text);
  // The cut falls inside the JSON text, so neither piece can be parsed alone. With an odd length
  // the extra character goes into the second piece.
  const std::size_t half = envelope.size() / 2;
  const json message = message_item(envelope);
  return {text_delta(envelope.substr(0, half)), text_delta(envelope.substr(half)), item_done(message),
          completed(json::array({message}), id)};
}

class TurnLoopFinalisationTest : public testing::TurnLoopTest {
 protected:
  // Calls inputs() itself, so settings, members and queued answers have to be in place before
  // this.
  tl::expected<std::string, ChatError> run_turn() {
    const TurnInputs in = inputs();
    return chat_turn_loop(in);
  }

  // The text pieces as the window got them, in sending order. Joined they need not equal the final
  // answer, since a repaired text arrives only with the done event.
  std::vector<std::string> deltas() {
    std::vector<std::string> out;
    for (auto& event : events_of("text_delta")) out.push_back(event["delta"]);
    return out;
  }

  // The tool_calls column holds a JSON array as text; a message without one gives an empty list.
  std::vector<json> stored_items(const memory::Message& message) {
    return message.tool_calls ? json::parse(*message.tool_calls).get<std::vector<json>>() : std::vector<json>{};
  }
};

// The stop is requested before the turn runs and has to be noticed ahead of the first stage, so
// there is no timing event, no window event and no model request, only the Cancelled error.
TEST_F(TurnLoopFinalisationTest, AStoppedTurnStartsNothing) {
  add_message(MessageRole::kUser, "Explain how a cache works");
  chat_cancellation_request(turn_);
  auto answer = run_turn();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is<ChatError::Cancelled>());
  EXPECT_TRUE(timing_->stage_events("context.prepare").empty());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(backend().count("POST", "/responses"), 0u);
}

TEST_F(TurnLoopFinalisationTest, AnAnsweredTurnIsStoredAndAnnounced) {
  add_message(MessageRole::kUser, "Explain how a cache works");
  const json search = {{"type", "web_search_call"},
                       {"id", "ws_1"},
                       {"status", "completed"},
                       {"action", {{"type", "search"}, {"query", "cache"}}}};
  // The completion that split_answer adds lists the message alone, so the search and the reasoning
  // text can reach the store only through these streamed events.
  std::vector<json> script = {
      {{"type", "response.reasoning_summary_text.delta"}, {"item_id", "rs_1"}, {"summary_index", 0}, {"delta", "Recall"}},
      {{"type", "response.web_search_call.in_progress"}, {"action", nullptr}},
      item_done(search),
  };
  for (json& event : split_answer("A cache keeps recent data close.")) script.push_back(std::move(event));
  queue_events(script);
  auto answer = run_turn();
  ASSERT_TRUE(answer) << answer.error().detail();
  EXPECT_EQ(*answer, "A cache keeps recent data close.");

  const auto messages = stored_messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].role, MessageRole::kAssistant);
  EXPECT_EQ(messages[1].content, *answer);
  // The message has no annotations and its envelope no references, so nothing is stored as
  // citations.
  EXPECT_FALSE(messages[1].citations);
  const auto items = stored_items(messages[1]);
  // The order is part of the check: the search, the reasoning summary, the format version, and the
  // turn's timing last.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0]["name"], "web_search");
  EXPECT_EQ(items[0]["status"], "completed");
  EXPECT_EQ(items[0]["succeeded"], true);
  EXPECT_EQ(items[0]["summary"], search["action"]);
  EXPECT_EQ(items[1]["type"], "reasoning_summary");
  EXPECT_EQ(items[1]["items"][0]["text"], "Recall");
  EXPECT_EQ(items[2], json({{"type", "response_format"}, {"version", 2}}));
  EXPECT_EQ(items[3]["type"], "turn_timing");
  EXPECT_EQ(items[3]["status"], "completed");

  const auto searches = events_of("web_search_event");
  // One event comes from the in_progress notice, whose action is still null, the other from the
  // finished item, which brings the action.
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[0]["phase"], "in_progress");
  EXPECT_EQ(searches[1]["phase"], "completed");
  EXPECT_EQ(searches[1]["action"], search["action"]);
  ASSERT_FALSE(events_of("reasoning").empty());
  EXPECT_EQ(events_of("reasoning")[0]["summary"]["text"], "Recall");

  const auto done = events_of("done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["full_text"], *answer);
  EXPECT_EQ(done[0]["status"], "completed");
  // The event carries the id of the stored row, so the answer has to be saved before done is sent.
  EXPECT_EQ(done[0]["message_id"], messages[1].id);
  EXPECT_EQ(done[0]["conversation_id"], conversation_id_);
  EXPECT_EQ(kinds().front(), "response_format");
  EXPECT_EQ(kinds().back(), "done");
  EXPECT_EQ(timing_->stage_events("answer.persist").back()["data"]["outcome"], "ok");
  EXPECT_EQ(timing_->stage_events("memory.post_answer_enrichment").back()["data"]["outcome"], "ok");
}

// Whatever a turn does with the document roots, chat_turn_loop must leave the thread with the ones
// it found, on success and on refusal alike.
TEST_F(TurnLoopFinalisationTest, TheThreadsExtraRootsComeBackHoweverTheTurnEnds) {
  struct Case {
    std::string name;
    std::string question;
    bool answered;
  };
  const Case cases[] = {
      {"answered", "Explain how a cache works", true},
      {"refused after the history was read", "Summarize my email from today", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store_->connection.execute("DELETE FROM messages"));
    add_message(MessageRole::kUser, c.question);
    // The refused question needs computer use, which is off here, so it ends before a model
    // request and an answer queued for it would be left over.
    if (c.answered) queue_events(scripted_answer("Done."));
    documents::set_turn_extra_roots({"/srv/earlier-turn"});
    auto answer = run_turn();
    EXPECT_EQ(answer.has_value(), c.answered);
    EXPECT_EQ(documents::turn_extra_roots(), std::vector<std::string>({"/srv/earlier-turn"}));
  }
}

// For this question the text is held for the document gate: pieces stream in, but the window gets
// one delta with the whole answer.
TEST_F(TurnLoopFinalisationTest, HeldTextReachesTheWindowOnceAtTheEnd) {
  add_message(MessageRole::kUser, "find the invoice I recently downloaded");
  queue_events(split_answer("I found no invoice in your recent downloads."));
  auto answer = run_turn();
  ASSERT_TRUE(answer) << answer.error().detail();
  EXPECT_EQ(deltas(), std::vector<std::string>({"I found no invoice in your recent downloads."}));
  const auto order = kinds();
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[order.size() - 2], "text_delta");
  EXPECT_EQ(timing_->mark("presentation.first_decoded_text"), json({{"held_for_document_gate", true}}));
}

// A plain Markdown link breaks the answer contract, so the turn asks the model once more and
// returns the second answer.
TEST_F(TurnLoopFinalisationTest, AnUntypedLinkIsRepairedWithoutShowingTheRepair) {
  add_message(MessageRole::kUser, "Where can I read about caches?");
  queue_events(scripted_answer("Read [the guide](https://example.com/guide).", nullptr, "resp_1"));
  queue_events(scripted_answer("Read the guide on example.com.", nullptr, "resp_2"));
  auto answer = run_turn();
  ASSERT_TRUE(answer) << answer.error().detail();
  EXPECT_EQ(*answer, "Read the guide on example.com.");
  // These words occur only in the second answer; finding them in a delta would mean the repair was
  // streamed to the window.
  for (const std::string& delta : deltas()) EXPECT_EQ(delta.find("on example.com"), std::string::npos) << delta;
  EXPECT_EQ(events_of("done").at(0)["full_text"], *answer);

  const auto bodies = request_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  // The repair round may not call tools, and since it continues from resp_1 its input holds just
  // the one developer instruction.
  EXPECT_EQ(bodies[1]["tool_choice"], "none");
  EXPECT_EQ(bodies[1]["previous_response_id"], "resp_1");
  ASSERT_EQ(bodies[1]["input"].size(), 1u);
  EXPECT_EQ(bodies[1]["input"][0]["role"], "developer");
  EXPECT_TRUE(bodies[1]["input"][0]["content"].get<std::string>().starts_with(
      "The final answer failed the structured answer contract: Answer links must use typed references"));
  EXPECT_EQ(timing_->mark("presentation.answer_repair"), json({{"reason", "untyped_link"}}));
}

// The repair depends on whether the first text has been shown already. If so, that text stays and
// the repair may add none; if it was held back, the whole answer is asked for again and the second
// text replaces the first.
TEST_F(TurnLoopFinalisationTest, AnInvalidVisualIsRepairedAsTheRouteRequires) {
  // The same broken visual is compiled here to get the error text that the repair request must
  // quote.
  const auto validation = ui_spec_compile(checklist_visual(false));
  ASSERT_FALSE(validation);
  struct Case {
    std::string name;
    std::string question;
    bool computer_use;
    std::string_view tail;
    bool text_only;
    std::string final_text;
  };
  const Case cases[] = {
      {"answer already shown", "Explain how a cache works", false, kVisualRepairShownTail, true,
       "Here is a checklist."},
      {"computer-use answer held back", "Summarize my email from today", true, kVisualRepairHeldTail, false,
       "Two new mails."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store_->connection.execute("DELETE FROM messages"));
    // request_bodies() would otherwise still return the two requests of the case before.
    backend().clear_requests();
    add_message(MessageRole::kUser, c.question);
    if (c.computer_use) common::ConfigEnv::instance().set(cua_client::kEnableComputerUseVariable, "1");
    queue_events(scripted_answer("Here is a checklist.", checklist_visual(false), "resp_1"));
    // With text_only set the repair brings no text and the result stays "Here is a checklist.";
    // otherwise "Two new mails." takes its place.
    queue_events(scripted_answer(c.text_only ? "" : "Two new mails.", nullptr, "resp_2"));
    auto answer = run_turn();
    // Removed before the first ASSERT after the turn, because a failing ASSERT leaves the test at
    // once and the switch would stay on for later tests.
    common::ConfigEnv::instance().remove(cua_client::kEnableComputerUseVariable);
    ASSERT_TRUE(answer) << answer.error().detail();
    EXPECT_EQ(*answer, c.final_text);

    const auto bodies = request_bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1]["previous_response_id"], "resp_1");
    // The repair request first; a computer-use request adds its action checkpoint after it.
    ASSERT_EQ(bodies[1]["input"].size(), c.computer_use ? 2u : 1u);
    EXPECT_EQ(bodies[1]["input"][0]["content"], std::string(kVisualFailedLead) + validation.error() + std::string(c.tail));
    const json& answer_schema = bodies[1]["text"]["format"]["schema"]["properties"]["answer"];
    // maxItems 0 forbids answer parts. A schema without the key gives -1, so the left side is true
    // only when the text is already shown.
    EXPECT_EQ(answer_schema.value("maxItems", -1) == 0, c.text_only);
  }
}

// The visual arrives inside the answer and not as a function call, yet it is announced and stored
// like a call to render_ui, with structured_answer as its source.
TEST_F(TurnLoopFinalisationTest, AValidVisualIsStoredWithTheAnswer) {
  add_message(MessageRole::kUser, "Make me a packing checklist");
  queue_events(scripted_answer("Here is your list.", checklist_visual(true)));
  auto answer = run_turn();
  ASSERT_TRUE(answer) << answer.error().detail();
  EXPECT_EQ(*answer, "Here is your list.");

  const auto started = events_of("tool_call_start");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["name"], "render_ui");
  const auto results = events_of("tool_call_result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["name"], "render_ui");

  const auto messages = stored_messages();
  ASSERT_EQ(messages.size(), 2u);
  const auto items = stored_items(messages[1]);
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0]["name"], "render_ui");
  EXPECT_EQ(items[0]["source"], "structured_answer");
  EXPECT_EQ(items[0]["result_summary"], results[0]["summary"]);
  auto widgets = store_->connection.prepare("SELECT count(*) FROM chat_widgets WHERE conversation_id=?1");
  ASSERT_TRUE(widgets);
  ASSERT_TRUE(widgets->bind_all(conversation_id_));
  // count(*) gives one row even when no widget matches, so step() succeeds either way and the
  // value decides.
  ASSERT_TRUE(widgets->step());
  EXPECT_EQ(widgets->column_int64(0), 1);
}

// The layout setting has to be stored before the turn; with simple, the answer schema allows
// nothing but null for the visual.
TEST_F(TurnLoopFinalisationTest, TheSimpleLayoutAsksForNoVisual) {
  add_message(MessageRole::kUser, "Explain how a cache works");
  ASSERT_TRUE(memory::set_app_setting(store_->connection, "chat.layout", "simple"));
  queue_events(scripted_answer("A cache keeps recent data close."));
  ASSERT_TRUE(run_turn());
  const auto bodies = request_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["text"]["format"]["schema"]["properties"]["visual"], json({{"type", "null"}}));
}

// A call to an unknown tool does not fail the turn: it gets an output of its own and the model is
// asked again.
TEST_F(TurnLoopFinalisationTest, ACallGoesToTheToolRoundAndTheTurnGoesOn) {
  add_message(MessageRole::kUser, "Explain how a cache works");
  const json call = {{"type", "function_call"}, {"id", "fc_1"}, {"call_id", "call_1"},
                     {"name", "no_such_tool"},  {"arguments", "{}"}, {"status", "completed"}};
  queue_events({item_done(call), completed(json::array({call}), "resp_1")});
  queue_events(scripted_answer("A cache keeps recent data close.", nullptr, "resp_2"));
  auto answer = run_turn();
  ASSERT_TRUE(answer) << answer.error().detail();
  EXPECT_EQ(*answer, "A cache keeps recent data close.");

  const auto bodies = request_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  const json& input = bodies[1]["input"];
  EXPECT_TRUE(std::any_of(input.begin(), input.end(), [](const json& item) {
    // The output must carry the call_id of the call, which is how the model matches the two.
    return item.value("type", "") == "function_call_output" && item.value("call_id", "") == "call_1";
  })) << input.dump();
  const auto items = stored_items(stored_messages().back());
  EXPECT_TRUE(std::any_of(items.begin(), items.end(),
                          [](const json& item) { return item.value("name", "") == "no_such_tool"; }));
  // Two requests with two events each.
  EXPECT_EQ(timing_->stage_events("model.request").size(), 4u);
}

// Text and a call come in one response. An ordinary turn shows the text and puts it in front of
// the final answer; a computer-use turn does neither.
TEST_F(TurnLoopFinalisationTest, CommentaryBeforeACallJoinsTheAnswerUnlessTheTurnOperatesApps) {
  struct Case {
    std::string name;
    std::string question;
    bool computer_use;
    std::string final_text;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"ordinary question", "Explain how a cache works", false, "Checking. Done.", {"Checking. ", "Done."}},
      {"computer-use task", "Summarize my email from today", true, "Done.", {"Done."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store_->connection.execute("DELETE FROM messages"));
    {
      // deltas() reads the whole list, so the previous case's events have to go; the lock is the
      // one sink_ takes.
      std::lock_guard lock(events_mutex_);
      events_.clear();
    }
    add_message(MessageRole::kUser, c.question);
    if (c.computer_use) common::ConfigEnv::instance().set(cua_client::kEnableComputerUseVariable, "1");
    // The trailing space is kept and separates the parts: "Checking. " plus "Done." gives
    // "Checking. Done."
    const std::string commentary = testing::answer_envelope("Checking. ");
    const json message = message_item(commentary);
    const json call = {{"type", "function_call"}, {"id", "fc_1"}, {"call_id", "call_1"},
                       {"name", "no_such_tool"},  {"arguments", "{}"}, {"status", "completed"}};
    queue_events({text_delta(commentary), item_done(message), item_done(call),
                  completed(json::array({message, call}), "resp_1")});
    queue_events(scripted_answer("Done.", nullptr, "resp_2"));
    auto answer = run_turn();
    common::ConfigEnv::instance().remove(cua_client::kEnableComputerUseVariable);
    ASSERT_TRUE(answer) << answer.error().detail();
    EXPECT_EQ(*answer, c.final_text);
    EXPECT_EQ(deltas(), c.shown);
  }
}

// Stops a turn from another thread while the model stream is stalled, and expects it to end
// without waiting for the stream.
TEST_F(TurnLoopFinalisationTest, AStopWhileTheAnswerStreamsEndsTheTurnAtOnce) {
  add_message(MessageRole::kUser, "Explain how a cache works");
  const std::string envelope = testing::answer_envelope("A cache keeps recent data close.");
  // The first event has all of the envelope but its last two characters, so the complete answer
  // text can be shown while the JSON is still open.
  tarvo::testing::Answer stalled = testing::event_answer(testing::sse_chunks(
      {text_delta(envelope.substr(0, envelope.size() - 2)), text_delta(envelope.substr(envelope.size() - 2))}));
  // The next chunk is 30 seconds away, longer than the limits below, so a turn that ends within
  // them was ended by the stop.
  stalled.chunk_interval = std::chrono::seconds(30);
  backend().queue_answer("POST", "/responses", std::move(stalled));

  // The turn needs its own thread, as this one sends the stop. A future from std::async waits in
  // its destructor, so after a failing ASSERT the turn still finishes before the fixture goes
  // away.
  auto turn = std::async(std::launch::async, [this] { return run_turn(); });
  ASSERT_TRUE(wait_for_event("text_delta", std::chrono::seconds(20)));
  const auto stop = std::chrono::steady_clock::now();
  chat_cancellation_request(turn_);
  ASSERT_EQ(turn.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto stopped_after = std::chrono::steady_clock::now() - stop;
  auto answer = turn.get();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is<ChatError::Cancelled>()) << answer.error().detail();
  // The turn stops within the 25 ms re-check of the wait; the margin is for a loaded machine.
  EXPECT_LT(stopped_after, std::chrono::seconds(2));
  // Just the question: the text already shown is not stored as an answer.
  EXPECT_EQ(stored_messages().size(), 1u);
  EXPECT_TRUE(events_of("done").empty());
}

}  // namespace
}  // namespace tarvo::assistant
