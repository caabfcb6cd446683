/*
 * Runs the stream reader against an in-process backend that plays scripted answers, and checks the
 * events, errors and timing records that come out. Most tests open a stream on a queued answer and
 * pull events from handle_model_response, directly or through read_all, until it gives an empty
 * result or an error. Tests of background responses read the first event by hand, because the
 * stream learns the response id from it, and only then set the times of the status check. The last
 * test takes the whole path, from the request through call_model_responses to the timing log.
 */
#include "assistant/stream/event_stream_reader.hpp"

#include "assistant/stream/stream_timing.hpp"
#include "assistant/tests/stream_stand_in.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <thread>

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using tarvo::testing::Answer;
using tarvo::testing::Cut;
using testing::event_answer;
using testing::sequenced;
using testing::sse_chunks;
using testing::StreamStandInTest;
using testing::TimingCapture;
using namespace std::chrono_literals;

// Ends with a single line feed and no blank line, so the tests built on it also show that an event
// is given without waiting for the blank line that usually closes one.
std::string data_line(const json& event) { return "data: " + event.dump() + "\n"; }

std::vector<std::string> types_of(const std::vector<json>& events) {
  // An event without a type becomes an empty string instead of throwing, so it shows up as a
  // mismatch in the comparison.
  std::vector<std::string> out;
  for (const auto& event : events) out.push_back(event.value("type", ""));
  return out;
}

class EventStreamReaderTest : public StreamStandInTest {};

TEST_F(EventStreamReaderTest, TurnsBodiesIntoEvents) {
  const json delta = {{"type", "response.output_text.delta"}, {"delta", "Hi"}};
  const json completed = {{"type", "response.completed"}, {"response", {{"status", "completed"}}}};
  const std::string full = data_line(delta);
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::vector<std::string> types;
  };
  // Every body contains an event that finishes the stream: response.completed, error or
  // response.error. In the two error cases a valid event follows and must not be returned. The
  // split case cuts after 9 bytes, at data: {"d, in the middle of a key. In the case with bad
  // bytes, each of ff, fe and c3 becomes a U+FFFD of its own.
  const Case cases[] = {
      {"event name, data and blank line",
       {"event: response.output_text.delta\n" + full + "\n", data_line(completed)},
       {"response.output_text.delta", "response.completed"}},
      {"data line split across chunks",
       {full.substr(0, 9), full.substr(9), data_line(completed)},
       {"response.output_text.delta", "response.completed"}},
      {"foreign and malformed lines",
       {"data: [DONE]\n", "data: {not json\n", ": comment\n", "id: 4\n", "data:   \n",
        data_line({{"type", "keepalive"}}), "data:" + delta.dump() + "  \r\n", data_line(completed)},
       {"response.output_text.delta", "response.completed"}},
      {"bytes that are no UTF-8 read as U+FFFD", {"data: {\"type\":\"x\xff\xfe\xc3y\"}\n", data_line(completed)},
       {"x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy", "response.completed"}},
      {"final event without a line feed", {full, "data: " + completed.dump()},
       {"response.output_text.delta", "response.completed"}},
      {"repeated sequence numbers",
       sse_chunks({sequenced("a", 1), sequenced("b", 2), sequenced("b", 2), sequenced("a", 1), sequenced("c", 3),
                   sequenced("response.completed", 4)}),
       {"a", "b", "c", "response.completed"}},
      {"error ends the stream", {data_line({{"type", "error"}}), full}, {"error"}},
      {"response.error ends the stream", {data_line({{"type", "response.error"}}), full}, {"response.error"}},
      {"response.cancelled does not", {data_line({{"type", "response.cancelled"}}), data_line(completed)},
       {"response.cancelled", "response.completed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = open_stream(event_answer(c.chunks));
    ASSERT_TRUE(stream);
    auto run = read_all(*stream);
    ASSERT_FALSE(run.error) << run.error->detail();
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(types_of(run.events), c.types);
    // Once finished, the body is not read again.
    auto again = handle_model_response(*stream, sink_);
    // The result has two layers: the outer one says that the call succeeded, the empty inner one
    // that there are no more events.
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
  }
}

// A line past its cap is read on with its long strings elided (a call's
// huge arguments); one that is still too long after that is a read error.
TEST_F(EventStreamReaderTest, ALineLongerThanItsCapKeepsItsEventOrIsAReadError) {
  const json completed = {{"type", "response.completed"}, {"response", {{"status", "completed"}}}};
  // A data line of `length` bytes before its line feed, its padding in
  // strings of at most `piece` bytes.
  const std::string head = "data: {\"type\":\"long\",\"pad\":[\"";
  const std::string tail = "\"]}";
  // The length counts head, padding and tail but not the line feed. Three padding bytes are
  // overwritten with "," to close one string and open the next, which leaves the length unchanged.
  // With piece 4 and 10 bytes of padding, bytes 4 to 6 are replaced, giving strings of 4 and 3
  // bytes. The loop condition keeps at least one byte of padding behind each separator.
  const auto line_of = [&](std::size_t length, std::size_t piece) {
    std::string pad(length - head.size() - tail.size(), 'p');
    for (std::size_t at = piece; at + 3 < pad.size(); at += piece + 3) pad.replace(at, 3, "\",\"");
    return head + pad + tail + "\n";
  };
  struct Case {
    std::string name;
    std::size_t length;
    std::size_t piece;
    std::optional<std::string> first_pad;  // none: a read error
  };
  // The last two cases have the same length and differ only in how the padding is split. One long
  // string can be elided, which brings the line back under the cap; in strings of
  // kElidedStringBytes the line stays too long and the read fails. In the first two cases piece is
  // larger than the padding, so no separator is written.
  const Case cases[] = {
      {"at the cap", kStreamLineLimit, kStreamLineLimit, std::string(kStreamLineLimit - head.size() - tail.size(), 'p')},
      {"one byte past it, one long string", kStreamLineLimit + 1, kStreamLineLimit, std::string(kElidedStringValue)},
      {"past it in strings of 1 MiB", kStreamLineLimit + 1, kElidedStringBytes, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = open_stream(event_answer({line_of(c.length, c.piece), data_line(completed)}));
    ASSERT_TRUE(stream);
    // Without a key to look the request up by, recovery gives up at once.
    stream->idempotency_key.reset();
    auto run = read_all(*stream);
    if (c.first_pad) {
      ASSERT_FALSE(run.error) << run.error->detail();
      EXPECT_EQ(types_of(run.events), (std::vector<std::string>{"long", "response.completed"}));
      ASSERT_FALSE(run.events.empty());
      EXPECT_TRUE(run.events[0]["pad"][0] == *c.first_pad);
    } else {
      ASSERT_TRUE(run.error);
      EXPECT_EQ(run.error->detail(), "stream read: " + std::string(kStreamLineTooLong));
      // The completed event behind the long line must not be reached, since the error ends the
      // reading.
      EXPECT_TRUE(run.events.empty());
    }
  }
}

TEST_F(EventStreamReaderTest, LearnsTheResponseIdOnceAndRefusesAnother) {
  TimingCapture timing(temp_ / "logs");
  // The first event sets the id to r1, the second repeats it and passes, and the third names r2
  // and is refused. That gives two events and then the error, with r1 still stored.
  auto stream = open_stream(event_answer(sse_chunks({
      {{"type", "response.created"}, {"response", {{"id", "r1"}, {"background", false}}}},
      {{"type", "response.in_progress"}, {"response", {{"id", "r1"}}}},
      {{"type", "response.in_progress"}, {"response", {{"id", "r2"}}}},
  })));
  ASSERT_TRUE(stream);
  auto run = read_all(*stream);
  EXPECT_EQ(run.events.size(), 2u);
  ASSERT_TRUE(run.error);
  ASSERT_TRUE(run.error->is<ChatError::BadJson>());
  EXPECT_EQ(run.error->get_if<ChatError::BadJson>()->message, kIdentityChangedOnReconnect);
  EXPECT_EQ(stream->response_id, "r1");
  std::size_t identified = 0;
  for (const auto& event : timing.events()) {
    if (event["event"] == "http.response_identified") {
      ++identified;
      // Compares the whole data object, so an extra field in the record would fail as well.
      EXPECT_EQ(event["data"], json({{"response_id", "r1"}}));
    }
  }
  EXPECT_EQ(identified, 1u);
}

TEST_F(EventStreamReaderTest, ChecksAQuietBackgroundResponse) {
  struct Case {
    std::string name;
    Answer snapshot;
    std::string outcome;
    // Compared only when the outcome is "ok"; the failed check leaves it null.
    json status;
    std::vector<std::string> types;
  };
  const json created = {{"type", "response.created"}, {"response", {{"id", "r_bg"}, {"background", true}}}};
  const json item = {{"id", "msg_1"}, {"type", "message"}};
  const json done = {{"type", "response.completed"}, {"response", {{"id", "r_bg"}, {"status", "completed"}}}};
  const Case cases[] = {
      {"snapshot shows the response completed",
       {.body = json({{"id", "r_bg"}, {"status", "completed"}, {"output", {item}}}).dump()},
       "ok",
       "completed",
       {"response.created", "response.output_item.done", "response.completed"}},
      {"failed check is only recorded",
       {.status = 500, .body = R"({"error":{"code":"server_error","message":"down"}})"},
       "request_failed",
       nullptr,
       {"response.created", "response.completed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case logs to a folder of its own, so the stage events counted below cannot come from
    // the case before.
    TimingCapture timing(temp_ / ("logs-" + c.outcome));
    backend().queue_answer("GET", "/responses/r_bg", c.snapshot);
    auto answer = event_answer(sse_chunks({created, done}));
    // The pause between the chunks is the quiet time in which the check has to happen, before the
    // streamed completed event arrives.
    answer.chunk_interval = 400ms;
    auto stream = open_stream(answer);
    ASSERT_TRUE(stream);
    // This read must come before the check is scheduled: response.created carries the id to ask
    // for and the background flag.
    auto first = handle_model_response(*stream, sink_);
    ASSERT_TRUE(first && *first);
    // A quiet stream with its check due now, then every 10 s (the queued
    // answer is used once; the route's own answer is 404 afterwards).
    stream->status_check_interval = 10s;
    stream->next_status_check = std::chrono::steady_clock::now();
    auto run = read_all(*stream);
    ASSERT_FALSE(run.error) << run.error->detail();
    // read_all began after the first event, so it is put back in front to compare the whole
    // sequence.
    run.events.insert(run.events.begin(), **first);
    // In the first case the snapshot supplies the rest: its one output item becomes
    // response.output_item.done, followed by a single response.completed. In the second the check
    // brings nothing, and response.completed comes from the stream itself.
    EXPECT_EQ(types_of(run.events), c.types);
    const auto stage = timing.stage_events("http.check_response_status");
    // One check writes two records, its start and its end. The 10 s interval keeps a second check
    // from adding more during the 400 ms pause.
    ASSERT_EQ(stage.size(), 2u);
    EXPECT_EQ(stage[0]["data"]["metadata"], json({{"response_id", "r_bg"}}));
    EXPECT_EQ(stage[1]["data"]["outcome"], c.outcome);
    if (c.outcome == "ok") {
      EXPECT_EQ(stage[1]["data"]["metadata"]["status"], c.status);
    }
  }
}

// A background response whose last line, without its line feed, waits
// through a status check before the body ends: the line read so far is
// still the final event.
TEST_F(EventStreamReaderTest, AStatusCheckInsideTheLastLineKeepsIt) {
  const json created = {{"type", "response.created"}, {"response", {{"id", "r_bg"}, {"background", true}}}};
  const json done = {{"type", "response.completed"}, {"response", {{"id", "r_bg"}, {"status", "completed"}}}};
  auto answer = event_answer({data_line(created), "data: " + done.dump()});
  // Keeps the body open after the unfinished last line. With a check every 100 ms there is room
  // for several of them before the end of the body completes the line.
  answer.end_pause = 600ms;
  auto stream = open_stream(answer);
  ASSERT_TRUE(stream);
  auto first = handle_model_response(*stream, sink_);
  ASSERT_TRUE(first && *first);
  // Checks (which fail: the route answers 404) every 100 ms while the body
  // is quiet, so some fall inside the last line.
  stream->status_check_interval = 100ms;
  stream->next_status_check = std::chrono::steady_clock::now();
  auto run = read_all(*stream);
  ASSERT_FALSE(run.error) << run.error->detail();
  EXPECT_TRUE(run.ended);
  // Only the final event is expected, since response.created was already taken by the first read.
  EXPECT_EQ(types_of(run.events), (std::vector<std::string>{"response.completed"}));
}

TEST_F(EventStreamReaderTest, AStopEndsABlockedRead) {
  auto answer = event_answer(sse_chunks({{{"type", "response.created"}}, {{"type", "response.completed"}}}));
  // Far longer than the 5 s allowed below, so a return in time can only be due to the stop and not
  // to the next chunk.
  answer.chunk_interval = 30s;
  auto stream = open_stream(answer);
  ASSERT_TRUE(stream);
  // Takes the one event that is sent at once; the next read then has nothing to return until the
  // stop comes.
  ASSERT_TRUE(handle_model_response(*stream, sink_));
  const auto started = std::chrono::steady_clock::now();
  // The stop may arrive before or during the read, and both must end in Cancelled. The jthread
  // joins when it goes out of scope, so it cannot outlive the fixture it uses.
  std::jthread stopper([this] { stop_.request_stop(); });
  auto event = handle_model_response(*stream, sink_);
  ASSERT_FALSE(event);
  EXPECT_TRUE(event.error().is<ChatError::Cancelled>()) << event.error().detail();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(EventStreamReaderTest, ReadsAScriptedAnswerEndToEnd) {
  TimingCapture timing(temp_ / "logs");
  const json usage = {{"input_tokens", 12}, {"output_tokens", 3}, {"total_tokens", 15}};
  std::vector<std::string> deltas;
  {
    backend().queue_answer("POST", "/responses",
                           event_answer(sse_chunks({
                               sequenced("response.output_text.delta", 1, {{"delta", "Hel"}}),
                               sequenced("response.output_text.delta", 2, {{"delta", "lo"}}),
                               sequenced("response.completed", 3, {{"response", {{"id", "resp_e2e"}, {"usage", usage}}}}),
                           })));
    const json body = {{"model", "tarvo-response"}, {"input", "hi"}, {"stream", true}};
    auto response = call_model_responses(client_, responses_url_, token_, body, sink_);
    ASSERT_TRUE(response) << response.error().detail();
    ASSERT_EQ(response->response.status, 200);
    // The stream lives in the inner scope and is destroyed before the log is examined, so a stage
    // that ends with it already counts as closed there.
    auto stream = std::optional(new_response_stream_state(std::move(*response), responses_url_, token_));
    ModelStreamTiming stream_timing;
    for (;;) {
      auto event = handle_model_response(*stream, sink_);
      ASSERT_TRUE(event) << event.error().detail();
      // An empty result is the normal end of the stream; errors have already stopped the test in
      // the line before.
      if (!*event) break;
      // Each event is recorded before it is acted on, so response.completed, with its usage, is
      // already known when finish_model_stream_timing runs.
      record_stream_event_timing(stream_timing, **event);
      if ((**event)["type"] == "response.output_text.delta") deltas.push_back((**event)["delta"]);
      if ((**event)["type"] == "response.completed") finish_model_stream_timing(stream_timing);
    }
  }
  EXPECT_EQ(deltas, (std::vector<std::string>{"Hel", "lo"}));
  // The numbers must be those of the usage object in the completed event: 12 input, 3 output and
  // 15 total tokens.
  const auto recorded = timing.mark("model.response_usage");
  EXPECT_EQ(recorded["response_id"], "resp_e2e");
  EXPECT_EQ(recorded["input_tokens"], 12);
  EXPECT_EQ(recorded["output_tokens"], 3);
  EXPECT_EQ(recorded["total_tokens"], 15);
  EXPECT_EQ(timing.mark("model.stream_summary")["response_completed"], true);
  // Pairs starts with ends by span id: a start adds its stage name and an end removes it. Whatever
  // is left is a stage that was started and never ended.
  std::map<std::uint64_t, std::string> open;
  for (const auto& event : timing.events()) {
    if (event["event"] == "stage.start") open[event["data"]["span_id"]] = event["data"]["stage"];
    if (event["event"] == "stage.end") {
      EXPECT_EQ(event["data"]["outcome"], "ok") << event;
      open.erase(event["data"]["span_id"].get<std::uint64_t>());
    }
  }
  // The message is evaluated only on failure, when the map has at least one entry, so begin() is
  // not dereferenced on an empty map.
  EXPECT_TRUE(open.empty()) << open.begin()->second;
  // An answer read without interruption must not report any connection event.
  EXPECT_TRUE(connection_events_.empty());
}

}  // namespace
}  // namespace tarvo::assistant
