/*
 * Feeds streamed response events into a reasoning summary list and checks the updates each one
 * returns, along with the state left behind. An event goes in as JSON text with a request number;
 * the handler changes the list and reports the entries that visibly changed. Entries live on
 * between events, so the order of the feed calls within a test matters. Time comes from a clock
 * that the tests move by hand, which makes the elapsed times exact. The last test renders a list
 * that never received an event.
 */
#include "assistant/reasoning/reasoning_summary.hpp"

#include "documents/tests/timing/manual_timing_clock.hpp"

#include <gtest/gtest.h>

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using documents::testing::ManualTimingClock;
using namespace std::chrono_literals;

// Drops ids, phases and times so that the whole sequence of texts can be compared in one
// expression.
std::vector<std::string> texts_of(const std::vector<ReasoningSummaryUpdate>& updates) {
  std::vector<std::string> texts;
  for (const auto& update : updates) texts.push_back(update.text);
  return texts;
}

// Gives each test its own empty list and its own clock; GoogleTest builds a new fixture object for
// every test.
class ReasoningSummaryTest : public ::testing::Test {
 protected:
  // Parses the text and applies it to the shared list_. The text must be valid JSON, as
  // json::parse throws otherwise, but it need not be an object.
  std::vector<ReasoningSummaryUpdate> feed(uint64_t request, const char* event_text) {
    return handle_reasoning_summary_event(list_, request, json::parse(event_text));
  }

  // Must stay declared before list_, which copies this pointer when it is initialized. Sharing the
  // clock lets a test advance the time that the list reads.
  std::shared_ptr<ManualTimingClock> clock_ = std::make_shared<ManualTimingClock>();
  ReasoningSummaryList list_{{}, clock_};
};

// The stream holds repeats on purpose: a done text equal to its deltas, the finished item twice,
// and a done event after the item has completed. None of them may produce a second update.
TEST_F(ReasoningSummaryTest, RecordedStreamGrowsTheSummaryAndCompletesIt) {
  const std::vector<std::string> stream = {
      R"({"type":"response.reasoning_summary_text.delta","item_id":"rs_1","summary_index":0,"delta":"Hel"})",
      R"({"type":"response.reasoning_summary_text.delta","item_id":"rs_1","summary_index":0,"delta":"lo"})",
      R"({"type":"response.reasoning_summary_text.done","item_id":"rs_1","summary_index":0,"text":"Hello"})",
      R"({"type":"response.reasoning_summary_text.delta","item_id":"rs_1","summary_index":1,"delta":"World"})",
      R"({"type":"response.output_text.delta","item_id":"msg_1","delta":"answer"})",
      R"({"type":"response.output_item.done","output_index":0,"item":{"type":"reasoning","id":"rs_1",
          "summary":[{"type":"summary_text","text":"Hello"},{"type":"summary_text","text":"World"}]}})",
      R"({"type":"response.output_item.done","output_index":0,"item":{"type":"reasoning","id":"rs_1",
          "summary":[{"type":"summary_text","text":"Hello"},{"type":"summary_text","text":"World"}]}})",
      R"({"type":"response.reasoning_summary_text.done","item_id":"rs_1","summary_index":1,"text":"World"})",
      R"({"type":"response.completed","response":{"output":[]}})",
  };
  std::vector<ReasoningSummaryUpdate> updates;
  for (const auto& event : stream) {
    // The clock moves before each event, so the first delta arrives at 100 ms and the first
    // finished item, sixth in the stream, at 600 ms. That gives the 500 ms expected below; the
    // later events do not raise it.
    clock_->advance(100ms);
    for (auto& update : feed(1, event.c_str())) updates.push_back(std::move(update));
  }

  // An ASSERT, because the lines below index up to updates[3].
  ASSERT_EQ(updates.size(), 4u) << "the repeated done events change nothing";
  EXPECT_EQ(texts_of(updates), (std::vector<std::string>{"Hel", "Hello", "Hello\n\nWorld", "Hello\n\nWorld"}));
  EXPECT_EQ(updates[2].phase, "in_progress");
  EXPECT_EQ(updates[3], (ReasoningSummaryUpdate{"1:rs_1", "Hello\n\nWorld", "completed", 500}));
  EXPECT_EQ(reasoning_summary_item_from_parts(list_),
            json::parse(R"({"items":[{"elapsed_ms":500,"id":"1:rs_1","phase":"completed","text":"Hello\n\nWorld"}],
                            "type":"reasoning_summary","version":1})"));
}

// The entry starts at 0 and completes at 300 ms. The delta that comes 5 s later extends the text
// from "A" to "AB", yet the phase stays completed and the time stays 300, not 5300. The finished
// item carries no summary here, and that must not erase the "A" already received.
TEST_F(ReasoningSummaryTest, CompletedEntriesKeepTheirTimeWhileLateTextStillShows) {
  feed(1, R"({"type":"response.reasoning_summary_text.delta","item_id":"rs_1","delta":"A"})");
  clock_->advance(300ms);
  feed(1, R"({"type":"response.output_item.done","item":{"type":"reasoning","id":"rs_1"}})");
  clock_->advance(5s);
  const auto late = feed(1, R"({"type":"response.reasoning_summary_text.delta","item_id":"rs_1","delta":"B"})");
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0], (ReasoningSummaryUpdate{"1:rs_1", "AB", "completed", 300}));
}

TEST_F(ReasoningSummaryTest, EntriesAreKeyedByRequestAndItem) {
  struct Case {
    uint64_t request;
    const char* event;
    std::string id;
    std::string text;
  };
  // All rows go into the same list, each under its own request number, so a row can neither extend
  // nor hide the entry of another.
  const std::vector<Case> cases = {
      {3, R"({"type":"response.reasoning_summary_text.delta","item_id":"rs_1","delta":"x"})", "3:rs_1", "x"},
      {4, R"({"type":"response.reasoning_summary_text.delta","item_id":"rs_1","delta":"y"})", "4:rs_1", "y"},
      // index missing, negative or not an integer: index 0
      {5, R"({"type":"response.reasoning_summary_text.delta","item_id":"a","delta":"m"})", "5:a", "m"},
      {6, R"({"type":"response.reasoning_summary_text.delta","item_id":"b","summary_index":-1,"delta":"n"})", "6:b",
       "n"},
      {7, R"({"type":"response.reasoning_summary_text.delta","item_id":"c","summary_index":1.5,"delta":"o"})", "7:c",
       "o"},
      // no item id: the output index, else 0
      {8, R"({"type":"response.reasoning_summary_part.added","output_index":2,"part":{"text":"p"}})", "8:output-2", "p"},
      {9, R"({"type":"response.reasoning_summary_part.done","output_index":-2,"text":"q"})", "9:output-0", "q"},
      {10, R"({"type":"response.output_item.added","output_index":2,"item":{"type":"reasoning","summary":
              [{"type":"summary_text","text":"r"}]}})",
       "10:output-2", "r"},
  };
  for (const auto& c : cases) {
    const auto updates = feed(c.request, c.event);
    // Ends the test when nothing came back, since back() on an empty vector is undefined.
    ASSERT_FALSE(updates.empty()) << c.event;
    EXPECT_EQ(updates.back().id, c.id) << c.event;
    EXPECT_EQ(updates.back().text, c.text) << c.event;
    EXPECT_EQ(updates.back().phase, "in_progress") << c.event;
  }
  EXPECT_EQ(list_.entries.size(), cases.size()) << "the same item id in another request is another entry";
}

// Part 1 arrives before part 0, so joining in order of arrival would give "second" first.
TEST_F(ReasoningSummaryTest, PartsAreJoinedInIndexOrder) {
  feed(1, R"({"type":"response.reasoning_summary_part.added","item_id":"rs","summary_index":1,"text":"second"})");
  const auto updates =
      feed(1, R"({"type":"response.reasoning_summary_part.added","item_id":"rs","summary_index":0,"text":"first"})");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].text, "first\n\nsecond");

  const auto item = feed(2, R"({"type":"response.output_item.done","item":{"type":"reasoning","id":"rs","summary":
      [{"type":"summary_text","text":"A"},{"type":"other","text":"skipped"},{"type":"summary_text","text":"B"}]}})");
  ASSERT_FALSE(item.empty());
  EXPECT_EQ(item.back().text, "A\n\nB");
  EXPECT_EQ(item.back().phase, "completed");
  // The summary elements are numbered 0, 1 and 2; the skipped one leaves a gap, so "B" sits at 2
  // and not at 1. The entry of request 2 is the last in the list because it was created last.
  EXPECT_EQ(list_.entries.back().parts.rbegin()->first, 2u) << "every element counts for the numbering";
}

TEST_F(ReasoningSummaryTest, EventsWithoutVisibleChangeGiveNoUpdate) {
  // Creates the one entry that the events below could disturb. The first of them repeats its text,
  // and the second is a delta event with no delta.
  feed(1, R"({"type":"response.reasoning_summary_text.delta","item_id":"rs","delta":"Same"})");
  // The last rows have no type, a numeric type, or are no object at all. The handler must pass
  // over them without throwing, even where the text "response.completed" occurs in them.
  const std::vector<const char*> quiet = {
      R"({"type":"response.reasoning_summary_text.done","item_id":"rs","text":"Same"})",
      R"({"type":"response.reasoning_summary_text.delta","item_id":"rs"})",
      R"({"type":"response.output_item.added","item":{"type":"message","id":"msg"}})",
      R"({"type":"response.output_item.done"})",
      R"({"type":"response.output_text.delta","delta":"x"})",
      R"({"delta":"no type"})",
      R"({"type":7})",
      R"("response.completed")",
      R"([{"type":"response.completed"}])",
  };
  for (const auto* event : quiet) EXPECT_TRUE(feed(1, event).empty()) << event;
  EXPECT_EQ(list_.entries.size(), 1u) << "a message item creates no entry";
}

TEST_F(ReasoningSummaryTest, CompletionTouchesOnlyItsOwnRequest) {
  feed(1, R"({"type":"response.reasoning_summary_text.delta","item_id":"old","delta":"a"})");
  feed(2, R"({"type":"response.reasoning_summary_text.delta","item_id":"x","delta":"b"})");
  feed(2, R"({"type":"response.reasoning_summary_text.delta","item_id":"y","delta":"c"})");

  // The output names y but not x. Both still complete: y through its output item, x because the
  // end of the response closes whatever is open in that request.
  const auto updates = feed(2, R"({"type":"response.completed","response":{"output":[
      {"type":"message","id":"m"},{"type":"reasoning","id":"y","summary":[{"type":"summary_text","text":"c"}]}]}})");
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& update : updates) seen.emplace_back(update.id, update.phase);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"2:y", "completed"}, {"2:x", "completed"}}))
      << "output items first, then the remaining entries in list order";
  EXPECT_EQ(list_.entries[0].phase, "in_progress") << "an earlier request stays as it was";

  // With no output member there are no items to go through, and the open entry must complete all
  // the same.
  feed(3, R"({"type":"response.reasoning_summary_text.delta","item_id":"z","delta":"d"})");
  const auto without_output = feed(3, R"({"type":"response.completed","response":{}})");
  ASSERT_EQ(without_output.size(), 1u);
  EXPECT_EQ(without_output[0].id, "3:z");
  EXPECT_EQ(without_output[0].phase, "completed");
}

// An empty list still yields the type and version, with items as an empty array and not null or
// absent.
TEST(ReasoningSummaryItem, EmptyListGivesAnItemWithoutRows) {
  EXPECT_EQ(reasoning_summary_item_from_parts(ReasoningSummaryList{}),
            json::parse(R"({"items":[],"type":"reasoning_summary","version":1})"));
}

}  // namespace
}  // namespace tarvo::assistant
