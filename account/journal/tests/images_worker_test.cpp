#include "account/journal/images_worker.hpp"

#include "account/journal/outcome.hpp"
#include "account/journal/tests/journal_rows.hpp"
#include "account/journal/tests/journal_stand_in.hpp"
#include "account/request_id.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <variant>

namespace tarvo::account {
namespace {

using journal_testing::column_of;
using tarvo::testing::Answer;
using tarvo::testing::Cut;

constexpr std::string_view kRoute = "/images/generations";
const nlohmann::json kImage = {{"created", 1}, {"data", {{{"b64_json", "aGk="}}}}};

std::shared_ptr<const ImagesHttpClient> client() {
  return std::make_shared<const ImagesHttpClient>(ImagesHttpClient{std::chrono::seconds(60)});
}

// A type of its own keeps an error text apart from a JSON string, which can itself be a successful
// result, as in the cap test.
struct Failure {
  std::string text;
};
using Expected = std::variant<nlohmann::json, Failure>;

void expect_result(const ImagesResult& result, const Expected& expected) {
  if (const auto* document = std::get_if<nlohmann::json>(&expected)) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, *document);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::get<Failure>(expected).text);
  }
}

class ImagesWorkerTest : public JournalStandInTest {
 protected:
  // Runs one job the way the image tools do: admitted (or not), the worker
  // on its own thread, the caller waiting on the channel.
  ImagesResult run(const std::shared_ptr<JournalTicket>& ticket) {
    // The request carries the ticket's key as its idempotency key, so backend and journal name it
    // alike; without a ticket a new id is used.
    const std::string key = ticket ? ticket->request_key() : new_request_id();
    auto [reply, results] = common::bounded_channel<ImagesResult>(1);
    std::thread worker([job = ImagesRequestJob{signed_request(kRoute, key), client(), ticket, reply}]() mutable {
      record_model_request_outcome(std::move(job));
    });
    auto received = results.recv_for(std::chrono::seconds(60));
    // Joined before the status check: returning with a joinable thread would end the program.
    // Callers also read the journal row as soon as this returns, so the worker's writes must be
    // finished.
    worker.join();
    if (received.status != common::RecvStatus::Value) return tl::unexpected(std::string("no result"));
    return std::move(*received.value);
  }

  std::shared_ptr<JournalTicket> admit_image() {
    // Scope and key are the same for every admission, so a test that admits in a loop deletes the
    // row before the next round.
    return admit(kJournalScopeImageGeneration, kUnresolvedImageDispatchKey);
  }
};

TEST_F(ImagesWorkerTest, TheStatusDecidesTheJournalStateAndTheBodyTheResult) {
  const std::string request_failed(kImagesRequestFailed);
  struct Case {
    const char* name;
    Answer answer;
    std::string_view state;
    std::optional<std::string> request_id;
    Expected expected;
  };
  // In the 429 cases the request id decides: a readable one blocks the row, while none, or one
  // that is not plain text, leaves it retryable. An empty id still counts as present and is stored
  // as "" rather than NULL. A 200 is recorded as received whatever becomes of the body, so an HTML
  // page or a cut-off body changes only the caller's result.
  const Case cases[] = {
      {"429 with a request id",
       {.status = 429, .headers = {{"x-request-id", "req_429"}}, .body = R"({"error":"busy"})"},
       kJournalStateBlocked, "req_429", Failure{request_failed}},
      {"429 without one", {.status = 429, .body = R"({"error":"busy"})"}, kJournalStateRetryable, std::nullopt,
       Failure{request_failed}},
      {"429 with a request id that is not plain text",
       {.status = 429, .headers = {{"x-request-id", "r\xC3\xA9q"}}, .body = "{}"}, kJournalStateRetryable,
       std::nullopt, Failure{request_failed}},
      {"504 with a request id", {.status = 504, .headers = {{"x-request-id", "req_504"}}, .body = "{}"},
       kJournalStateBlocked, "req_504", Failure{request_failed}},
      {"503 with an empty request id", {.status = 503, .headers = {{"x-request-id", ""}}, .body = "{}"},
       kJournalStateBlocked, "", Failure{request_failed}},
      {"500 with a JSON error", {.status = 500, .body = R"({"error":{"message":"upstream"}})"},
       kJournalStateRetryable, std::nullopt, Failure{request_failed}},
      {"501 is not transient", {.status = 501, .body = "{}"}, kJournalStateBlocked, std::nullopt,
       Failure{request_failed}},
      {"401 with a request id", {.status = 401, .headers = {{"x-request-id", "req_401"}}, .body = "{}"},
       kJournalStateRejectedBeforeDispatch, "req_401", Failure{request_failed}},
      {"404 with an HTML page", {.status = 404, .content_type = "text/html", .body = "<html></html>"},
       kJournalStateBlocked, std::nullopt, Failure{"Images API returned HTTP 404 with a non-JSON body"}},
      {"200 with an HTML page", {.content_type = "text/html", .body = "<html>ok</html>"},
       kJournalStateResponseReceived, std::nullopt, Failure{"Images API returned HTTP 200 with a non-JSON body"}},
      {"200 with the image", {.headers = {{"x-request-id", "req_ok"}}, .body = kImage.dump()},
       kJournalStateResponseReceived, "req_ok", kImage},
      {"200 broken off", {.body = kImage.dump(), .cut = Cut::kMidBody}, kJournalStateResponseReceived, std::nullopt,
       Failure{std::string(kImagesResponseIncomplete)}},
      // No head: the request may never have reached the backend.
      {"no answer", {.cut = Cut::kBeforeHead}, kJournalStatePending, std::nullopt, Failure{request_failed}},
  };
  // The caller's result must not depend on having a ticket, so each case runs both ways against
  // the same expectation.
  for (const bool journaled : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (journaled ? ", journaled" : ", not journaled"));
      backend().queue_answer("POST", kRoute, c.answer);
      std::shared_ptr<JournalTicket> ticket = journaled ? admit_image() : nullptr;
      if (journaled) {
        ASSERT_TRUE(ticket);
      }

      expect_result(run(ticket), c.expected);

      if (journaled) {
        EXPECT_EQ(column_of(journal_path_, ticket->operation_hash(), "state"), std::string(c.state));
        EXPECT_EQ(column_of(journal_path_, ticket->operation_hash(), "request_id"), c.request_id);
        ASSERT_TRUE(journal_delete_request(*ticket));
      }
    }
  }
  const auto sent = backend().requests("POST", std::string(kRoute));
  // Two passes over 13 cases make 26 requests; one more would mean that a request had been
  // repeated unasked.
  ASSERT_EQ(sent.size(), 2 * std::size(cases));
  for (const auto& request : sent) EXPECT_EQ(request.signature_rejection, std::nullopt);
}

TEST_F(ImagesWorkerTest, TheBodyIsCappedAfterTheStateIsRecorded) {
  // One JSON string of exactly the cap, and the same with one byte more.
  const std::string at_cap = "\"" + std::string(kImagesResponseLimit - 2, 'a') + "\"";
  struct Case {
    const char* name;
    std::string body;
    Expected expected;
  };
  // The limit counts raw bytes, quotes included: limit - 2 letters plus two quotes is exactly the
  // cap, and the parsed string has no quotes. The trailing space keeps the JSON valid, so the
  // second body can fail only by its length.
  const Case cases[] = {
      {"exactly the cap", at_cap, nlohmann::json(at_cap.substr(1, at_cap.size() - 2))},
      {"one byte over", at_cap + " ", Failure{std::string(kImagesResponseTooLarge)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend().queue_answer("POST", kRoute, Answer{.body = c.body});
    auto ticket = admit_image();
    ASSERT_TRUE(ticket);
    expect_result(run(ticket), c.expected);
    EXPECT_EQ(column_of(journal_path_, ticket->operation_hash(), "state"), std::string(kJournalStateResponseReceived));
    ASSERT_TRUE(journal_delete_request(*ticket));
  }
}

TEST_F(ImagesWorkerTest, AJournalThatCannotBeWrittenIsTheResult) {
  // Admitted while the journal still works, since the admission needs to write its row.
  auto ticket = admit_image();
  ASSERT_TRUE(ticket);
  // The journal file is replaced by a folder, which no open can use.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(journal_path_.string() + suffix);
  std::filesystem::create_directory(journal_path_);
  // A journal write made directly gives the error text that the worker is expected to hand on.
  const auto journal_error = journal_record_request_id(*ticket, std::nullopt, kJournalStateBlocked);
  ASSERT_FALSE(journal_error);

  backend().queue_answer("POST", kRoute, Answer{.body = kImage.dump()});
  // The backend answers 200 with an image, yet the caller gets the journal error; the count below
  // shows that the request was sent once all the same.
  expect_result(run(ticket), Failure{journal_error.error()});
  EXPECT_EQ(backend().count("POST", std::string(kRoute)), 1u);

  std::filesystem::remove(journal_path_);
}

TEST_F(ImagesWorkerTest, ACallerThatStoppedWaitingDoesNotStopTheOutcome) {
  auto ticket = admit_image();
  ASSERT_TRUE(ticket);
  backend().queue_answer("POST", kRoute, Answer{.headers = {{"x-request-id", "req_late"}}, .body = kImage.dump()});
  auto [reply, results] = common::bounded_channel<ImagesResult>(1);
  // Closed before the worker starts, so the reply has no receiver when it is sent. The outcome
  // must reach the row regardless.
  results.close();

  record_model_request_outcome(
      ImagesRequestJob{signed_request(kRoute, ticket->request_key()), client(), ticket, reply});

  EXPECT_EQ(column_of(journal_path_, ticket->operation_hash(), "state"), std::string(kJournalStateResponseReceived));
  EXPECT_EQ(column_of(journal_path_, ticket->operation_hash(), "request_id"), "req_late");
}

TEST_F(ImagesWorkerTest, AServerThatNeverCompletesTheHandshakeRunsIntoTheConnectLimit) {
  // The kernel accepts the connection into the backlog; nothing ever answers
  // the TLS hello.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // The port stays 0, so the kernel picks a free one at bind; getsockname reads it back for the
  // address mapping below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  set_test_transport(TestTransport{fmt::format("{}:443:127.0.0.1:{}", tarvo::testing::kFakeBackendHost,
                                               ntohs(address.sin_port)),
                                   backend().ca_file().string()});
  auto [reply, results] = common::bounded_channel<ImagesResult>(1);
  const auto started = std::chrono::steady_clock::now();

  // The two limits are far apart so that the elapsed time shows which one ended the exchange: 200
  // milliseconds for connecting, TLS handshake included, against 60 seconds for the whole.
  const auto limited = std::make_shared<const ImagesHttpClient>(
      ImagesHttpClient{.timeout = std::chrono::seconds(60), .connect_timeout = std::chrono::milliseconds(200)});
  record_model_request_outcome(ImagesRequestJob{signed_request(kRoute, new_request_id()), limited, nullptr, reply});

  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Put back before the assertions, because a failing ASSERT returns at once and would leave the
  // transport aimed at the listener.
  set_test_transport(TestTransport{backend().connect_to(), backend().ca_file().string()});
  ::close(listener);
  // The worker call has already returned, so its result must be waiting in the channel and no wait
  // is needed.
  auto received = results.recv_for(std::chrono::seconds(0));
  ASSERT_EQ(received.status, common::RecvStatus::Value);
  expect_result(*received.value, Failure{std::string(kImagesRequestFailed)});
  // Far below the minute of the whole exchange.
  EXPECT_LT(elapsed, std::chrono::seconds(20));
}

TEST_F(ImagesWorkerTest, ARetryAfterOfTwoMinutesWaitsThirtySeconds) {
  backend().queue_answer("GET", "/images/limits", Answer{.status = 429, .headers = {{"retry-after", "120"}}});
  auto response = send_http(HttpRequest{.url = backend().base_url() + "/images/limits"});
  ASSERT_TRUE(response);
  ASSERT_EQ(response->status, 429);
  // The server asks for 120 seconds but the expected wait is 30, so a long delay is capped rather
  // than followed.
  EXPECT_EQ(parse_retry_after(1, &response->headers, "image"), std::chrono::seconds(30));
}

}  // namespace
}  // namespace tarvo::account
