/*
 * Feeds hand-made model events into a ModelStreamTiming and checks the log it leaves: stages for
 * tool arguments, dispatch waits, reasoning and web searches, marks for first deltas, and a
 * summary. The stream tests keep the timing object in an inner block and read the log after it,
 * because stages still open are closed, and the summary is written, no later than its destruction.
 * The last test stands apart and checks which token counts are copied out of a response's usage.
 */
#include "assistant/stream/stream_timing.hpp"

#include "assistant/tests/model_stand_in.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using testing::TimingCapture;

class StreamTimingTest : public ::testing::Test {
 protected:
  // Declared before timing_, which is built from its path: members are constructed in this order
  // and destroyed in reverse, so the directory outlasts the capture.
  tarvo::testing::TempDir temp_;
  TimingCapture timing_{temp_.path()};

  std::vector<json> named(std::string_view name) const {
    std::vector<json> out;
    for (const auto& event : timing_.events()) {
      if (event["event"] == name) out.push_back(event["data"]);
    }
    return out;
  }
};

TEST_F(StreamTimingTest, TimesToolCallArgumentsAndTheWaitForDispatch) {
  {
    ModelStreamTiming timing;
    // The second added event for fc_1 must not open a second stage. Its deltas "ab" and "cde" make
    // 5 argument bytes, and the delta for never_added belongs to no open stage and is ignored.
    // ap_1 finishes without any delta, and rs_1 gets no done event at all.
    for (const json& event : {
             json{{"type", "response.output_item.added"},
                  {"item", {{"id", "fc_1"}, {"type", "function_call"}, {"call_id", "c1"}, {"name", "read_file"}}}},
             json{{"type", "response.output_item.added"}, {"item", {{"id", "fc_1"}, {"type", "function_call"}}}},
             json{{"type", "response.function_call_arguments.delta"}, {"item_id", "fc_1"}, {"delta", "ab"}},
             json{{"type", "response.function_call_arguments.delta"}, {"item_id", "fc_1"}, {"delta", "cde"}},
             json{{"type", "response.function_call_arguments.delta"}, {"item_id", "never_added"}, {"delta", "z"}},
             json{{"type", "response.output_item.done"},
                  {"item", {{"id", "fc_1"}, {"type", "function_call"}, {"call_id", "c1"}, {"name", "read_file"}}}},
             json{{"type", "response.output_item.added"}, {"item", {{"id", "ap_1"}, {"type", "apply_patch_call"}, {"call_id", "c2"}}}},
             json{{"type", "response.output_item.done"}, {"item", {{"id", "ap_1"}, {"type", "apply_patch_call"}, {"call_id", "c2"}}}},
             json{{"type", "response.output_item.added"}, {"item", {{"id", "rs_1"}, {"type", "reasoning"}}}},
             json{{"type", "response.output_item.added"}, {"item", {{"id", "msg_1"}, {"type", "message"}}}},
         }) {
      record_stream_event_timing(timing, event);
    }
    // Ends the wait of c1 by its call_id, as a dispatch does. c2 is left open so that its end is
    // logged as interrupted.
    documents::end_timing_stage_ok(timing.wait_dispatch_stages, std::string("c1"));
    // Closes the reasoning stage that never saw its done event. It has to run before the block
    // ends, so that the stage ends as ok.
    finish_model_stream_timing(timing);
  }
  const auto args = timing_.stage_events("model.tool_arguments");
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0]["data"]["metadata"], json({{"item_id", "fc_1"}, {"call_id", "c1"}, {"tool", "read_file"}}));
  EXPECT_EQ(args[1]["data"]["outcome"], "ok");
  EXPECT_EQ(args[1]["data"]["metadata"], json({{"argument_bytes", 5}}));
  EXPECT_EQ(args[2]["data"]["metadata"], json({{"item_id", "ap_1"}, {"call_id", "c2"}, {"tool", "apply_patch"}}));
  // No delta was seen for this call, so the size is null, meaning unknown, and not 0.
  EXPECT_EQ(args[3]["data"]["metadata"], json({{"argument_bytes", nullptr}}));

  const auto dispatch = timing_.stage_events("tool.wait_dispatch");
  ASSERT_EQ(dispatch.size(), 4u);
  EXPECT_EQ(dispatch[0]["data"]["metadata"], json({{"call_id", "c1"}, {"tool", "read_file"}}));
  // The tool is null because the item carries no name; the argument stage above gets apply_patch
  // from the item's type instead.
  EXPECT_EQ(dispatch[1]["data"]["metadata"], json({{"call_id", "c2"}, {"tool", nullptr}}));
  // c1 was dispatched, c2 never was.
  std::multiset<std::string> ends;
  // Only the outcomes are compared, and as a multiset, so the order in which the two waits start
  // and end does not matter.
  for (const auto& event : dispatch) {
    if (event["event"] == "stage.end") ends.insert(event["data"]["outcome"].get<std::string>());
  }
  EXPECT_EQ(ends, (std::multiset<std::string>{"ok", "interrupted"}));

  const auto reasoning = timing_.stage_events("provider.reasoning_item");
  ASSERT_EQ(reasoning.size(), 2u);
  EXPECT_EQ(reasoning[1]["data"]["outcome"], "ok");
  // The end is taken from the completed response when the item's own done event is missing, so the
  // measured time can only be too long.
  EXPECT_EQ(reasoning[1]["data"]["metadata"],
            json({{"end_source", "response.completed"}, {"interval", "upper_bound_when_item_done_missing"}}));
}

TEST_F(StreamTimingTest, MarksFirstDeltasOnceAndSummarises) {
  {
    ModelStreamTiming timing;
    for (const json& event : {
             json{{"no_type", 1}},
             json{{"type", 7}},
             json{{"type", "response.reasoning_summary_part.added"}},
             json{{"type", "response.reasoning_summary_text.done"}},
             json{{"type", "response.output_text.delta"}},
             json{{"type", "response.output_text.delta"}, {"delta", "héllo"}},
             json{{"type", "response.reasoning_summary_text.delta"}, {"delta", "x"}},
             json{{"type", "response.reasoning_text.delta"}, {"delta", "y"}},
             json{{"type", "response.web_search_call.in_progress"}, {"item_id", "ws_1"}},
         }) {
      record_stream_event_timing(timing, event);
    }
    EXPECT_EQ(timing.events, 9u);
    // "héllo" is 6 bytes in UTF-8, as é takes two, and the text delta without a delta member adds
    // nothing. The event count above includes the events with no type or a numeric one.
    EXPECT_EQ(timing.text_bytes, 6u);
  }
  EXPECT_EQ(named("model.first_text_delta").size(), 1u);
  // Summary and plain reasoning deltas share this mark, so the two events leave one.
  EXPECT_EQ(named("model.first_reasoning_delta").size(), 1u);
  const auto summary = named("model.stream_summary");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0]["events"], 9);
  EXPECT_EQ(summary[0]["text_bytes"], 6);
  EXPECT_EQ(summary[0]["first_text_delta_seen"], true);
  EXPECT_EQ(summary[0]["first_reasoning_delta_seen"], true);
  // Nothing completed or finished this stream, so the summary comes from the end of the block, and
  // the search left open ends as interrupted.
  EXPECT_EQ(summary[0]["response_completed"], false);
  const auto search = timing_.stage_events("provider.web_search");
  ASSERT_EQ(search.size(), 2u);
  EXPECT_EQ(search[0]["data"]["metadata"], json({{"item_id", "ws_1"}}));
  EXPECT_EQ(search[1]["data"]["outcome"], "interrupted");
}

TEST(ResponseUsageDetailsTest, CopiesOnlyNonNegativeIntegers) {
  const json full = {{"id", "r"},
                     {"usage",
                      {{"input_tokens", 10},
                       {"output_tokens", 4},
                       {"total_tokens", 14},
                       {"input_tokens_details",
                        {{"cached_tokens", 3},
                         {"cache_write_tokens", 2},
                         {"cache_write_tokens_details", {{"ttl_30m_tokens", 1}, {"ttl_12h_tokens", 1}}}}},
                       {"output_tokens_details", {{"reasoning_tokens", 2}}}}}};
  struct Case {
    std::string name;
    json response;
    json expected;
  };
  // Every key is present in the result even if its source is missing; null tells an unknown count
  // from a real zero.
  const json nulls = {{"response_id", nullptr},         {"input_tokens", nullptr},          {"output_tokens", nullptr},
                      {"total_tokens", nullptr},        {"cached_input_tokens", nullptr},   {"cache_write_tokens", nullptr},
                      {"cache_write_30m_tokens", nullptr}, {"cache_write_12h_tokens", nullptr}, {"reasoning_tokens", nullptr}};
  // Only the id and the total survive in this row. Zero is a valid count and is kept, while -1,
  // 1.5 and the text "2" become null, as do the counts under a details member that is not an
  // object.
  json partial = nulls;
  partial["response_id"] = "r";
  partial["total_tokens"] = 0;
  // The numeric id 5 gives a null response_id, since only a string is taken as an id.
  const Case cases[] = {
      {"every count",
       full,
       {{"response_id", "r"},          {"input_tokens", 10},         {"output_tokens", 4},
        {"total_tokens", 14},          {"cached_input_tokens", 3},   {"cache_write_tokens", 2},
        {"cache_write_30m_tokens", 1}, {"cache_write_12h_tokens", 1}, {"reasoning_tokens", 2}}},
      {"no usage", json{{"id", 5}}, nulls},
      {"not an object", json("text"), nulls},
      {"negative, fraction, text",
       {{"id", "r"},
        {"usage",
         {{"input_tokens", -1}, {"output_tokens", 1.5}, {"total_tokens", 0}, {"input_tokens_details", "x"},
          {"output_tokens_details", {{"reasoning_tokens", "2"}}}}}},
       partial},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(response_usage_details(c.response), c.expected);
  }
}

}  // namespace
}  // namespace tarvo::assistant
