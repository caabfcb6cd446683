/*
 * Follows chat events from the JSON builders to the windows. The first tests work on plain data:
 * built events are compared with literal JSON, and tags are mapped to kinds. The fixture tests
 * push events through a ChatStreamSink into a HeadlessShell, then compare what the shell recorded
 * and the sink's own totals, and in the table test also the "ui." marks of the timing log. The
 * cases of the table share one shell, so its recorded events are cleared before each, while the
 * observer and the sink are built anew.
 */
#include "desktop/chat/chat_stream_sink.hpp"

#include "assistant/chat/turn_loop/turn_events.hpp"
#include "assistant/model/responses_call.hpp"
#include "assistant/reasoning/reasoning_summary.hpp"
#include "desktop/windows/events.hpp"
#include "desktop/windows/windows.hpp"
#include "documents/tests/timing/manual_timing_clock.hpp"
#include "platform/shell/shell_headless.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::HeadlessShell;

// The JSON form the window receives of each kind whose shape matters to it.
TEST(ChatStreamEvents, JsonFormOfTheKindsTheWindowReads) {
  assistant::ReasoningSummaryUpdate reasoning;
  reasoning.id = "rs_1";
  reasoning.text = "Looking";
  reasoning.phase = "streaming";
  reasoning.elapsed_ms = 12;
  // Each row pairs a built event with the whole object expected, so a key too many fails just as a
  // missing one does. The two null rows rest on this: an object holding "arguments" as null is not
  // equal to one without the key. The order of keys does not matter to json equality.
  const struct {
    const char* name;
    json event;
    json expected;
  } cases[] = {
      {"empty text delta", assistant::text_delta_event(""), {{"kind", "text_delta"}, {"delta", ""}}},
      {"null arguments stay present",
       assistant::tool_call_start_event("browser", nullptr),
       {{"kind", "tool_call_start"}, {"name", "browser"}, {"arguments", nullptr}}},
      {"null summary stays present",
       assistant::tool_call_result_event("read_file", nullptr),
       {{"kind", "tool_call_result"}, {"name", "read_file"}, {"summary", nullptr}}},
      {"reasoning nests its fields",
       assistant::reasoning_event(reasoning),
       {{"kind", "reasoning"},
        {"summary", {{"id", "rs_1"}, {"text", "Looking"}, {"phase", "streaming"}, {"elapsed_ms", 12}}}}},
      {"stopped done",
       assistant::done_event("Part\n\nStopped.", 41, 7, 900, "stopped"),
       {{"kind", "done"},
        {"full_text", "Part\n\nStopped."},
        {"message_id", 41},
        {"conversation_id", 7},
        {"elapsed_ms", 900},
        {"status", "stopped"}}},
      {"completed done",
       assistant::done_event("All", 42, 7, 10),
       {{"kind", "done"},
        {"full_text", "All"},
        {"message_id", 42},
        {"conversation_id", 7},
        {"elapsed_ms", 10},
        {"status", "completed"}}},
      {"turn failed",
       assistant::turn_failed_event("request failed, try again...", "so far", 43, 7, 5),
       {{"kind", "turn_failed"},
        {"message", "request failed, try again..."},
        {"full_text", "so far"},
        {"message_id", 43},
        {"conversation_id", 7},
        {"elapsed_ms", 5}}},
      {"user message",
       assistant::user_message_event(7, 40),
       {{"kind", "user_message"}, {"conversation_id", 7}, {"message_id", 40}}},
      {"error", assistant::error_event("context_limit_exceeded"),
       {{"kind", "error"}, {"message", "context_limit_exceeded"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.event, c.expected);
    // Equality alone would not show that the tag is one the parser knows, so each built event must
    // also map back to a kind.
    EXPECT_TRUE(assistant::chat_stream_kind(c.event).has_value());
  }
}

TEST(ChatStreamEvents, EveryKindHasOneTagAndOnlyTagsAreKinds) {
  // The tags in the order of the kinds.
  const std::vector<std::string> tags = {"user_message", "response_format", "connection", "text_delta",
                                         "reasoning", "tool_call_pending", "tool_call_args_delta", "tool_call_start",
                                         "tool_call_result", "web_search_event", "plan", "image_loaded",
                                         "browser_preview_requested", "browser_snapshot", "done", "error",
                                         "turn_failed", "sandbox_setup", "service_wait"};
  // The list is tied to the enum by its length: 19 tags, so service_wait must have the value 18. A
  // kind added before it without a tag here stops the test before the loop; one added after it
  // needs both the list and this line extended.
  ASSERT_EQ(tags.size(), static_cast<std::size_t>(assistant::ChatStreamKind::service_wait) + 1);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    // The index stands for the enum value: "connection" is at index 2, so it must parse to the
    // kind whose value is 2. Swapping two tags or two enumerators fails for both.
    EXPECT_EQ(assistant::chat_stream_kind({{"kind", tags[i]}}), static_cast<assistant::ChatStreamKind>(i)) << tags[i];
  }
  EXPECT_EQ(assistant::chat_stream_kind(assistant::connection_event(true, 1)), assistant::ChatStreamKind::connection);
  // Near misses: an unknown tag, a known tag in the wrong case, a kind that is a number, an object
  // without a kind, and two values that are not objects at all. Each must give an empty result
  // rather than throw.
  for (const json& other : {json{{"kind", "reconnecting"}}, json{{"kind", "Done"}}, json{{"kind", 3}},
                            json{{"delta", "x"}}, json("done"), json()}) {
    EXPECT_FALSE(assistant::chat_stream_kind(other).has_value()) << other.dump();
  }
}

// One step of a turn: an event, and whether the window refuses it.
struct Step {
  json event;
  // True makes the shell fail its emit for this one dispatch. The default lets a row give the
  // event alone.
  bool refused = false;
};

// One row of the table test. A row without a stream id expects payloads that lack the "stream_id"
// key altogether, not ones that hold null.
struct SinkCase {
  const char* name;
  std::optional<std::string> stream_id;
  std::string origin;
  std::vector<Step> steps;
  // What the windows got, in order: event name and payload.
  std::vector<std::pair<std::string, json>> delivered;
  // The "ui." marks of the timing log: name and detail.
  std::vector<std::pair<std::string, json>> marks;
  // How many dispatches should fail to reach the chat window; rows that leave it out expect none.
  std::uint64_t errors = 0;
};

class ChatStreamSinkTest : public ::testing::Test {
 protected:
  // The loop is started in the body, once shell_ and the other members exist, because it works on
  // shell_ by reference.
  ChatStreamSinkTest() : shell_(window_configs()) { loop_ = std::make_unique<platform::EventLoopThread>(shell_); }
  // Gives up the loop while the shell_ it was given is still alive. The explicit reset keeps that
  // order whatever the order of the members.
  ~ChatStreamSinkTest() override { loop_.reset(); }

  HeadlessShell shell_;
  WindowPresentation presentation_;
  std::unique_ptr<platform::EventLoopThread> loop_;
};

TEST_F(ChatStreamSinkTest, DeliversMarksAndCountsEachEvent) {
  const std::string chat = std::string(kChatStreamEvent);
  const std::string history = std::string(kHistoryChangedEvent);
  // The rows differ in what spends the first-text mark and what reaches the history. In the
  // second, "The" is refused and the next delta is empty, so " budget" takes the mark: four steps,
  // three deliveries, one error. In the fourth, three steps give five deliveries, as user_message
  // and turn_failed are each followed by a history change and error is not. In the last, all three
  // chat payloads fail, yet the history change of the user message still goes out.
  const SinkCase cases[] = {
      {.name = "the first non-empty delta marks, once",
       .stream_id = "s1",
       .origin = "main",
       .steps = {{assistant::text_delta_event("")}, {assistant::text_delta_event("The")},
                 {assistant::text_delta_event(" budget")}},
       .delivered = {{chat, {{"kind", "text_delta"}, {"delta", ""}, {"stream_id", "s1"}}},
                     {chat, {{"kind", "text_delta"}, {"delta", "The"}, {"stream_id", "s1"}}},
                     {chat, {{"kind", "text_delta"}, {"delta", " budget"}, {"stream_id", "s1"}}}},
       .marks = {{"ui.first_text_dispatched", json::object()}}},
      {.name = "a refused first delta leaves the mark to the next delivered one",
       .stream_id = "s1",
       .origin = "main",
       .steps = {{assistant::text_delta_event("The"), true}, {assistant::text_delta_event("")},
                 {assistant::text_delta_event(" budget")}, {assistant::text_delta_event(".")}},
       .delivered = {{chat, {{"kind", "text_delta"}, {"delta", ""}, {"stream_id", "s1"}}},
                     {chat, {{"kind", "text_delta"}, {"delta", " budget"}, {"stream_id", "s1"}}},
                     {chat, {{"kind", "text_delta"}, {"delta", "."}, {"stream_id", "s1"}}}},
       .marks = {{"ui.first_text_dispatched", json::object()}},
       .errors = 1},
      {.name = "only a delivered done marks, with its message id",
       .stream_id = std::nullopt,
       .origin = "spotlight",
       .steps = {{assistant::done_event("A", 7, 3, 1), true}, {assistant::done_event("B", 8, 3, 1)}},
       .delivered = {{chat,
                      {{"kind", "done"},
                       {"full_text", "B"},
                       {"status", "completed"},
                       {"message_id", 8},
                       {"conversation_id", 3},
                       {"elapsed_ms", 1}}}},
       .marks = {{"ui.done_dispatched", {{"message_id", 8}}}},
       .errors = 1},
      {.name = "history changes reach every window without a stream id, after the event",
       .stream_id = "s2",
       .origin = "spotlight",
       .steps = {{assistant::user_message_event(5, 9)}, {assistant::error_event("boom")},
                 {assistant::turn_failed_event("request failed, try again...", "", 10, 5, 3)}},
       .delivered = {{chat, {{"kind", "user_message"}, {"conversation_id", 5}, {"message_id", 9}, {"stream_id", "s2"}}},
                     {history, {{"conversation_id", 5}, {"origin", "spotlight"}, {"deleted", false}}},
                     {chat, {{"kind", "error"}, {"message", "boom"}, {"stream_id", "s2"}}},
                     {chat,
                      {{"kind", "turn_failed"},
                       {"message", "request failed, try again..."},
                       {"full_text", ""},
                       {"message_id", 10},
                       {"conversation_id", 5},
                       {"elapsed_ms", 3},
                       {"stream_id", "s2"}}},
                     {history, {{"conversation_id", 5}, {"origin", "spotlight"}, {"deleted", false}}}},
       .marks = {}},
      {.name = "a refused user message still changes the history",
       // A stream id that is not UTF-8 makes every chat-stream payload
       // unwritable, while the history payload does not carry it.
       .stream_id = std::string("\xff\xfe"),
       .origin = "main",
       .steps = {{assistant::user_message_event(6, 11)}, {assistant::text_delta_event("x")},
                 {assistant::done_event("x", 12, 6, 1)}},
       .delivered = {{history, {{"conversation_id", 6}, {"origin", "main"}, {"deleted", false}}}},
       .marks = {},
       .errors = 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The shell outlives the cases, so without this a case would also see the deliveries of those
    // before it.
    shell_.clear_recorded_events();
    BrowserActivityObserver observer(shell_, "task", make_computer_use_session_state(), false,
                                     bridge_preview_request, presentation_);
    // A new sink for each case: its totals must start at zero, and the first-text mark, made once
    // in the first case, must be possible again in the second.
    ChatStreamSink sink(c.stream_id, shell_, c.origin, observer);
    // Gathers the timing events logged while the steps run, so that only marks made by these
    // dispatches are compared.
    const auto events = documents::testing::events_while([&] {
      for (const auto& step : c.steps) {
        // The failure is set just before the dispatch and lifted right after it, so a refused step
        // cannot spoil the next one, which has to arrive.
        if (step.refused) shell_.set_failure(HeadlessShell::Operation::emit, "web view gone");
        sink.dispatch(step.event);
        shell_.set_failure(HeadlessShell::Operation::emit, std::nullopt);
      }
    });

    std::vector<std::pair<std::string, json>> delivered;
    for (const auto& recorded : shell_.recorded_events()) {
      // The payload is turned into plain json here, so that it compares with the expected values
      // without regard to key order.
      delivered.emplace_back(recorded.event, json(recorded.payload));
      if (recorded.event == kChatStreamEvent) {
        // The stream belongs to the window that sent the chat; no other window may be addressed.
        EXPECT_EQ(recorded.target, c.origin);
      } else if (recorded.event == kHistoryChangedEvent) {
        EXPECT_FALSE(recorded.target.has_value()) << "sent to every window";
        std::vector<std::string> keys;
        for (const auto& [key, value] : recorded.payload.items()) keys.push_back(key);
        // The comparison below ignores key order, so the order in which the history payload lists
        // its keys is pinned here.
        EXPECT_EQ(keys, (std::vector<std::string>{"conversation_id", "deleted", "origin"}));
      }
    }
    EXPECT_EQ(delivered, c.delivered);

    std::vector<std::pair<std::string, json>> marks;
    for (const auto& event : events) {
      const std::string name = event["event"];
      // Other timing events may be logged during the same dispatches; the prefix leaves just the
      // marks this test is about.
      if (name.starts_with("ui.")) marks.emplace_back(name, event["data"]);
    }
    EXPECT_EQ(marks, c.marks);

    EXPECT_EQ(sink.totals().errors, c.errors);
    // Refused events count too, and history changes do not: the last row has three steps, a count
    // of 3, 3 errors and one delivery, which is the history change.
    EXPECT_EQ(sink.totals().count, c.steps.size());
    // Real durations vary from run to run, so only the relation that must hold is checked: the
    // longest dispatch cannot exceed the sum.
    EXPECT_LE(sink.totals().max_us, sink.totals().total_us);
  }
}

// The turn driver's sink reaches the same place, and the browser observer
// hears each event after the window did; its end-of-session pause counts in
// the dispatch time.
TEST_F(ChatStreamSinkTest, TheBrowserObserverFollowsTheWindowAndItsPauseIsMeasured) {
  BrowserActivityObserver observer(shell_, "Find flights", make_computer_use_session_state(), false,
                                   bridge_preview_request, presentation_);
  ChatStreamSink sink("s1", shell_, "main", observer);
  // The form in which a turn driver is given the sink. The totals read from sink below show that
  // calls through it are counted there.
  const assistant::TurnEventSink driver = sink.event_sink();
  driver(assistant::tool_call_start_event("browser", {{"provider", "chrome"}, {"action", "navigate"}}));
  driver(assistant::done_event("Found", 2, 1, 5));

  std::vector<std::string> kinds;
  // Name and kind are joined into one string, so a single comparison checks both along with the
  // order across the two event names.
  for (const auto& recorded : shell_.recorded_events())
    kinds.push_back(recorded.event + " " + recorded.payload["kind"].get<std::string>());
  // The start of the browser tool reaches the window first and then opens the panel with two
  // events; "done" closes it. Had the observer been called before the window, the panel events
  // would come first.
  const std::vector<std::string> expected = {
      "tarvo://chat-stream tool_call_start", "tarvo://browser-pip started", "tarvo://browser-pip action",
      "tarvo://chat-stream done",            "tarvo://browser-pip done",
  };
  EXPECT_EQ(kinds, expected);
  // Five events were recorded but two were dispatched: what the observer sends to the panel is not
  // counted.
  EXPECT_EQ(sink.totals().count, 2u);
  EXPECT_EQ(sink.totals().errors, 0u);
  // 450'000 microseconds is 450 ms, a lower bound only, since a busy machine may take longer. The
  // pause falls inside the dispatch of "done", so that one dispatch must carry it.
  EXPECT_GE(sink.totals().max_us, 450'000u);
  EXPECT_GE(sink.totals().total_us, sink.totals().max_us);
}

}  // namespace
}  // namespace tarvo::desktop
