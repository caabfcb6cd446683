/*
 * Breaks model response streams in several ways and checks how reading goes on: a background
 * response is resumed after its last sequence number, a foreground one is rebuilt from a fetched
 * snapshot, and one without an id is looked up by its idempotency key. The first tests apply the
 * snapshot, start-state and compaction rules directly, without a backend. The backend tests queue
 * the recovery answers before they read the stream, because reading it to its end is what sends
 * the recovery requests. They then compare the delivered events, the requests made and the
 * connection waits reported.
 */
#include "assistant/stream/stream_recovery.hpp"

#include "assistant/tests/stream_stand_in.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using tarvo::testing::Answer;
using tarvo::testing::Cut;
using testing::event_answer;
using testing::sequenced;
using testing::sequence_numbers;
using testing::sse_chunks;
using testing::StreamStandInTest;
using testing::TimingCapture;

// A stream over no body, for the snapshot rules alone.
ModelResponseStream bare_stream(std::optional<std::string> response_id) {
  // Only the id is set, since its presence decides whether the state starts as a resumable
  // background stream.
  ModelResponse response;
  response.response_id = std::move(response_id);
  return new_response_stream_state(std::move(response), "https://api.tarvo.app/v1/responses", "token");
}

TEST(RecoverResponseSnapshotTest, QueuesTheMissingEventsOfAnEndedResponse) {
  const json msg = {{"id", "msg_1"}, {"type", "message"}};
  const json call = {{"call_id", "call_1"}, {"type", "function_call"}};
  const json anonymous = {{"type", "message"}};
  struct Case {
    std::string name;
    std::optional<std::string> stream_id;
    // Keys of items the reader has already handed out. A snapshot item is matched against them by
    // its id or, where it has none, by its call_id.
    std::vector<std::string> delivered;
    json snapshot;
    // true means that the response has ended and its events are queued, false that it has not
    // ended and nothing is queued, and an error that the snapshot belongs to another response.
    tl::expected<bool, std::string> result;
    std::vector<json> items;  // item events expected before the final one
    std::string terminal;
  };
  // With only call_1 delivered, msg is queued and so is the anonymous item, which has no key to
  // match it by. An incomplete response queues its final event alone, even though its output holds
  // msg_1. The ids must agree on both sides: two missing ids agree, but one missing id is as much
  // a mismatch as two different ones.
  const Case cases[] = {
      {"all items delivered", "r", {"msg_1", "call_1"},
       {{"id", "r"}, {"status", "completed"}, {"output", {msg, call}}}, true, {}, "response.completed"},
      {"one of three delivered", "r", {"call_1"},
       {{"id", "r"}, {"status", "completed"}, {"output", {msg, call, anonymous}}}, true, {msg, anonymous},
       "response.completed"},
      {"call_id matches a delivered key", "r", {"call_1"},
       {{"id", "r"}, {"status", "completed"}, {"output", {{{"call_id", "call_1"}}}}}, true, {}, "response.completed"},
      {"incomplete", "r", {}, {{"id", "r"}, {"status", "incomplete"}, {"output", {msg}}}, true, {},
       "response.incomplete"},
      {"failed", "r", {}, {{"id", "r"}, {"status", "failed"}}, true, {}, "response.failed"},
      {"cancelled reads as failed", "r", {}, {{"id", "r"}, {"status", "cancelled"}}, true, {}, "response.failed"},
      {"no id on either side", std::nullopt, {}, {{"status", "completed"}}, true, {}, "response.completed"},
      {"still running", "r", {}, {{"id", "r"}, {"status", "in_progress"}}, false, {}, ""},
      {"status not a string", "r", {}, {{"id", "r"}, {"status", 1}}, false, {}, ""},
      {"another response", "r", {}, {{"id", "q"}, {"status", "completed"}},
       tl::unexpected(std::string(kIdentityChangedInSnapshot)), {}, ""},
      {"an id where none was known", std::nullopt, {}, {{"id", "q"}, {"status", "completed"}},
       tl::unexpected(std::string(kIdentityChangedInSnapshot)), {}, ""},
      {"no id where one was known", "r", {}, {{"status", "completed"}},
       tl::unexpected(std::string(kIdentityChangedInSnapshot)), {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tarvo::testing::TempDir logs;
    TimingCapture timing(logs.path());
    auto stream = bare_stream(c.stream_id);
    stream.completed_item_keys.insert(c.delivered.begin(), c.delivered.end());
    auto result = recover_response_snapshot(stream, c.snapshot);
    // A refused snapshot must leave the queue empty, or events of another response would reach the
    // reader.
    if (!c.result) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().get_if<ChatError::BadJson>()->message, c.result.error());
      EXPECT_TRUE(stream.pending_events.empty());
      continue;
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, *c.result);
    // A response still running leaves no trace, neither queued events nor a mark, so the caller
    // can ask again later.
    if (!*result) {
      EXPECT_TRUE(stream.pending_events.empty());
      EXPECT_TRUE(timing.mark("http.snapshot_recovered").is_null());
      continue;
    }
    // The missing items come first, in the order of the snapshot's output, and one final event
    // closes the queue. With one of three delivered that makes 2 + 1 = 3 events.
    ASSERT_EQ(stream.pending_events.size(), c.items.size() + 1);
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      EXPECT_EQ(stream.pending_events[i],
                json({{"type", "response.output_item.done"}, {"item", c.items[i]}, {"recovered_from_snapshot", true}}));
    }
    EXPECT_EQ(stream.pending_events.back(),
              json({{"type", c.terminal}, {"response", c.snapshot}, {"recovered_from_snapshot", true}}));
    EXPECT_EQ(timing.mark("http.snapshot_recovered"),
              json({{"terminal", c.terminal}, {"missing_output_items", c.items.size()}}));
  }
}

TEST(NewResponseStreamStateTest, StartsFromWhatTheResponseKnows) {
  auto fresh = bare_stream(std::nullopt);
  EXPECT_FALSE(fresh.background);
  EXPECT_EQ(fresh.last_sequence_number, std::nullopt);
  auto resumed = bare_stream("r");
  EXPECT_TRUE(resumed.background);
  // A known id starts the count at 0 rather than nullopt, which gives a resume a number to start
  // after before any event has been read.
  EXPECT_EQ(resumed.last_sequence_number, 0u);
  EXPECT_EQ(resumed.response_id, "r");
  EXPECT_EQ(resumed.buffer.size(), kStreamReadBufferSize);
  EXPECT_EQ(resumed.status_check_interval, kStatusCheckInterval);
  // A lower bound only, because some time passes between building the state and this check.
  EXPECT_GT(resumed.next_status_check, std::chrono::steady_clock::now() + std::chrono::seconds(14));
  // Nothing to cancel on a backend when it is dropped.
  resumed.finished = true;
}

TEST(ResponseHasCompactionItemTest, FollowsTheLastCompletedResponse) {
  const json compaction = {{"type", "compaction"}, {"id", "cmp_1"}};
  const json message = {{"type", "message"}, {"id", "msg_1"}};
  struct Case {
    std::string name;
    std::optional<json> response;
    // The flag is preset and passed by reference. Rows that start at true show that it is cleared,
    // not merely left alone.
    bool before;
    bool after;
  };
  // The flag is set only by an object inside an output array whose type is exactly the string
  // "compaction". Every other shape, malformed ones included, clears it without an error. In the
  // row whose output is not an array, the output is itself a compaction item and still does not
  // count.
  const Case cases[] = {
      {"a compaction item among others", json{{"output", {message, compaction}}}, false, true},
      {"only other items clear the flag", json{{"output", {message}}}, true, false},
      {"an empty output", json{{"output", json::array()}}, true, false},
      {"no response member", std::nullopt, true, false},
      {"a response that is not an object", json::array({compaction}), true, false},
      {"no output member", json{{"id", "r"}}, true, false},
      {"an output that is not an array", json{{"output", compaction}}, true, false},
      {"a type that is not a string", json{{"output", {{{"type", json::array({"compaction"})}}}}}, true, false},
      {"an item that is not an object", json{{"output", {"compaction"}}}, true, false},
      {"a type compared byte for byte", json{{"output", {{{"type", "Compaction"}}}}}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool compacted = c.before;
    // A null pointer stands for an event that has no response member.
    response_has_compaction_item(compacted, c.response ? &*c.response : nullptr);
    EXPECT_EQ(compacted, c.after);
  }
}

class StreamRecoveryTest : public StreamStandInTest {
 protected:
  // The background flag picks the way back after a break: the tests that pass true see a resume
  // with starting_after, the one that passes false sees only snapshots.
  static json created(std::string_view id, bool background) {
    return sequenced("response.created", 1, {{"response", {{"id", id}, {"background", background}}}});
  }
  // Each wait becomes a two-element array of the reconnecting flag and the attempt, so [true, 1]
  // then [false, 1] is one wait that began and ended on the first attempt.
  std::vector<json> connection_waits() const {
    std::vector<json> out;
    for (const auto& event : connection_events_) out.push_back({event["reconnecting"], event["attempt"]});
    return out;
  }
};

TEST_F(StreamRecoveryTest, ResumesABackgroundStreamAfterTheLastSequenceNumber) {
  std::vector<json> first = {created("resp_bg", true)};
  for (std::uint64_t n = 2; n <= 7; ++n) first.push_back(sequenced("response.output_text.delta", n, {{"delta", "x"}}));
  // The replay overlaps what was already read: 5 to 7 are repeats, 8 and 9 are new. The repeats
  // must be dropped by their sequence numbers, so that the run shows 1 to 9 once each.
  std::vector<json> replay;
  for (std::uint64_t n = 5; n <= 8; ++n) replay.push_back(sequenced("response.output_text.delta", n, {{"delta", "y"}}));
  replay.push_back(sequenced("response.completed", 9, {{"response", {{"id", "resp_bg"}}}}));
  backend().queue_answer("GET", "/responses/resp_bg", event_answer(sse_chunks(replay)));

  auto stream = open_stream(event_answer(sse_chunks(first), Cut::kMidBody));
  ASSERT_TRUE(stream);
  auto run = read_all(*stream);
  ASSERT_FALSE(run.error) << run.error->detail();
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(sequence_numbers(run.events), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  const auto resumed = backend().requests("GET", "/responses/resp_bg");
  ASSERT_EQ(resumed.size(), 1u);
  // starting_after names the last number delivered, 7, and not the next one wanted.
  EXPECT_EQ(resumed[0].target, "/v1/responses/resp_bg?stream=true&starting_after=7");
  EXPECT_EQ(connection_waits(), (std::vector<json>{{true, 1}, {false, 1}}));
  EXPECT_EQ(stream->reconnect_count, 1u);
}

TEST_F(StreamRecoveryTest, GivesUpAfterThreeResumes) {
  const json running = {{"id", "resp_bg"}, {"status", "in_progress"}};
  // Each round takes two answers: a resume that brings one event and breaks again, then a snapshot
  // that finds the response still running. Neither can end the turn, so the next round begins.
  for (std::uint64_t n = 2; n <= 4; ++n) {
    backend().queue_answer("GET", "/responses/resp_bg",
                           event_answer(sse_chunks({sequenced("response.in_progress", n)}), Cut::kMidBody));
    backend().queue_answer("GET", "/responses/resp_bg", Answer{.body = running.dump()});
  }
  auto stream = open_stream(event_answer(sse_chunks({created("resp_bg", true)}), Cut::kMidBody));
  ASSERT_TRUE(stream);
  auto run = read_all(*stream);
  ASSERT_TRUE(run.error);
  EXPECT_TRUE(run.error->is<ChatError::Network>()) << run.error->detail();
  EXPECT_EQ(sequence_numbers(run.events), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  std::vector<std::string> targets;
  for (const auto& request : backend().requests("GET", "/responses/resp_bg")) targets.push_back(request.target);
  // Each resume starts after the event the previous one brought, and a plain snapshot request
  // follows it. New events do not reset the count of resumes, so the third failure ends the turn
  // although every round made progress.
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "/v1/responses/resp_bg?stream=true&starting_after=1",
                         "/v1/responses/resp_bg",
                         "/v1/responses/resp_bg?stream=true&starting_after=2",
                         "/v1/responses/resp_bg",
                         "/v1/responses/resp_bg?stream=true&starting_after=3",
                         "/v1/responses/resp_bg",
                     }));
  EXPECT_EQ(stream->reconnect_count, kMaxStreamResumes);
}

TEST_F(StreamRecoveryTest, RebuildsAForegroundResponseFromItsSnapshot) {
  TimingCapture timing(temp_ / "logs");
  const json msg_1 = {{"id", "msg_1"}, {"type", "message"}};
  const json msg_2 = {{"id", "msg_2"}, {"type", "message"}};
  const json call = {{"call_id", "call_7"}, {"type", "function_call"}};
  // The first snapshot still shows a running response, so nothing can be rebuilt until a second
  // one is fetched.
  backend().queue_answer("GET", "/responses/resp_fg",
                         Answer{.body = json({{"id", "resp_fg"}, {"status", "in_progress"}}).dump()});
  const json completed = {{"id", "resp_fg"}, {"status", "completed"}, {"output", {msg_1, msg_2, call}}};
  backend().queue_answer("GET", "/responses/resp_fg", Answer{.body = completed.dump()});

  auto stream = open_stream(event_answer(
      sse_chunks({created("resp_fg", false), sequenced("response.output_item.done", 2, {{"item", msg_1}})}),
      Cut::kMidBody));
  ASSERT_TRUE(stream);
  auto run = read_all(*stream);
  ASSERT_FALSE(run.error) << run.error->detail();
  // 2 events read before the break, 2 missing items and 1 final event. msg_1 is in the snapshot as
  // well, but it was delivered from the stream and must not appear twice.
  ASSERT_EQ(run.events.size(), 5u);
  EXPECT_EQ(run.events[2], json({{"type", "response.output_item.done"}, {"item", msg_2}, {"recovered_from_snapshot", true}}));
  EXPECT_EQ(run.events[3], json({{"type", "response.output_item.done"}, {"item", call}, {"recovered_from_snapshot", true}}));
  EXPECT_EQ(run.events[4], json({{"type", "response.completed"}, {"response", completed}, {"recovered_from_snapshot", true}}));
  EXPECT_TRUE(run.ended);
  // Attempt 1 has no closing entry, because its snapshot did not end the wait; only attempt 2
  // reports the connection as back.
  EXPECT_EQ(connection_waits(), (std::vector<json>{{true, 1}, {true, 2}, {false, 2}}));
  EXPECT_EQ(timing.mark("http.snapshot_recovered"),
            json({{"terminal", "response.completed"}, {"missing_output_items", 2}}));
  std::vector<std::string> reasons;
  for (const auto& event : timing.events()) {
    if (event["event"] == "http.reconnecting") reasons.push_back(event["data"]["reason"]);
  }
  // Both tries ask for a snapshot, as a foreground response is not resumed.
  EXPECT_EQ(reasons, (std::vector<std::string>{"response_snapshot", "response_snapshot"}));
  EXPECT_EQ(backend().count("GET", "/responses/resp_fg"), 2u);
}

TEST_F(StreamRecoveryTest, AResumeRefusedWithANonRetryableStatusEndsTheTurn) {
  const std::string long_body(1000, 'e');
  // Answers are served in the order they are queued, so this one meets the resume and the "{}"
  // below meets the snapshot tried after it.
  backend().queue_answer("GET", "/responses/resp_bg", Answer{.status = 404, .body = long_body});
  backend().queue_answer("GET", "/responses/resp_bg", Answer{.status = 404, .body = "{}"});
  auto stream = open_stream(event_answer(sse_chunks({created("resp_bg", true)}), Cut::kMidBody));
  ASSERT_TRUE(stream);
  auto run = read_all(*stream);
  ASSERT_TRUE(run.error);
  const auto* http = run.error->get_if<ChatError::Http>();
  ASSERT_NE(http, nullptr) << run.error->detail();
  EXPECT_EQ(http->status, 404);
  // The reported error is the one from the resume, not the later one from the snapshot, and its
  // body is cut to at most kResumeErrorBodyChars characters.
  EXPECT_EQ(http->body, long_body.substr(0, kResumeErrorBodyChars));
  EXPECT_EQ(backend().count("GET", "/responses/resp_bg"), 2u);  // one resume, one snapshot
}

TEST_F(StreamRecoveryTest, AReadTimeOutTriesOneSnapshotBeforeAnyWaitOrResume) {
  // Long enough that a loaded machine delivers the first two events inside it; the stream then falls silent.
  client_ = open_client(std::chrono::seconds(2));
  const json completed = {{"id", "resp_bg"}, {"status", "completed"}, {"output", json::array()}};
  backend().queue_answer("GET", "/responses/resp_bg", Answer{.body = completed.dump()});
  auto answer = event_answer(sse_chunks({created("resp_bg", true), sequenced("response.in_progress", 2)}));
  // The 20 s pause before the next chunk is far beyond the 2 s the client was opened with, so the
  // read times out while the connection is still up. The run therefore holds the created event and
  // then the final event from the snapshot.
  answer.chunk_interval = std::chrono::seconds(20);
  auto stream = open_stream(answer);
  ASSERT_TRUE(stream);
  auto run = read_all(*stream);
  ASSERT_FALSE(run.error) << run.error->detail();
  ASSERT_EQ(run.events.size(), 2u);
  EXPECT_EQ(run.events[1], json({{"type", "response.completed"}, {"response", completed}, {"recovered_from_snapshot", true}}));
  // No wait was reported and the single request has no query, so the snapshot was taken at once
  // and nothing was resumed.
  EXPECT_TRUE(connection_events_.empty());
  const auto requests = backend().requests("GET", "/responses/resp_bg");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/responses/resp_bg");
}

TEST_F(StreamRecoveryTest, FindsAnUnnamedResponseByItsIdempotencyKey) {
  const std::string key = account::new_request_id();
  const json msg = {{"id", "msg_1"}, {"type", "message"}};
  const json object = {{"id", "resp_j"}, {"status", "completed"}, {"output", {msg}}};
  // The key is the only link to this response, because the one event in the stream is a text delta
  // that carries no response id.
  backend().store_response({.id = "resp_j", .events = {}, .object = object, .idempotency_key = key});
  auto stream = open_stream(
      event_answer(sse_chunks({sequenced("response.output_text.delta", 1, {{"delta", "x"}})}), Cut::kMidBody), key);
  ASSERT_TRUE(stream);
  auto run = read_all(*stream);
  ASSERT_FALSE(run.error) << run.error->detail();
  // The id found through the key is kept on the stream.
  EXPECT_EQ(stream->response_id, "resp_j");
  ASSERT_EQ(run.events.size(), 3u);
  EXPECT_EQ(run.events[1]["item"], msg);
  EXPECT_EQ(run.events[2]["type"], "response.completed");
  EXPECT_EQ(backend().count("GET", "/account/requests/by-key/" + key), 1u);
}

TEST_F(StreamRecoveryTest, AnUnnamedResponseWithoutAKeyIsNotRecovered) {
  ModelResponse response;
  // With neither an id nor a key there is nothing to look up. The error passed in decides the
  // failure code that comes back, and no request is sent.
  auto stream = new_response_stream_state(std::move(response), responses_url_, token_);
  auto recovered = recover_broken_stream(stream, ChatError::BadJson{std::string(kStreamEndedEarly)}, sink_);
  ASSERT_FALSE(recovered);
  EXPECT_EQ(chat_failure_code(recovered.error()), "stream_incomplete");
  EXPECT_EQ(backend().total_count(), 0u);
}

}  // namespace
}  // namespace tarvo::assistant
