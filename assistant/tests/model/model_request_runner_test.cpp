#include "assistant/model/model_request_runner.hpp"

#include "account/request_id.hpp"
#include "assistant/tests/model_stand_in.hpp"
#include "common/json/json_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using tarvo::testing::Answer;
using tarvo::testing::Cut;
using testing::ModelStandInTest;
using testing::TimingCapture;
using namespace std::chrono_literals;

// "tv-" and three lower-case hexadecimal numbers joined by "-".
bool is_request_id(std::string_view text) {
  if (!text.starts_with("tv-")) return false;
  text.remove_prefix(3);
  int parts = 0;
  // Takes one part per round. With no dash left, find gives npos and substr returns the rest.
  // "tv-1a-2b-3c" yields 1a, 2b and 3c and passes; "tv-1a--3c" fails at the empty middle part, and
  // a trailing dash fails in the same way at the end.
  for (;;) {
    const std::size_t dash = text.find('-');
    const std::string_view part = text.substr(0, dash);
    const bool hex = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    if (!hex) return false;
    ++parts;
    if (dash == std::string_view::npos) break;
    text.remove_prefix(dash + 1);
  }
  return parts == 3;
}

// Reduces events to a list that can be compared in one step. A stage event gets its stage name
// added, as in "stage.start http.wait_headers". The turn's start and the heartbeats are left out,
// as they do not belong to a single request. Other events keep their name, so an unexpected one
// breaks the comparison.
std::vector<std::string> event_names(const std::vector<json>& events) {
  std::vector<std::string> names;
  for (const auto& event : events) {
    const std::string name = event["event"];
    if (name == "stage.start" || name == "stage.end") {
      names.push_back(name + " " + event["data"]["stage"].get<std::string>());
    } else if (name != "turn.start" && name != "heartbeat") {
      names.push_back(name);
    }
  }
  return names;
}

TEST(ContinuationContract, ReadsThePreviousResponseAndTheInputItems) {
  struct Case {
    const char* name;
    json body;
    json contract;
  };
  // A missing or text input gives null items, but an empty array stays an empty array. Each array
  // entry yields one item, even "not an object", so positions match the input. A string type wins
  // over the role: the tool output stays "function_call_output". The type 3 is no string, so that
  // item falls back to "assistant", and its numeric call_id becomes null. Message content is not
  // copied into the contract.
  const Case cases[] = {
      {"a text input and no previous response", {{"input", "hello"}},
       {{"previous_response_id", nullptr}, {"input_items", nullptr}}},
      {"no input at all", {{"previous_response_id", "resp_1"}},
       {{"previous_response_id", "resp_1"}, {"input_items", nullptr}}},
      {"a previous response id that is not a string", {{"previous_response_id", 7}, {"input", json::array()}},
       {{"previous_response_id", nullptr}, {"input_items", json::array()}}},
      {"type first, then role, then null",
       {{"input",
         {{{"type", "function_call_output"}, {"call_id", "call_1"}, {"role", "tool"}},
          {{"role", "user"}, {"content", "hi"}},
          {{"content", "neither"}},
          {{"type", 3}, {"role", "assistant"}, {"call_id", 9}},
          "not an object"}}},
       {{"previous_response_id", nullptr},
        {"input_items",
         {{{"type", "function_call_output"}, {"call_id", "call_1"}},
          {{"type", "user"}, {"call_id", nullptr}},
          {{"type", nullptr}, {"call_id", nullptr}},
          {{"type", "assistant"}, {"call_id", nullptr}},
          {{"type", nullptr}, {"call_id", nullptr}}}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(continuation_contract(c.body), c.contract) << c.name;
  }
}

TEST(TimingRequestId, KeepsOnlyVisibleAsciiCutTo200Characters) {
  struct Case {
    const char* name;
    account::HttpHeaders headers;
    std::optional<std::string> expected;
  };
  const std::string long_id(300, 'r');
  // One byte outside the accepted set drops the whole id; it is not cleaned up. Length is treated
  // differently: 300 characters are cut to the first 200. The header name matches in any case, and
  // with two such headers the first counts.
  const Case cases[] = {
      {"absent", {{"content-type", "text/plain"}}, std::nullopt},
      {"plain, any case of the name", {{"X-Request-Id", "req_1"}}, "req_1"},
      {"the first of two", {{"x-request-id", "req_1"}, {"x-request-id", "req_2"}}, "req_1"},
      {"a tab is kept", {{"x-request-id", "a\tb"}}, "a\tb"},
      {"a byte above 0x7E", {{"x-request-id", "req\x80"}}, std::nullopt},
      {"a control byte", {{"x-request-id", "req\x01"}}, std::nullopt},
      {"300 characters", {{"x-request-id", long_id}}, long_id.substr(0, 200)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timing_request_id(c.headers), c.expected) << c.name;
  }
}

class ModelRequestRunnerTest : public ModelStandInTest {
 protected:
  void TearDown() override {
    // Several tests here leave an answer held on purpose; it is released before the base class
    // takes the backend down.
    backend().release_held();
    ModelStandInTest::TearDown();
  }

  // The input item has a role but no type and no call_id, so the continuation mark is expected to
  // show it as type "user" with a null call_id.
  json request_body(bool streaming) const {
    return {{"model", "tarvo-response"},
            {"previous_response_id", "resp_0"},
            {"input", {{{"role", "user"}, {"content", "hello"}}}},
            {"stream", streaming}};
  }
};

TEST_F(ModelRequestRunnerTest, SendsASignedRequestAndHandsBackItsOpenBody) {
  for (const bool streaming : {true, false}) {
    SCOPED_TRACE(streaming ? "streaming" : "not streaming");
    backend().clear_requests();
    TimingCapture timing(temp_ / (streaming ? "logs-stream" : "logs-plain"));
    const json body = request_body(streaming);
    const std::string key = account::new_request_id();

    {
      // The enclosing block ends the response's lifetime before the timing events are read.
      // Without it the body stage would still be open, and its end would be missing from the list
      // below.
      auto response = send_model_request_blocking(client_, responses_url_, token_, body, streaming, key);
      ASSERT_TRUE(response) << response.error().detail();
      EXPECT_EQ(response->response.status, 200);
      EXPECT_EQ(response->idempotency_key, key);
      // Only the head has been read when the call returns, and the response id is not taken from
      // it; the field stays empty here, while a resume fills it in.
      EXPECT_EQ(response->response_id, std::nullopt);
      auto text = read_body(client_, response->response.body);
      ASSERT_TRUE(text) << text.error().detail();
      EXPECT_EQ(json::parse(*text)["object"], "response");
    }

    const auto received = backend().requests("POST", "/responses");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].signature_rejection, std::nullopt);
    EXPECT_EQ(received[0].header("idempotency-key"), key);
    EXPECT_TRUE(is_request_id(*received[0].header("idempotency-key")));
    EXPECT_EQ(received[0].header("accept"), streaming ? "text/event-stream" : "application/json");
    EXPECT_EQ(received[0].header("content-type"), "application/json");
    EXPECT_EQ(received[0].header("authorization"), "Bearer " + token_);
    EXPECT_EQ(received[0].header("x-tarvo-model-protocol"), "roles-v1");
    // Compared as bytes, not as parsed JSON, so a change in key order or spacing would fail as
    // well.
    EXPECT_EQ(received[0].body, common::write_json(body));

    const auto events = timing.events();
    // The whole sequence is compared, not just its members. The contract is recorded before
    // encoding starts, and each stage ends before the next one begins.
    EXPECT_EQ(event_names(events),
              (std::vector<std::string>{"http.continuation_contract", "stage.start http.encode_request",
                                        "stage.end http.encode_request", "stage.start http.wait_headers",
                                        "stage.end http.wait_headers", "stage.start http.response_body",
                                        "stage.end http.response_body"}));
    EXPECT_EQ(timing.mark("http.continuation_contract"),
              (json{{"previous_response_id", "resp_0"}, {"input_items", {{{"type", "user"}, {"call_id", nullptr}}}}}));
    const auto encode = timing.stage_events("http.encode_request");
    EXPECT_EQ(encode[1]["data"]["outcome"], "ok");
    // The size is that of the encoded body, so it must equal the number of bytes the backend
    // received.
    EXPECT_EQ(encode[1]["data"]["metadata"], (json{{"request_bytes", received[0].body.size()}}));
    const auto wait = timing.stage_events("http.wait_headers");
    EXPECT_EQ(wait[0]["data"]["metadata"], (json{{"streaming", streaming}}));
    EXPECT_EQ(wait[1]["data"]["outcome"], "ok");
    EXPECT_EQ(wait[1]["data"]["metadata"]["status"], 200);
    EXPECT_TRUE(wait[1]["data"]["metadata"]["request_id"].get<std::string>().starts_with("req_"));
    // Nobody closed the body stage: dropping the response ended it.
    EXPECT_EQ(timing.stage_events("http.response_body")[1]["data"]["outcome"], "interrupted");
  }
}

TEST_F(ModelRequestRunnerTest, AnyStatusComesBackForTheCallerToJudge) {
  struct Case {
    const char* name;
    Answer answer;
  };
  // Each of these statuses counts as a successful call, and the caller gets the unread body with
  // it. For the 302 this also means that the Location header is left alone; a client that followed
  // it would break the count of one request checked below.
  const Case cases[] = {
      {"a server error", {.status = 500, .headers = {{"x-request-id", "req_500"}}, .body = R"({"error":"boom"})"}},
      {"a key already used", {.status = 409, .body = R"({"error":"idempotency_key_reused"})"}},
      {"a redirect, not followed",
       {.status = 302, .headers = {{"Location", "https://api.tarvo.app/v1/elsewhere"}}, .body = ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend().clear_requests();
    backend().queue_answer("POST", "/responses", c.answer);
    TimingCapture timing(temp_ / ("logs-" + std::to_string(c.answer.status)));

    auto response =
        send_model_request_blocking(client_, responses_url_, token_, request_body(true), true, account::new_request_id());
    ASSERT_TRUE(response) << response.error().detail();
    EXPECT_EQ(response->response.status, c.answer.status);
    auto text = read_body(client_, response->response.body);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.answer.body);
    const auto wait = timing.stage_events("http.wait_headers");
    // "ok" says only that a head arrived. The stage reports a 500 the same way as a 200 and leaves
    // the difference to the status in its metadata.
    EXPECT_EQ(wait[1]["data"]["outcome"], "ok");
    EXPECT_EQ(wait[1]["data"]["metadata"]["status"], c.answer.status);
    EXPECT_EQ(backend().total_count(), 1u);  // one request; no second one after the redirect
    const auto received = backend().requests("POST", "/responses");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].signature_rejection, std::nullopt);
    EXPECT_TRUE(is_request_id(received[0].header("idempotency-key").value_or("")));
  }
}

TEST_F(ModelRequestRunnerTest, ARequestThatCannotBeSentSendsNothing) {
  struct Case {
    const char* name;
    std::string url;
    std::string token;
    bool signed_out;
    std::string failure_code;
    std::optional<std::string> bad_json_text;
  };
  // The rows fail in two ways. In the first three the request itself cannot be built: there is no
  // valid URL, no host, or a token whose line break cannot be part of a header value. The last two
  // could be built but are refused, because the destination is another origin or because no
  // session is there to sign with; those carry a message of their own.
  const Case cases[] = {
      {"not a URL", "plain words", token_, false, "network_request", std::nullopt},
      {"a URL without a host", "file:///v1/responses", token_, false, "network_request", std::nullopt},
      {"a token with a line break", responses_url_, token_ + "\r\nX-Evil: 1", false, "network_request", std::nullopt},
      {"another origin", "https://elsewhere.example/v1/responses", token_, false, "request_failed",
       "Invalid managed request destination"},
      {"a signed-out session", responses_url_, token_, true, "request_failed",
       "Sign in again to enable secure Tarvo requests"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing in the loop signs in again, so this row has to stay last. Any row placed after it
    // would run without a session too.
    if (c.signed_out) {
      ASSERT_TRUE(account::set_account_session(std::nullopt));
    }
    TimingCapture timing(temp_ / ("logs-" + std::to_string(&c - cases)));

    auto response =
        send_model_request_blocking(client_, c.url, c.token, request_body(true), true, account::new_request_id());
    ASSERT_FALSE(response);
    EXPECT_EQ(chat_failure_code(response.error()), c.failure_code) << response.error().detail();
    if (c.bad_json_text) {
      ASSERT_TRUE(response.error().is<ChatError::BadJson>());
      EXPECT_EQ(response.error().get_if<ChatError::BadJson>()->message, *c.bad_json_text);
    } else {
      // A row without a message text is a build failure: the error is of the network type although
      // nothing was sent.
      ASSERT_TRUE(response.error().is<ChatError::Network>());
      EXPECT_EQ(response.error().get_if<ChatError::Network>()->error.kind, HttpErrorKind::kBuild);
    }
    const auto encode = timing.stage_events("http.encode_request");
    ASSERT_EQ(encode.size(), 2u);
    // A failure during encoding does not close the stage with a result, so it ends as
    // "interrupted" and without request_bytes. The wait stage never opens, which places all these
    // failures before the sending.
    EXPECT_EQ(encode[1]["data"]["outcome"], "interrupted");
    EXPECT_EQ(encode[1]["data"]["metadata"], json::object());
    EXPECT_TRUE(timing.stage_events("http.wait_headers").empty());
    EXPECT_EQ(backend().count("POST", "/responses"), 0u);
  }
}

TEST_F(ModelRequestRunnerTest, TransportFailuresCloseTheWaitWithTheirFailureCode) {
  struct Case {
    const char* name;
    Answer answer;
    std::chrono::milliseconds read_timeout;
    std::string failure_code;
  };
  // The first row's timeout is 15 minutes, so a dropped connection cannot be mistaken for a slow
  // one. The second holds the answer without end and allows 300 ms, so that only the timeout can
  // end the wait.
  const Case cases[] = {
      {"connection dropped before the head", {.cut = Cut::kBeforeHead}, 900'000ms, "network_request"},
      {"silent past the read timeout", {.hold = true}, 300ms, "network_timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend().queue_answer("POST", "/responses", c.answer);
    TimingCapture timing(temp_ / ("logs-" + c.failure_code));
    // The read timeout is given when a client is opened, so each case opens its own and leaves the
    // fixture's client as it is.
    const ModelClient client = open_client(c.read_timeout);

    auto response =
        send_model_request_blocking(client, responses_url_, token_, request_body(true), true, account::new_request_id());
    ASSERT_FALSE(response);
    ASSERT_TRUE(response.error().is<ChatError::Network>()) << response.error().detail();
    EXPECT_EQ(chat_failure_code(response.error()), c.failure_code) << response.error().detail();
    const auto wait = timing.stage_events("http.wait_headers");
    ASSERT_EQ(wait.size(), 2u);
    // On a transport failure the stage's outcome is the failure code itself, and there is no
    // status to put into the metadata.
    EXPECT_EQ(wait[1]["data"]["outcome"], c.failure_code);
    EXPECT_EQ(wait[1]["data"]["metadata"], json::object());
    EXPECT_TRUE(timing.stage_events("http.response_body").empty());
  }
}

TEST_F(ModelRequestRunnerTest, AStopBeforeSendingSendsNothing) {
  TimingCapture timing(temp_ / "logs");
  stop_.request_stop();
  auto response =
      send_model_request_blocking(client_, responses_url_, token_, request_body(true), true, account::new_request_id());
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().is<ChatError::Cancelled>());
  EXPECT_EQ(response.error().message(), "stopped by user");
  // A stop that was already requested does not skip the stages: the wait is still opened and then
  // closed as cancelled, yet no request reaches the backend.
  EXPECT_EQ(timing.stage_events("http.wait_headers")[1]["data"]["outcome"], "cancelled");
  EXPECT_EQ(backend().count("POST", "/responses"), 0u);
}

// The stop arrives from another thread while the server sits on the head.
struct StopRun {
  // The first value is only a placeholder; stop_after_arrival overwrites it when the send returns.
  tl::expected<ModelResponse, ChatError> result = tl::unexpected(ChatError::Cancelled{});
  std::chrono::nanoseconds latency{};  // from setting the flag to the return
};

class StopLatencyTest : public ModelRequestRunnerTest {
 protected:
  // Sends a request and stops it `stop_after` the stand-in has received it.
  StopRun stop_after_arrival(std::stop_source& stop, const ModelClient& client, std::chrono::milliseconds stop_after) {
    // Read before the request is sent, so it is the total that this request will bring the backend
    // to. The fifty-run test does not clear earlier requests: its third run finds two and waits
    // for three. Waiting for a fixed count of one would let the stop go out before the request
    // arrived.
    const std::size_t arrivals = backend().count("POST", "/responses") + 1;
    std::atomic<std::chrono::steady_clock::rep> stopped_at{0};
    std::jthread stopper([&] {
      // If the request never arrives, no stop is sent and stopped_at stays 0, so the latency comes
      // out as the full clock reading and fails the callers' bounds.
      if (!backend().wait_for_count("POST", "/responses", arrivals, 10s)) return;
      // The scenario's timing: how long the server has been silent when
      // the user presses stop.
      std::this_thread::sleep_for(stop_after);
      stopped_at = std::chrono::steady_clock::now().time_since_epoch().count();
      stop.request_stop();
    });
    StopRun run;
    run.result =
        send_model_request_blocking(client, responses_url_, token_, request_body(true), true, account::new_request_id());
    const auto returned_at = std::chrono::steady_clock::now().time_since_epoch().count();
    // The lambda refers to local variables, and stopped_at is read next, so the thread has to be
    // finished by then. The return time was already taken and does not include the join.
    stopper.join();
    run.latency = std::chrono::nanoseconds(returned_at - stopped_at.load());
    return run;
  }
};

TEST_F(StopLatencyTest, AStopWhileTheHeadIsHeldEndsTheRequestAtOnce) {
  // The stand-in sits on the head for ten seconds; the stop comes at one.
  backend().queue_answer("POST", "/responses", {.delay = 10s});
  TimingCapture timing(temp_ / "logs");
  const StopRun run = stop_after_arrival(stop_, client_, 1s);

  ASSERT_FALSE(run.result);
  EXPECT_TRUE(run.result.error().is<ChatError::Cancelled>()) << run.result.error().detail();
  EXPECT_LT(run.latency, 250ms);
  const auto wait = timing.stage_events("http.wait_headers");
  ASSERT_EQ(wait.size(), 2u);
  EXPECT_EQ(wait[1]["data"]["outcome"], "cancelled");
  EXPECT_TRUE(timing.stage_events("http.response_body").empty());
}

// The client notices a stop within one 25 ms polling period; on a quiet
// machine the 95th percentile stays under 60 ms. The bound here leaves room
// for a machine busy with parallel test programs under the sanitizers, and is
// still far below the held answer the stop cuts short.
TEST_F(StopLatencyTest, NinetyFifthPercentileOfFiftyStopsStaysShort) {
  constexpr int kRuns = 50;
  std::vector<std::chrono::nanoseconds> latencies;
  for (int i = 0; i < kRuns; ++i) {
    backend().queue_answer("POST", "/responses", {.hold = true});
    // Each run needs its own source and a client opened on its token, since a source that has been
    // stopped cannot be used for another run.
    std::stop_source stop;
    auto client = open_model_http_client(stop.get_token(), kTurnReadTimeout);
    ASSERT_TRUE(client);
    // Offsets spread the stops over the client's 25 ms polling period.
    const StopRun run = stop_after_arrival(stop, *client, std::chrono::milliseconds(5 + (i * 7) % 30));
    ASSERT_FALSE(run.result);
    ASSERT_TRUE(run.result.error().is<ChatError::Cancelled>()) << run.result.error().detail();
    latencies.push_back(run.latency);
    // The request was abandoned: the stand-in sees its client leave.
    ASSERT_TRUE(backend().wait_for_released(5s));
  }
  std::sort(latencies.begin(), latencies.end());
  // The nearest-rank percentile, rounded up in integers: (50 * 95 + 99) / 100 is 48, so index 47,
  // the 48th smallest of the sorted values. The two slowest runs may exceed the bound without
  // failing the test.
  const auto p95 = latencies[(kRuns * 95 + 99) / 100 - 1];
  // Recorded in microseconds and before the check, so the report has the figures even when the
  // bound is missed.
  RecordProperty("p95_stop_latency_us", static_cast<int>(p95.count() / 1000));
  RecordProperty("max_stop_latency_us", static_cast<int>(latencies.back().count() / 1000));
  EXPECT_LT(p95, 150ms);
}

}  // namespace
}  // namespace tarvo::assistant
