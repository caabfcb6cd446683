/*
 * Checks how a response that runs in the background on the server is cancelled. The cancel address
 * is built from the responses URL and the response id, a POST goes there under a time limit, and
 * the answer decides whether the cancel counts as confirmed. A stream dropped after a stop sends
 * that POST by itself if its response was marked as background and had not finished, and leaves a
 * timing mark with the outcome. The watch that tells a stop from a passed deadline is tested on
 * its own, without a server.
 */
#include "assistant/model/background_cancel.hpp"

#include "assistant/tests/stream_stand_in.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using tarvo::testing::Answer;
using testing::event_answer;
using testing::sequenced;
using testing::sse_chunks;
using testing::StreamStandInTest;
using testing::TimingCapture;
using namespace std::chrono_literals;

TEST(BackgroundCancelUrlTest, AddsTheIdAsOneSegment) {
  struct Case {
    std::string url;
    std::string id;
    std::optional<std::string> expected;
  };
  // A slash in the id becomes %2F, so "../../admin" stays one segment and cannot climb the path.
  // "." and ".." contain nothing to encode and would be resolved away as path steps, so they give
  // no URL. The base loses its query and trailing slash before the id is added, and a mailto
  // address has no path to extend.
  const Case cases[] = {
      {"https://api.tarvo.app/v1/responses", "resp_1", "https://api.tarvo.app/v1/responses/resp_1/cancel"},
      {"https://api.tarvo.app/v1/responses/?x=1", "resp_1", "https://api.tarvo.app/v1/responses/resp_1/cancel"},
      {"https://api.tarvo.app/v1/responses", "../../admin", "https://api.tarvo.app/v1/responses/..%2F..%2Fadmin/cancel"},
      {"https://api.tarvo.app/v1/responses", "a?b#c%", "https://api.tarvo.app/v1/responses/a%3Fb%23c%25/cancel"},
      {"https://api.tarvo.app/v1/responses", "..", std::nullopt},
      {"https://api.tarvo.app/v1/responses", ".", std::nullopt},
      {"https://api.tarvo.app/v1/responses", "", std::nullopt},
      {"not a url", "resp_1", std::nullopt},
      {"mailto:someone@example.com", "resp_1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " + " + c.id);
    EXPECT_EQ(background_cancel_url(c.url, c.id), c.expected);
  }
}

// The first case meets both conditions at once, so only the order of the checks decides; a user's
// stop must not be reported as a timeout.
TEST(CancelWatchTest, AStopWinsOverThePassedDeadline) {
  const auto now = std::chrono::steady_clock::now();
  std::stop_source stopped;
  stopped.request_stop();
  struct Case {
    std::string name;
    std::stop_token stop;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::optional<CancelWatchOutcome> expected;
  };
  // A token taken from a temporary stop source outlives it and can never be stopped, which leaves
  // the deadline alone to decide.
  const Case cases[] = {
      {"stopped, deadline passed", stopped.get_token(), now - 1s, CancelWatchOutcome::kCancelled},
      {"deadline passed", std::stop_source().get_token(), now - 1s, CancelWatchOutcome::kDeadlinePassed},
      {"deadline ahead", std::stop_source().get_token(), now + 1h, std::nullopt},
      {"no deadline", std::stop_source().get_token(), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cancel_watch_with_deadline(c.stop, c.deadline).poll(now), c.expected);
  }
}

class BackgroundCancelTest : public StreamStandInTest {};

TEST_F(BackgroundCancelTest, PostsTheCancelAndJudgesTheAnswer) {
  struct Case {
    std::string name;
    Answer answer;
    BackgroundCancelResult::Kind kind;
    bool confirmed;
  };
  // An answer of any status is a response, but the 404 does not confirm the cancel. The silent
  // server answers only after 3 s, later than the call may last.
  const Case cases[] = {
      {"accepted", {.status = 200, .body = "{}"}, BackgroundCancelResult::Kind::kResponse, true},
      {"not found", {.status = 404, .body = "{}"}, BackgroundCancelResult::Kind::kResponse, false},
      {"silent server", {.delay = 3s}, BackgroundCancelResult::Kind::kTimedOut, false},
  };
  const std::string url = *background_cancel_url(responses_url_, "resp_1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend().queue_answer("POST", "/responses/resp_1/cancel", c.answer);
    const auto started = std::chrono::steady_clock::now();
    const auto result = post_background_cancel(client_, url, token_);
    // Lies below the server's 3 s delay, so the last case passes only if the client's own limit
    // ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2900ms);
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.confirmed(), c.confirmed);
  }
  // The timed-out cancel is among the three: the server did receive it, so a timeout does not mean
  // that the request never arrived.
  const auto received = backend().requests("POST", "/responses/resp_1/cancel");
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].header("x-tarvo-model-protocol"), "roles-v1");
  EXPECT_EQ(received[0].header("authorization"), "Bearer " + token_);
  EXPECT_EQ(received[0].body, "");
}

TEST_F(BackgroundCancelTest, ARefusedConnectionIsATransportError) {
  // Port 1 on the local machine is expected to have no listener, so the connection fails at once
  // and must not be reported as a timeout.
  const auto result = post_background_cancel(client_, "https://127.0.0.1:1/v1/responses/r/cancel", token_);
  EXPECT_EQ(result.kind, BackgroundCancelResult::Kind::kTransportError);
  EXPECT_FALSE(result.confirmed());
}

// A cancel is sent only if the response is known by id, runs in the background and has not
// completed; each of the last three cases lacks one of these.
TEST_F(BackgroundCancelTest, DroppingAStoppedBackgroundStreamCancelsItOnce) {
  const json bg = sequenced("response.created", 1, {{"response", {{"id", "resp_bg"}, {"background", true}}}});
  const json fg = sequenced("response.created", 1, {{"response", {{"id", "resp_fg"}, {"background", false}}}});
  const json anonymous = sequenced("response.created", 1);
  const json completed = sequenced("response.completed", 2, {{"response", {{"id", "resp_bg"}}}});
  struct Case {
    std::string name;
    std::vector<json> events;
    std::size_t reads;
    // Without a value, neither a cancel request nor a mark is expected; with one, both are.
    std::optional<bool> confirmed;  // the mark, when one is expected
  };
  const Case cases[] = {
      {"stopped background response", {bg, completed}, 1, true},
      {"finished background response", {bg, completed}, 2, std::nullopt},
      {"foreground response", {fg, completed}, 1, std::nullopt},
      {"response never identified", {anonymous, completed}, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend().clear_requests();
    // The pointer difference is the index of the case. Each case gets its own log directory, so a
    // mark left by an earlier one cannot be found here.
    TimingCapture timing(temp_ / ("logs-" + std::to_string(&c - cases)));
    backend().set_answer("POST", "/responses/resp_bg/cancel", Answer{.body = "{}"});
    auto answer = event_answer(sse_chunks(c.events));
    // Holds the completed event back for 20 s, so after one read the response is still unfinished
    // when the stop comes. The case with two reads needs both events and gets them without a
    // pause.
    answer.chunk_interval = 20s;
    if (c.reads == 2) answer.chunk_interval = 0ms;
    {
      // The stream lives only in this block. Leaving it destroys the stream, which is the drop
      // under test, so requests and mark are looked at after the closing brace.
      std::stop_source stop;
      client_.cancellation = stop.get_token();
      auto stream = open_stream(answer);
      ASSERT_TRUE(stream);
      for (std::size_t i = 0; i < c.reads; ++i) ASSERT_TRUE(handle_model_response(*stream, sink_));
      stop.request_stop();
      auto stopped = handle_model_response(*stream, sink_);
      if (c.reads == 1) {
        ASSERT_FALSE(stopped);
        EXPECT_TRUE(stopped.error().is<ChatError::Cancelled>());
      }
    }
    EXPECT_EQ(backend().count("POST", "/responses/resp_bg/cancel"), c.confirmed ? 1u : 0u);
    const auto mark = timing.mark("http.background_cancel");
    if (c.confirmed) {
      EXPECT_EQ(mark, json({{"confirmed", *c.confirmed}}));
    } else {
      EXPECT_TRUE(mark.is_null()) << mark;
    }
  }
}

}  // namespace
}  // namespace tarvo::assistant
