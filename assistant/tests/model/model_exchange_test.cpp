// Resumed streams, response snapshots and the record of a request by its
// key, against the stand-in backend.

#include "account/request_id.hpp"
#include "assistant/model/model_request_runner.hpp"
#include "assistant/model/request_recovery.hpp"
#include "assistant/model/response_snapshot.hpp"
#include "assistant/stream/stream_resume.hpp"
#include "assistant/tests/model_stand_in.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <thread>

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using tarvo::testing::Answer;
using tarvo::testing::Cut;
using tarvo::testing::server_sent_event;
using tarvo::testing::StoredResponse;
using testing::ModelStandInTest;
using testing::TimingCapture;
using namespace std::chrono_literals;

// Sequence numbers start at 1, so event n sits at index n - 1, and the events after cursor c are
// those from index c on. Each delta is its own number as text, which makes a missing or repeated
// event show up in a comparison.
std::vector<json> numbered_events(std::uint64_t count) {
  std::vector<json> events;
  for (std::uint64_t n = 1; n <= count; ++n) {
    events.push_back({{"type", "response.output_text.delta"}, {"delta", std::to_string(n)}, {"sequence_number", n}});
  }
  return events;
}

// `from` is an index, not a sequence number. With five events, stream_of(events, 2) gives events
// 3, 4 and 5, exactly what a resume with cursor 2 has to replay.
std::string stream_of(const std::vector<json>& events, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < events.size(); ++i) text += server_sent_event(events[i]);
  return text;
}

class ModelExchangeTest : public ModelStandInTest {
 protected:
  void TearDown() override {
    // Held answers are let go before the base teardown runs, so that it does not meet a request
    // still waiting for its head.
    backend().release_held();
    ModelStandInTest::TearDown();
  }

  // Runs `call` while another thread stops the turn once the stand-in has
  // received `route`; returns how long after the stop `call` came back.
  template <class Call>
  std::chrono::nanoseconds stop_once_received(std::string_view route, Call&& call) {
    // Steady-clock ticks, written by the stopper thread. The result reads the tick difference as
    // nanoseconds, so it depends on the clock counting in that unit.
    std::atomic<std::chrono::steady_clock::rep> stopped_at{0};
    std::jthread stopper([&] {
      // If no request is held within ten seconds the thread leaves without stopping anything.
      // stopped_at then stays 0, and the returned latency is the whole clock reading, far above
      // the bound a caller checks.
      if (!backend().wait_for_held(1, 10s)) return;
      // The time is taken before the stop is requested, so the latency includes the stop's whole
      // way to the waiting call and cannot come out negative.
      stopped_at = std::chrono::steady_clock::now().time_since_epoch().count();
      stop_.request_stop();
    });
    call();
    const auto returned_at = std::chrono::steady_clock::now().time_since_epoch().count();
    // The return time is read before this join, so the join is not part of the latency. Joining
    // before stopped_at is read guarantees that the thread has finished writing it, even if `call`
    // came back early for another reason.
    stopper.join();
    // Exactly one request: a stopped call must not try again.
    EXPECT_EQ(backend().count("GET", route), 1u);
    return std::chrono::nanoseconds(returned_at - stopped_at.load());
  }
};

// ---- stream resume ----

TEST_F(ModelExchangeTest, AResumeReplaysTheEventsAfterTheCursor) {
  const auto events = numbered_events(5);
  backend().store_response({.id = "resp_7", .events = events});
  TimingCapture timing(temp_ / "logs");

  auto resumed = resume_model_stream_blocking(client_, responses_url_, token_, "resp_7", 2);
  ASSERT_TRUE(resumed) << resumed.error().detail();
  EXPECT_EQ(resumed->response.status, 200);
  EXPECT_EQ(resumed->response_id, "resp_7");
  // A resume names the response and has no key, the reverse of send_model_request_blocking, which
  // returns the caller's key and no response id.
  EXPECT_EQ(resumed->idempotency_key, std::nullopt);
  EXPECT_EQ(read_body(client_, resumed->response.body), stream_of(events, 2));

  const auto received = backend().requests("GET", "/responses/resp_7");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].target, "/v1/responses/resp_7?stream=true&starting_after=2");
  EXPECT_EQ(received[0].header("accept"), "text/event-stream");
  EXPECT_EQ(received[0].header("authorization"), "Bearer " + token_);
  EXPECT_EQ(received[0].header("x-tarvo-model-protocol"), "roles-v1");
  // Unlike the POST that starts a response, the resuming GET goes out without a signature header.
  EXPECT_EQ(received[0].header("signature"), std::nullopt);
  EXPECT_TRUE(received[0].body.empty());
  const auto stage = timing.stage_events("http.resumed_body");
  ASSERT_EQ(stage.size(), 1u);  // open until the owner closes it
  EXPECT_EQ(stage[0]["data"]["metadata"], (json{{"cursor", 2}}));
}

TEST_F(ModelExchangeTest, AnIdIsSentAsOneSegment) {
  backend().store_response({.id = "a/b", .events = numbered_events(8)});
  // Two things could add a path segment here: the trailing slash of the base URL and the slash
  // inside the id. The first must not lead to "//", and the second has to travel as %2F.
  auto resumed = resume_model_stream_blocking(client_, responses_url_ + "/", token_, "a/b", 7);
  ASSERT_TRUE(resumed) << resumed.error().detail();
  EXPECT_EQ(resumed->response.status, 200);
  const auto received = backend().all_requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].target, "/v1/responses/a%2Fb?stream=true&starting_after=7");
}

TEST_F(ModelExchangeTest, AResumeAnsweredWithAnErrorStillOpensItsBody) {
  TimingCapture timing(temp_ / "logs");
  // The largest cursor, 18446744073709551615, has to reach the timing metadata unchanged. Passing
  // it through a signed 64-bit integer would turn it into -1.
  auto resumed = resume_model_stream_blocking(client_, responses_url_, token_, "resp_unknown",
                                              std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(resumed) << resumed.error().detail();
  // An HTTP error status is still a successful call: the caller gets the status and the open body
  // and decides what they mean. The body stage is therefore recorded for a 404 too.
  EXPECT_EQ(resumed->response.status, 404);
  EXPECT_EQ(timing.stage_events("http.resumed_body")[0]["data"]["metadata"],
            (json{{"cursor", std::numeric_limits<std::uint64_t>::max()}}));
}

TEST_F(ModelExchangeTest, ABrokenStreamGoesOnFromTheLastEventProcessed) {
  const auto events = numbered_events(5);
  std::vector<std::string> first_part;
  for (std::size_t i = 0; i < 3; ++i) first_part.push_back(server_sent_event(events[i]));
  // The POST delivers events 1 to 3 and then breaks off, while the stored response holds all five.
  // The last event seen is number 3, so a resume with cursor 3 must bring 4 and 5 and nothing
  // twice.
  backend().queue_answer("POST", "/responses",
                         {.content_type = "text/event-stream", .chunks = first_part, .cut = Cut::kMidBody});
  backend().store_response({.id = "resp_9", .events = events});

  auto response = send_model_request_blocking(client_, responses_url_, token_, {{"input", "hi"}, {"stream", true}},
                                              true, account::new_request_id());
  ASSERT_TRUE(response) << response.error().detail();
  std::string before_break;
  tl::expected<BodyRead, ChatError> chunk;
  // The loop ends either on an error or on a read that is not a chunk. The assertion after it
  // accepts only the error, so a cut body that looked like a normal end would fail the test.
  while ((chunk = wait_for_cancel_flag(client_, response->response.body)) && chunk->kind == BodyRead::Kind::kChunk) {
    before_break += chunk->bytes;
  }
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chat_failure_code(chunk.error()), "network_body") << chunk.error().detail();
  // What arrived before the break is handed out in full; the error comes only after the third
  // event.
  EXPECT_EQ(before_break, stream_of({events.begin(), events.begin() + 3}, 0));

  auto resumed = resume_model_stream_blocking(client_, responses_url_, token_, "resp_9", 3);
  ASSERT_TRUE(resumed) << resumed.error().detail();
  EXPECT_EQ(read_body(client_, resumed->response.body), stream_of(events, 3));
}

TEST_F(ModelExchangeTest, AResumeURLThatCannotBeMadeSendsNothing) {
  struct Case {
    const char* url;
    const char* id;
  };
  // "plain words" and the empty string have no scheme and do not parse. The mailto address does
  // parse, but it has no path to which segments could be added. The resume reports all of them
  // with the same message.
  const Case cases[] = {{"plain words", "r1"}, {"mailto:someone@example.com", "r1"}, {"", "r1"}};
  TimingCapture timing(temp_ / "logs");
  for (const Case& c : cases) {
    auto resumed = resume_model_stream_blocking(client_, c.url, token_, c.id, 1);
    ASSERT_FALSE(resumed) << c.url;
    ASSERT_TRUE(resumed.error().is<ChatError::BadJson>()) << c.url;
    EXPECT_EQ(resumed.error().get_if<ChatError::BadJson>()->message, "Invalid response resume URL");
  }
  // The URL is refused before any timing stage is opened and before a connection is made.
  EXPECT_EQ(backend().total_count(), 0u);
  EXPECT_TRUE(timing.stage_events("http.resumed_body").empty());
}

// ---- response snapshots ----

TEST_F(ModelExchangeTest, ASnapshotIsTheResponseObjectAsTheBackendHoldsIt) {
  const json object = {{"id", "resp_7"}, {"status", "in_progress"}, {"output", {{{"type", "message"}}}}};
  backend().store_response({.id = "resp_7", .object = object});
  TimingCapture timing(temp_ / "logs");

  // The base URL carries a trailing slash and a query. Neither may survive: the target expected
  // below is the plain path with the id and no "?x=1".
  auto snapshot = fetch_response_snapshot_blocking(client_, responses_url_ + "/?x=1", token_, "resp_7");
  ASSERT_TRUE(snapshot) << snapshot.error().detail();
  EXPECT_EQ(*snapshot, object);
  const auto received = backend().all_requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].target, "/v1/responses/resp_7");
  EXPECT_EQ(received[0].header("accept"), "application/json");
  EXPECT_EQ(received[0].header("authorization"), "Bearer " + token_);
  EXPECT_EQ(received[0].header("x-tarvo-model-protocol"), "roles-v1");
  // The caller records its own timing.
  EXPECT_EQ(timing.events().size(), 1u);
}

TEST_F(ModelExchangeTest, ASnapshotAnswerThatIsNoObjectIsAnError) {
  struct Case {
    const char* name;
    Answer answer;
    std::string failure_code;
    // When set, the code, message and diagnostic are all compared. The context-length row leaves
    // it empty and is judged by its failure code alone.
    std::optional<ChatError::Api> api;
  };
  // The failure follows from the body more than from the status. A JSON error object gives an API
  // error, and its top-level id ends up in the diagnostic text. A context-length code gets a
  // failure code of its own. HTML or an empty body counts as undecodable whether the status is 500
  // or 200.
  const Case cases[] = {
      {"an error body", {.status = 500, .body = R"({"error":{"code":"server_error","message":"boom"},"id":"resp_7"})"},
       "request_failed", ChatError::Api{"server_error", "boom", " (response ID: resp_7)"}},
      {"a context-length error", {.status = 400, .body = R"({"error":{"code":"context_length_exceeded"}})"},
       "context_limit_exceeded", std::nullopt},
      {"an HTML error page", {.status = 500, .content_type = "text/html", .body = "<html>oops</html>"},
       "network_body", std::nullopt},
      {"an HTML page answered 200", {.status = 200, .content_type = "text/html", .body = "<html></html>"},
       "network_body", std::nullopt},
      {"an empty 200", {.status = 200, .body = ""}, "network_body", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend().queue_answer("GET", "/responses/resp_7", c.answer);
    auto snapshot = fetch_response_snapshot_blocking(client_, responses_url_, token_, "resp_7");
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(chat_failure_code(snapshot.error()), c.failure_code) << snapshot.error().detail();
    if (c.api) {
      const auto* api = snapshot.error().get_if<ChatError::Api>();
      ASSERT_NE(api, nullptr);
      EXPECT_EQ(api->code, c.api->code);
      EXPECT_EQ(api->message, c.api->message);
      EXPECT_EQ(api->diagnostic, c.api->diagnostic);
    }
    // A connection cut in mid-body also gives "network_body", as in the broken-stream test, so the
    // kind is checked as well to show that decoding was what failed.
    if (c.failure_code == "network_body") {
      EXPECT_EQ(snapshot.error().get_if<ChatError::Network>()->error.kind, HttpErrorKind::kDecode);
    }
  }
}

TEST_F(ModelExchangeTest, ASnapshotURLThatCannotBeMadeSendsNothing) {
  auto snapshot = fetch_response_snapshot_blocking(client_, "plain words", token_, "resp_7");
  ASSERT_FALSE(snapshot);
  ASSERT_TRUE(snapshot.error().is<ChatError::BadJson>());
  EXPECT_EQ(snapshot.error().get_if<ChatError::BadJson>()->message, "Invalid response snapshot URL");
  EXPECT_EQ(backend().total_count(), 0u);
}

// ---- the record of a request by its key ----

TEST_F(ModelExchangeTest, TheRecordOfAStoredRequestNamesItsResponse) {
  const std::string key = account::new_request_id();
  backend().store_response({.id = "resp_42", .idempotency_key = key});
  // The lookup does not go below the responses URL. The "/responses" segment and the query are
  // replaced by the account path, and the key becomes its last segment.
  auto found = recover_model_request_blocking(client_, responses_url_ + "?x=1", token_, key);
  ASSERT_TRUE(found) << found.error().detail();
  EXPECT_EQ(*found, "resp_42");
  const auto received = backend().all_requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].target, "/v1/account/requests/by-key/" + key);
  EXPECT_EQ(received[0].header("authorization"), "Bearer " + token_);
  EXPECT_EQ(received[0].header("x-tarvo-model-protocol"), "roles-v1");
}

TEST_F(ModelExchangeTest, OnlyAStoredRecordWithAUsableIdGivesAnId) {
  // The longest id that is accepted. One byte more and the id is dropped, not cut to 200.
  const std::string id_200(200, 'r');
  struct Case {
    const char* name;
    Answer answer;
    std::optional<std::string> id;
  };
  // None of these rows is an error: the call succeeds and holds an empty optional when there is no
  // usable id. "stored" has to be the boolean true, not the string. The 404 row carries a body
  // that would otherwise be accepted, so the status must be checked too. The 500 row is larger
  // than the 65,536-byte budget but does not report that, so the budget does not matter for a
  // failed status.
  const Case cases[] = {
      {"stored, six characters", {.body = R"({"stored":true,"upstream_response_id":"resp_6"})"}, "resp_6"},
      {"stored, 200 bytes", {.body = json{{"stored", true}, {"upstream_response_id", id_200}}.dump()}, id_200},
      {"stored, 201 bytes", {.body = json{{"stored", true}, {"upstream_response_id", id_200 + "r"}}.dump()},
       std::nullopt},
      {"stored, empty id", {.body = R"({"stored":true,"upstream_response_id":""})"}, std::nullopt},
      {"stored, id not a string", {.body = R"({"stored":true,"upstream_response_id":7})"}, std::nullopt},
      {"stored as a string", {.body = R"({"stored":"true","upstream_response_id":"resp_6"})"}, std::nullopt},
      {"not stored", {.body = R"({"stored":false,"upstream_response_id":"resp_6"})"}, std::nullopt},
      {"stored missing", {.body = R"({"upstream_response_id":"resp_6"})"}, std::nullopt},
      {"not an object", {.body = R"(["resp_6"])"}, std::nullopt},
      {"answered 404", {.status = 404, .body = R"({"stored":true,"upstream_response_id":"resp_6"})"}, std::nullopt},
      {"answered 500 with a body past the budget", {.status = 500, .body = std::string(200'000, 'x')},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend().queue_answer("GET", "/account/requests/by-key/k1", c.answer);
    auto found = recover_model_request_blocking(client_, responses_url_, token_, "k1");
    ASSERT_TRUE(found) << found.error().detail();
    EXPECT_EQ(*found, c.id);
  }
}

TEST_F(ModelExchangeTest, ARecordPastItsBudgetOrNotJsonIsAnError) {
  // A record padded with spaces to an exact length.
  const auto record = [](std::size_t length) {
    std::string text = R"({"stored":true,"upstream_response_id":"resp_6"})";
    // `length` must be at least the 47 bytes of the record, because the subtraction is unsigned. A
    // length of 65,536 adds 65,489 spaces. White space after the object is valid JSON, so only the
    // size can make such a record fail.
    text.append(length - text.size(), ' ');
    return text;
  };
  const auto in_chunks = [](const std::string& text) {
    std::vector<std::string> chunks;
    // 65,536 bytes become six chunks of 10,000 and one of 5,536. No single chunk comes near the
    // budget, so the size has to be added up across chunks for the limit to take effect.
    for (std::size_t at = 0; at < text.size(); at += 10'000) chunks.push_back(text.substr(at, 10'000));
    return chunks;
  };
  struct Case {
    const char* name;
    Answer answer;
    std::optional<std::string> error;  // BadJson text; none: the id
  };
  // The budget is inclusive: 65,536 bytes pass and 65,537 do not, whether the body comes whole or
  // in chunks. Going over it and not being JSON are reported with different messages.
  const Case cases[] = {
      {"65,536 bytes", {.body = record(65'536)}, std::nullopt},
      {"65,536 bytes in chunks", {.chunks = in_chunks(record(65'536))}, std::nullopt},
      {"65,537 bytes", {.body = record(65'537)}, "Request recovery metadata exceeds budget"},
      {"65,537 bytes in chunks", {.chunks = in_chunks(record(65'537))}, "Request recovery metadata exceeds budget"},
      {"a megabyte", {.body = record(1 << 20)}, "Request recovery metadata exceeds budget"},
      {"not JSON", {.content_type = "text/html", .body = "<html></html>"}, "Invalid request recovery metadata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend().queue_answer("GET", "/account/requests/by-key/k1", c.answer);
    auto found = recover_model_request_blocking(client_, responses_url_, token_, "k1");
    if (!c.error) {
      ASSERT_TRUE(found) << found.error().detail();
      EXPECT_EQ(*found, "resp_6");
      continue;
    }
    ASSERT_FALSE(found);
    ASSERT_TRUE(found.error().is<ChatError::BadJson>()) << found.error().detail();
    EXPECT_EQ(found.error().get_if<ChatError::BadJson>()->message, *c.error);
  }
}

TEST_F(ModelExchangeTest, ARecoveryURLThatCannotBeMadeSendsNothing) {
  struct Case {
    const char* url;
    const char* error;
  };
  // The lookup tells two failures apart that the resume reports alike: text that is not a URL, and
  // a URL that parses but cannot take the service path.
  const Case cases[] = {{"plain words", "Invalid request recovery URL"},
                        {"mailto:someone@example.com", "Invalid service path"}};
  for (const Case& c : cases) {
    auto found = recover_model_request_blocking(client_, c.url, token_, "k1");
    ASSERT_FALSE(found) << c.url;
    ASSERT_TRUE(found.error().is<ChatError::BadJson>());
    EXPECT_EQ(found.error().get_if<ChatError::BadJson>()->message, c.error);
  }
  EXPECT_EQ(backend().total_count(), 0u);
}

// ---- stopping ----

TEST_F(ModelExchangeTest, AStopEndsEveryWaitOnTheServer) {
  using Call = std::function<std::optional<ChatError>(const ModelClient&, const std::string&, const std::string&)>;
  // The three calls return different types, so each wrapper reduces its result to the error, with
  // nullopt for success. One loop can then treat them alike.
  struct Case {
    const char* name;
    std::string route;
    Call call;
  };
  const Case cases[] = {
      {"resume", "/responses/r1",
       [](const ModelClient& client, const std::string& url, const std::string& token) {
         auto r = resume_model_stream_blocking(client, url, token, "r1", 0);
         return r ? std::nullopt : std::optional(r.error());
       }},
      {"snapshot", "/responses/r1",
       [](const ModelClient& client, const std::string& url, const std::string& token) {
         auto r = fetch_response_snapshot_blocking(client, url, token, "r1");
         return r ? std::nullopt : std::optional(r.error());
       }},
      {"lookup by key", "/account/requests/by-key/k1",
       [](const ModelClient& client, const std::string& url, const std::string& token) {
         auto r = recover_model_request_blocking(client, url, token, "k1");
         return r ? std::nullopt : std::optional(r.error());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resume and snapshot use the same route, and stop_once_received expects exactly one GET on
    // it. Without clearing, the second case would count two.
    backend().clear_requests();
    // A stop source cannot be reset once a stop was requested, so each case needs a new one. It
    // has to be replaced before the client is opened, or the client would keep listening to the
    // old source.
    stop_ = std::stop_source();
    client_ = open_client(kTurnReadTimeout);
    backend().queue_answer("GET", c.route, {.hold = true});
    // `c` refers into the array, so the difference is the case's index, and each case logs into
    // its own directory: logs-0, logs-1, logs-2.
    TimingCapture timing(temp_ / ("logs-" + std::to_string(&c - cases)));
    std::optional<ChatError> error;
    const auto latency = stop_once_received(c.route, [&] { error = c.call(client_, responses_url_, token_); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is<ChatError::Cancelled>()) << error->detail();
    EXPECT_LT(latency, 250ms);
    EXPECT_TRUE(timing.stage_events("http.resumed_body").empty());
    ASSERT_TRUE(backend().wait_for_released());
  }
}

TEST_F(ModelExchangeTest, AStopEndsAWaitForTheNextChunkOfABody) {
  // The first event comes at once and the second ten seconds later, which leaves a long gap for
  // the stop to fall into.
  backend().queue_answer("POST", "/responses",
                         {.content_type = "text/event-stream", .chunks = {"data: 1\n\n", "data: 2\n\n"},
                          .chunk_interval = 10s});
  auto response = send_model_request_blocking(client_, responses_url_, token_, {{"input", "hi"}}, true,
                                              account::new_request_id());
  ASSERT_TRUE(response) << response.error().detail();
  auto first = wait_for_cancel_flag(client_, response->response.body);
  ASSERT_TRUE(first && first->kind == BodyRead::Kind::kChunk);

  std::atomic<std::chrono::steady_clock::rep> stopped_at{0};
  // Nothing makes this thread wait for the second read to begin. The stop may come just before
  // that read or during it, and both must end in Cancelled.
  std::jthread stopper([&] {
    stopped_at = std::chrono::steady_clock::now().time_since_epoch().count();
    stop_.request_stop();
  });
  auto next = wait_for_cancel_flag(client_, response->response.body);
  const auto returned_at = std::chrono::steady_clock::now().time_since_epoch().count();
  stopper.join();
  ASSERT_FALSE(next);
  EXPECT_TRUE(next.error().is<ChatError::Cancelled>()) << next.error().detail();
  // With the next chunk ten seconds away, a return within 250 ms can only come from the stop.
  EXPECT_LT(std::chrono::nanoseconds(returned_at - stopped_at.load()), 250ms);
}

}  // namespace
}  // namespace tarvo::assistant
