// Error answers of the service through whole turns against the TLS stand-in:
// a JSON body whose code names no cause leaves the cause to the status (the
// body's message goes to the log), a stray byte in a body keeps the status,
// the code and the wait it carries, and a refused signature from a service
// whose clock stands a day from ours is told as the computer's clock unless
// the body names its own cause (a refused key, a usage limit) or the answer
// has two Dates.

#include "assistant/routing/turn_outcome.hpp"
#include "assistant/tests/chat/project_turn_test.hpp"
#include "tests/support/logged_warnings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

// `at` as an HTTP date in the strftime form `form`.
std::string http_date(std::chrono::system_clock::time_point at, const char* form) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, form, &parts);
  return std::string(text, length);
}

constexpr const char* kImfDate = "%a, %d %b %Y %H:%M:%S GMT";
constexpr const char* kAsctimeDate = "%a %b %e %H:%M:%S %Y";

class ErrorBodyTurnTest : public testing::ProjectTurnTest {
 protected:
  std::string question() const override { return "Summarise my notes."; }

  tl::expected<ChatTurnReply, ChatError> run_failing_turn() {
    const auto previous = bind_conversation_workspace(store_->connection, conversation_id_, std::nullopt);
    EXPECT_TRUE(previous) << previous.error();
    const ChatCancellation turn;
    auto reply = run_chat_turn(*store_, conversation_id_, "tarvo-response", false, turn, [](nlohmann::json) {});
    documents::set_current_workspace_id(previous ? *previous : std::nullopt);
    return reply;
  }
};

TEST_F(ErrorBodyTurnTest, EachErrorAnswerIsToldByItsCause) {
  struct Case {
    std::string name;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string cause;
    std::string logged;  // a part of the warning that keeps the body's message
  };
  const std::string latin1 = "Service momentan\xe9ment indisponible";
  const std::vector<Case> cases = {
      {"401 with a message and no code", 401, {}, R"({"error":{"message":"Invalid session token"}})", "signed_out",
       "message=Invalid session token"},
      {"402 with a message and no code", 402, {}, R"({"error":{"message":"Payment required"}})", "billing",
       "message=Payment required"},
      {"429 with a message and no code", 429, {}, R"({"error":{"message":"Slow down"}})", "rate_limited",
       "message=Slow down"},
      {"503 with a message and an unknown code", 503, {}, R"({"error":{"code":"overloaded","message":"Busy"}})",
       "server_error", "error_code=overloaded message=Busy"},
      {"503 asking for a long wait, a Latin-1 byte in its body", 503, {{"Retry-After", "1000000"}},
       R"({"error":{"message":")" + latin1 + R"("}})", std::string(kServiceWaitTooLong), ""},
      {"429 usage limit, a Latin-1 byte in its message", 429, {},
       R"({"error":{"code":"insufficient_quota","message":")" + latin1 + R"("}})", "billing", ""},
      {"401 whose plain body holds a stray byte", 401, {}, "Unauthorized \xff", "signed_out", ""},
      {"401 refusing the signature, the service's clock a day ahead", 401,
       {{"Date", http_date(std::chrono::system_clock::now() + std::chrono::hours(24), kImfDate)}},
       R"({"error":"invalid_request_signature"})", "clock_wrong", ""},
      {"403 refusing the signature, the service's clock a day behind", 403,
       {{"Date", http_date(std::chrono::system_clock::now() - std::chrono::hours(24), kAsctimeDate)}},
       R"({"error":{"code":"signature_expired","message":"Signature expired"}})", "clock_wrong", ""},
      // A body that names its own cause is told as that, whatever the clock.
      {"401 invalid key, the service's clock a day ahead", 401,
       {{"Date", http_date(std::chrono::system_clock::now() + std::chrono::hours(24), kImfDate)}},
       R"({"error":{"code":"invalid_api_key","message":"Invalid API key"}})", "signed_out", ""},
      {"403 usage limit, the service's clock a day behind", 403,
       {{"Date", http_date(std::chrono::system_clock::now() - std::chrono::hours(24), kImfDate)}},
       R"({"error":{"code":"usage_limit_reached","message":"Usage limit reached"}})", "billing", ""},
      {"401 refusing the signature with two Dates, one a day ahead", 401,
       {{"Date", http_date(std::chrono::system_clock::now() + std::chrono::hours(24), kImfDate)},
        {"Date", http_date(std::chrono::system_clock::now(), kImfDate)}},
       R"({"error":"invalid_request_signature"})", "signed_out", ""},
      {"401 refusing the signature, the clocks agree", 401,
       {{"Date", http_date(std::chrono::system_clock::now(), kImfDate)}}, R"({"error":"invalid_request_signature"})",
       "signed_out", ""},
  };
  (void)tarvo::testing::warnings_logged();  // lines are kept from the first call
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Retried statuses are asked again a few times before the turn ends.
    for (int i = 0; i < 4; ++i) {
      backend().queue_answer("POST", "/responses", {.status = c.status, .headers = c.headers, .body = c.body});
    }
    const auto reply = run_failing_turn();
    ASSERT_FALSE(reply);
    const auto cause = failure_cause(reply.error());
    ASSERT_TRUE(cause) << reply.error().detail();
    EXPECT_EQ(*cause, c.cause) << reply.error().detail();
    if (!c.logged.empty()) {
      const auto lines = tarvo::testing::warnings_logged();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find("model request failed status=" + std::to_string(c.status)) != std::string::npos &&
               line.find(c.logged) != std::string::npos;
      }));
    }
    backend().clear_answers();
  }
}

}  // namespace
}  // namespace tarvo::assistant
