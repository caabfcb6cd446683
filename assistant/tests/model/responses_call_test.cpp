#include "assistant/model/responses_call.hpp"

#include "assistant/tests/model_stand_in.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvo::assistant {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tarvo::testing::Answer;
using tarvo::testing::Cut;

// `base` with the members of `patch` set.
json with(json base, const json& patch) {
  // A null in `patch` is stored as a null member, where merge_patch would remove the key; the row
  // that is not chained uses this.
  base.update(patch);
  return base;
}

// The event the sink is expected to get: reconnecting is true ahead of each wait and false once
// the retrying is over, when `attempt` holds the number of reconnects made, 0 if there were none.
json connection(bool reconnecting, std::uint32_t attempt) {
  return {{"kind", "connection"}, {"reconnecting", reconnecting}, {"attempt", attempt}, {"max_attempts", 3}};
}

// An HTTP date `ahead` of now in UTC, laid out by strftime's `layout`.
std::string http_date_from_now(std::chrono::seconds ahead, const char* layout) {
  // time_t holds whole seconds here, so the date may fall up to a second short of `ahead`; callers
  // leave a margin.
  const std::time_t when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + ahead);
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[64];
  // strftime returns the length without the terminator, which sizes the string; text that does not
  // fit gives 0 and so an empty string.
  return std::string(text, std::strftime(text, sizeof text, layout, &parts));
}

Answer status_answer(int status, std::string body = "{}", std::vector<std::pair<std::string, std::string>> headers = {}) {
  return Answer{.status = status, .headers = std::move(headers), .body = std::move(body)};
}

class ResponsesCallTest : public testing::ModelStandInTest {
 protected:
  void SetUp() override {
    testing::ModelStandInTest::SetUp();
    // Opened after the base set-up and closed before the base tear-down, so the capture lives
    // strictly inside the base fixture's lifetime.
    timing_.emplace(temp_.path());
  }
  void TearDown() override {
    timing_.reset();
    testing::ModelStandInTest::TearDown();
  }

  TurnEventSink sink() {
    // The lambda holds `this`, so the fixture must outlive any call that was given the sink.
    return [this](json event) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    };
  }
  std::vector<json> recorded() {
    std::lock_guard lock(mutex_);
    // The copy is made before the lock is released, so the caller can compare it while events
    // still arrive.
    return events_;
  }
  // Data of the reconnect marks in log order. They carry the reason and the delay, which the
  // sink's connection events do not.
  std::vector<json> reconnect_marks() const {
    std::vector<json> out;
    for (auto& event : timing_->events()) {
      if (event["event"] == "http.reconnecting") out.push_back(event["data"]);
    }
    return out;
  }
  std::vector<std::string> sent_keys() {
    std::vector<std::string> keys;
    for (const auto& request : backend().requests("POST", "/responses")) {
      // A request without the header is kept as an empty string, so the list always has one entry
      // per POST.
      keys.push_back(request.header("idempotency-key").value_or(""));
    }
    return keys;
  }
  tl::expected<ModelResponse, ChatError> call(const json& body) {
    return call_model_responses(client_, responses_url_, token_, body, sink());
  }

  const json body_ = {{"model", "tarvo-response"}, {"input", json::array()}, {"stream", true}};
  tarvo::testing::TempDir temp_;
  std::optional<testing::TimingCapture> timing_;
  std::mutex mutex_;
  std::vector<json> events_;
};

TEST_F(ResponsesCallTest, RetriesUnavailableStatusesWithGrowingBackoff) {
  // Three refusals use up the three allowed reconnects; the fourth request finds the queue empty
  // and succeeds.
  for (int i = 0; i < 3; ++i) backend().queue_answer("POST", "/responses", status_answer(503));
  const auto started = std::chrono::steady_clock::now();
  auto response = call(body_);
  const auto elapsed = std::chrono::steady_clock::now() - started;

  ASSERT_TRUE(response) << response.error().detail();
  EXPECT_EQ(response->response.status, 200);
  EXPECT_EQ(recorded(), (std::vector<json>{connection(true, 1), connection(true, 2), connection(true, 3),
                                           connection(false, 3)}));
  const auto marks = reconnect_marks();
  ASSERT_EQ(marks.size(), 3u);
  // The wait doubles from 500 ms, so the three together take at least 500 + 1000 + 2000 = 3500 ms.
  // Only a lower bound is checked below, since a busy machine can lengthen the waits but not
  // shorten them.
  const int delays[] = {500, 1000, 2000};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(marks[i], (json{{"attempt", i + 1}, {"max_attempts", 3}, {"reason", "http_status"}, {"delay_ms", delays[i]}}));
  }
  EXPECT_GE(elapsed, 3500ms);
  // One call, one key: the backend's journal sees the resends as the same request.
  const auto keys = sent_keys();
  ASSERT_EQ(keys.size(), 4u);
  // Four missing keys would also be equal to each other, so the first must be shown to exist.
  EXPECT_FALSE(keys[0].empty());
  for (const auto& key : keys) EXPECT_EQ(key, keys[0]);
}

TEST_F(ResponsesCallTest, HonoursALongerRetryAfter) {
  // The header is in seconds: 5 becomes 5000 ms and replaces the 500 ms the first reconnect would
  // otherwise wait.
  backend().queue_answer("POST", "/responses", status_answer(429, "{}", {{"retry-after", "5"}}));
  const auto started = std::chrono::steady_clock::now();
  auto response = call(body_);
  const auto elapsed = std::chrono::steady_clock::now() - started;

  ASSERT_TRUE(response) << response.error().detail();
  EXPECT_GE(elapsed, 5s);
  const auto marks = reconnect_marks();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0]["delay_ms"], 5000);
  EXPECT_EQ(recorded(), (std::vector<json>{connection(true, 1), connection(false, 1)}));
}

TEST_F(ResponsesCallTest, ReturnsTheLastResponseOnceRetriesAreSpent) {
  // The back-off floor stands even when the server asks for less.
  for (int i = 0; i < 4; ++i) {
    backend().queue_answer("POST", "/responses", status_answer(502, "{}", {{"retry-after-ms", "100"}}));
  }
  auto response = call(body_);
  ASSERT_TRUE(response) << response.error().detail();
  EXPECT_EQ(response->response.status, 502);
  // The closing event comes even though the last status is still a refusal.
  EXPECT_EQ(recorded().back(), connection(false, 3));
  // The service asks for 100 ms, but the first wait is still 500.
  EXPECT_EQ(reconnect_marks().at(0)["delay_ms"], 500);
  EXPECT_EQ(backend().count("POST", "/responses"), 4u);
}

TEST_F(ResponsesCallTest, DoesNotRetryUsageLimits) {
  // A 429 is retried in other tests; here the error code in the body must end the call on the
  // first answer, with the request id taken from the header.
  backend().queue_answer(
      "POST", "/responses",
      status_answer(429, R"({"error":{"code":"insufficient_quota","message":"Out of credits"}})", {{"x-request-id", "req_7"}}));
  auto response = call(body_);
  ASSERT_FALSE(response);
  const auto* api = response.error().get_if<ChatError::Api>();
  ASSERT_NE(api, nullptr) << response.error().detail();
  EXPECT_EQ(api->code, "insufficient_quota");
  EXPECT_EQ(api->message, "Out of credits");
  EXPECT_EQ(api->diagnostic, " (request ID: req_7)");
  EXPECT_EQ(backend().count("POST", "/responses"), 1u);
  EXPECT_TRUE(recorded().empty());
}

TEST_F(ResponsesCallTest, RetriesATransportFailureAndAStatus) {
  // The connection drops before any status arrives, so the mark's reason is "request", not
  // "http_status". Both kinds of failure draw on the same count: the 502 that follows is attempt
  // 2.
  backend().queue_answer("POST", "/responses", Answer{.cut = Cut::kBeforeHead});
  backend().queue_answer("POST", "/responses", status_answer(502));
  auto response = call(body_);
  ASSERT_TRUE(response) << response.error().detail();
  EXPECT_EQ(response->response.status, 200);
  EXPECT_EQ(recorded(), (std::vector<json>{connection(true, 1), connection(true, 2), connection(false, 2)}));
  EXPECT_EQ(reconnect_marks().at(0)["reason"], "request");
}

TEST_F(ResponsesCallTest, StopDuringBackoffEndsTheCallAtOnce) {
  // Four seconds is far more than the 250 ms allowed at the end, so a quick finish shows that the
  // stop broke the wait and that it did not simply run out.
  backend().queue_answer("POST", "/responses", status_answer(503, "{}", {{"retry-after", "4"}}));
  std::optional<tl::expected<ModelResponse, ChatError>> result;
  std::chrono::steady_clock::time_point finished;
  // The thread writes `result` and `finished`, which are read only after join(). Both are declared
  // before it, so they outlive it even when an assertion leaves early and the jthread joins in its
  // destructor.
  std::jthread caller([&] {
    result.emplace(call_model_responses(client_, responses_url_, token_, body_, sink()));
    finished = std::chrono::steady_clock::now();
  });
  // The event is sent before the wait starts, so seeing it means the call is about to wait or
  // waiting. The deadline turns a missing event into a failure instead of an endless loop.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (recorded().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(recorded(), std::vector<json>{connection(true, 1)});
  const auto stopped = std::chrono::steady_clock::now();
  stop_.request_stop();
  caller.join();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  EXPECT_TRUE(result->error().is<ChatError::Cancelled>());
  EXPECT_LT(finished - stopped, 250ms);
  EXPECT_EQ(backend().count("POST", "/responses"), 1u);
}

// A wait the service asks for beyond the ceiling is not taken: the call
// ends at once with an error that names the wait, and nothing is resent.
TEST_F(ResponsesCallTest, AWaitPastTheCeilingEndsTheCallAtOnceNamingTheWait) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string words;
  };
  // 100000 s is 27 h 46 min 40 s, and seconds are dropped once there are hours, while 121 s keeps
  // its second. The two oversized numbers must saturate instead of wrapping: 2562047 h 47 min is
  // what 2^63 - 1 nanoseconds come to. The dates are fixed when the table is built, so the extra
  // 30 s covers the time earlier rows take; 3 h 0 min reads as "3 h".
  const Case cases[] = {
      {{{"retry-after", "100000"}}, "27 h 46 min"},
      {{{"retry-after-ms", "7200000"}}, "2 h"},
      {{{"retry-after", "121"}}, "2 min 1 s"},
      {{{"retry-after", "99999999999999999999"}}, "2562047 h 47 min"},
      {{{"retry-after-ms", "1000000000000000000000000000000"}}, "2562047 h 47 min"},
      {{{"retry-after", http_date_from_now(3h + 30s, "%a %b %e %H:%M:%S %Y")}}, "3 h"},
      {{{"retry-after", http_date_from_now(3h + 30s, "%A, %d-%b-%y %H:%M:%S GMT")}}, "3 h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    // Keeps the request count below to this row alone.
    backend().clear_requests();
    backend().queue_answer("POST", "/responses", status_answer(429, "{}", c.headers));
    const auto started = std::chrono::steady_clock::now();
    auto response = call(body_);
    ASSERT_FALSE(response);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    ASSERT_TRUE(response.error().is<ChatError::ServiceWait>()) << response.error().detail();
    EXPECT_EQ(chat_failure_code(response.error()), kServiceWaitTooLong);
    EXPECT_NE(response.error().message().find("wait " + c.words + " before trying again"), std::string::npos)
        << response.error().message();
    EXPECT_EQ(backend().count("POST", "/responses"), 1u);
  }
  // Checked after the loop because neither record is cleared between rows, so this covers them
  // all.
  EXPECT_TRUE(reconnect_marks().empty());
  EXPECT_TRUE(recorded().empty()) << "no reconnect is announced";
}

// A head the service is slow to give is waited for for as long as the read
// timeout allows (here 8 s, standing for the turn's 900 s), and the request
// is sent once; the watcher hears of the wait once it has taken a while.
TEST_F(ResponsesCallTest, ALateHeadIsWaitedForWithinTheReadTimeoutAndTheRequestSentOnce) {
  // Replaces the fixture's client; the delay queued below must stay under this timeout or the call
  // would fail instead of waiting.
  client_ = open_client(8s);
  std::vector<bool> waits;
  client_.service_wait = [&](bool waiting) { waits.push_back(waiting); };
  // Half a second past the notice threshold, so the watcher hears true while waiting and false
  // when the wait ends. A shorter delay would leave `waits` without the pair expected below.
  backend().queue_answer("POST", "/responses", Answer{.delay = kServiceWaitNotice + 500ms});
  auto response = call(body_);

  ASSERT_TRUE(response) << response.error().detail();
  EXPECT_EQ(response->response.status, 200);
  EXPECT_EQ(backend().count("POST", "/responses"), 1u);
  EXPECT_TRUE(recorded().empty()) << "no reconnect is announced";
  EXPECT_EQ(waits, (std::vector<bool>{true, false}));
}

TEST_F(ResponsesCallTest, BadRequestResends) {
  const std::string background_refusal = R"({"error":{"param":"background","message":"nope"}})";
  // The id is in capitals here and in small letters in the request, so the match between the two
  // must ignore case.
  const std::string not_visible =
      R"({"error":{"message":"No tool call found for function call output with call_id CALL_AB."}})";
  // A chained request: it names a previous response and answers a tool call made there, which is
  // the case where the service may not see the stored call yet.
  const json chained = {{"model", "m"},
                        {"previous_response_id", "resp_1"},
                        {"input", {{{"type", "function_call_output"}, {"call_id", "call_ab"}, {"output", "{}"}}}}};
  struct Case {
    const char* name;
    json body;
    std::vector<Answer> answers;
    int final_status;        // 0: the call fails with Api
    std::size_t requests;
    bool new_key;
    std::vector<json> events;
  };
  // Dropping `background` changes the body, so that resend needs a new idempotency key; the resend
  // after a wait repeats the same body and keeps its key. The refusals are acted on once, and only
  // when the body fits them. When the second attempt is refused too, the call fails with no
  // closing connection event.
  const Case cases[] = {
      {"background refused: resent without it, new key, no wait", with(body_, {{"background", true}}),
       {status_answer(400, background_refusal)}, 200, 2, true, {}},
      {"background refusal for a body without it is classified", body_, {status_answer(400, background_refusal)}, 0, 1,
       false, {}},
      {"background unsupported by message",
       with(body_, {{"background", true}}),
       {status_answer(400, R"({"error":{"message":"Background mode is NOT SUPPORTED here"}})")}, 200, 2, true, {}},
      {"stored call not yet visible: one resend after a wait", chained, {status_answer(400, not_visible)}, 200, 2, false,
       {connection(true, 1), connection(false, 1)}},
      {"stored call still not visible on the resend", chained,
       {status_answer(400, not_visible), status_answer(400, not_visible)}, 0, 2, false, {connection(true, 1)}},
      {"not chained: classified at once", with(chained, {{"previous_response_id", nullptr}}),
       {status_answer(400, not_visible)}, 0, 1, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An answer left unused by one row would otherwise be served to the next.
    backend().clear_answers();
    backend().clear_requests();
    {
      std::lock_guard lock(mutex_);
      events_.clear();
    }
    for (const Answer& answer : c.answers) backend().queue_answer("POST", "/responses", answer);
    auto response = call(c.body);
    if (c.final_status == 0) {
      ASSERT_FALSE(response);
      EXPECT_TRUE(response.error().is<ChatError::Api>()) << response.error().detail();
    } else {
      ASSERT_TRUE(response) << response.error().detail();
      EXPECT_EQ(response->response.status, c.final_status);
    }
    const auto requests = backend().requests("POST", "/responses");
    ASSERT_EQ(requests.size(), c.requests);
    if (c.requests == 2) {
      EXPECT_EQ(requests[0].header("idempotency-key") != requests[1].header("idempotency-key"), c.new_key);
      // Holds for both kinds of resend, as the chained body never had the member.
      EXPECT_EQ(json::parse(requests[1].body).contains("background"), false);
    }
    EXPECT_EQ(recorded(), c.events);
  }
}

TEST_F(ResponsesCallTest, ConflictResumesTheAcceptedResponse) {
  const std::string accepted = "resp_accepted";
  // The conflict is held until the backend keeps a response under the key
  // the call sent, so the lookup that follows finds it.
  Answer conflict = status_answer(409, R"({"error":"idempotency_conflict"})");
  conflict.hold = true;
  backend().queue_answer("POST", "/responses", conflict);
  // The key is made inside the call, so it can be read only from the request the backend received.
  // This thread waits for the held conflict, stores a response under that key and then lets the
  // conflict go; releasing first would let the lookup run before there is a record.
  std::jthread keeper([&] {
    if (!backend().wait_for_held(1)) return;
    const auto key = backend().requests("POST", "/responses").at(0).header("idempotency-key");
    backend().store_response(
        {.id = accepted, .events = {{{"type", "response.created"}, {"sequence_number", 1}}}, .idempotency_key = key});
    backend().release_held();
  });
  auto response = call(body_);
  keeper.join();

  ASSERT_TRUE(response) << response.error().detail();
  EXPECT_EQ(response->response.status, 200);
  EXPECT_EQ(response->response_id, accepted);
  // The accepted response is picked up without a second POST, so the work is not submitted twice.
  EXPECT_EQ(backend().count("POST", "/responses"), 1u);
  // Nothing was resent, so the closing event stands alone with attempt 0.
  EXPECT_EQ(recorded(), std::vector<json>{connection(false, 0)});
}

TEST_F(ResponsesCallTest, ConflictsThatCannotBeResumed) {
  struct Case {
    const char* name;
    std::string body;
    std::size_t lookups;
  };
  // Both are 409, told apart by the error in the body: only an idempotency conflict is worth a
  // lookup by key. With no record found, the call reports the original 409 and its body, not the
  // failed lookup.
  const Case cases[] = {
      {"previous response not settled", R"({"error":"previous_response_not_settled"})", 0},
      {"no record for the key", R"({"error":"idempotency_conflict"})", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend().clear_requests();
    backend().queue_answer("POST", "/responses", status_answer(409, c.body));
    auto response = call(body_);
    ASSERT_FALSE(response);
    const auto* http = response.error().get_if<ChatError::Http>();
    ASSERT_NE(http, nullptr) << response.error().detail();
    EXPECT_EQ(http->status, 409);
    EXPECT_EQ(http->body, c.body);
    std::size_t lookups = 0;
    // Each comparison adds 0 or 1. The whole request list is searched, because lookups go to
    // another route than the POSTs.
    for (const auto& request : backend().all_requests()) lookups += request.route.starts_with("/account/requests/by-key/");
    EXPECT_EQ(lookups, c.lookups);
  }
  EXPECT_TRUE(recorded().empty());
}

TEST(ReconnectWait, StoppedTurnIsNotAnnounced) {
  std::stop_source stop;
  // Stopped before the wait begins, so Cancelled must come back without the event that would
  // normally announce the reconnect.
  stop.request_stop();
  std::vector<json> events;
  auto waited = wait_before_reconnect(ModelClient{nullptr, stop.get_token()}, 1, "stream", std::nullopt,
                                      [&](json event) { events.push_back(std::move(event)); });
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().is<ChatError::Cancelled>());
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace tarvo::assistant
