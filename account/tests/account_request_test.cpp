#include "account/account_request.hpp"

#include "account/tests/stand_in_fixture.hpp"
#include "tests/support/test_tls.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace tarvo::account {
namespace {

using tarvo::testing::Answer;
using tarvo::testing::Cut;

// The choice rests on the first two letters, compared without regard to case: "Zhx" counts as
// Chinese, while "fr-zh" does not because its "zh" comes later. A locale too short to hold both
// letters, such as "z" or the empty one, falls back to English.
TEST(AccountLocale, OnlyChineseLocalesGetChinese) {
  struct Case {
    std::string_view locale;
    std::string_view expected;
  };
  const Case cases[] = {
      {"zh-CN", "zh-CN"}, {"ZH-TW", "zh-CN"}, {"zh", "zh-CN"}, {"Zhx", "zh-CN"},
      {"z", "en"},        {"", "en"},         {"en-US", "en"}, {"fr-zh", "en"},
  };
  for (const Case& c : cases) EXPECT_EQ(account_locale(c.locale), c.expected) << c.locale;
}

// Whether the window has words of its own for `text` (the front end's
// failure table keeps one entry for each of these).
bool is_account_failure_text(std::string_view text) {
  return std::find(kAccountFailureTexts.begin(), kAccountFailureTexts.end(), text) != kAccountFailureTexts.end();
}

class AccountRequest : public StandInTest {};

// One scripted answer and the sentence (or value) the caller gets for it.
struct AnswerCase {
  const char* name;
  std::string_view path;  // POSTed with `sent`
  int status;
  std::string body;
  std::string_view locale;
  // Holds either the parsed value or the error sentence, so one comparison checks both which side
  // the result is on and what it contains.
  tl::expected<nlohmann::json, std::string> expected;
  // Last and defaulted, so that just the rows whose outcome depends on the request body need to
  // give one.
  nlohmann::json sent = nlohmann::json::object();
};

// The rows pin an order of precedence. A body that is not a single JSON value fails a 2xx or a
// 502, the email domain code beats the status (429 still gives the domain sentence), and protocol
// codes count only for a 400 from /auth/login with the code in a top-level object. A 401 from
// /auth/login depends on what was sent: an empty, missing or non-string `code` blames the
// password, but "123456" gives the general sign-in failure.
TEST_F(AccountRequest, MapsEveryAnswerToTheCallersResult) {
  // Copies the text into a `std::string`, the error type of `expected`; the constants themselves
  // are string views.
  auto error = [](std::string_view text) { return tl::unexpected(std::string(text)); };
  const AnswerCase cases[] = {
      {"2xx JSON", "/auth/register", 201, R"({"ok":true})", "en", nlohmann::json{{"ok", true}}},
      {"2xx empty body is null", "/auth/register", 200, "", "en", nlohmann::json(nullptr)},
      {"2xx white space after the value", "/auth/register", 200, " [1]\n\t ", "en", nlohmann::json{1}},
      {"2xx trailing text", "/auth/register", 200, "{} x", "en", error(kInvalidAccountResponse)},
      {"2xx two values", "/auth/register", 200, "{}{}", "en", error(kInvalidAccountResponse)},
      {"502 HTML page", "/auth/register", 502, "<html><body>Bad gateway</body></html>", "en",
       error(kInvalidAccountResponse)},
      {"502 JSON", "/auth/register", 502, R"({"error":"upstream"})", "en", error(kAccountActionFailed)},
      {"401", "/auth/register", 401, R"({"error":"nope","message":"secret backend text"})", "en",
       error(kSignInFailed)},
      {"401 to a login without a code", "/auth/login", 401, R"({"error":"invalid_credentials"})", "en",
       error(kWrongEmailOrPassword), nlohmann::json{{"password", "x"}, {"code", ""}}},
      {"401 to a login with a code", "/auth/login", 401, R"({"error":"invalid_credentials"})", "en",
       error(kSignInFailed), nlohmann::json{{"password", "x"}, {"code", "123456"}}},
      {"401 to a login whose code is no text", "/auth/login", 401, "{}", "en", error(kWrongEmailOrPassword),
       nlohmann::json{{"code", 123456}}},
      {"403", "/auth/register", 403, "", "en", error(kAccountForbidden)},
      {"409", "/auth/register", 409, "{}", "en", error(kAccountConflict)},
      {"429", "/auth/register", 429, "null", "en", error(kTooManyAttempts)},
      {"500 with a non-string error", "/auth/register", 500, R"({"error":7})", "en", error(kAccountActionFailed)},
      {"login without key", "/auth/login", 400, R"({"error":"request_public_key_required"})", "en",
       error(kLoginProtocolMismatch)},
      {"login with a bad key", "/auth/login", 400, R"({"error":"invalid_request_public_key"})", "en",
       error(kLoginProtocolMismatch)},
      {"login body not JSON", "/auth/login", 400, R"({"error":"invalid_json"})", "en", error(kLoginProtocolMismatch)},
      {"login 422 with a protocol code", "/auth/login", 422, R"({"error":"invalid_json"})", "en",
       error(kAccountActionFailed)},
      {"protocol code off the login path", "/auth/register", 400, R"({"error":"invalid_json"})", "en",
       error(kAccountActionFailed)},
      {"protocol code in an array", "/auth/login", 400, R"([{"error":"invalid_json"}])", "en",
       error(kAccountActionFailed)},
      {"email domain, upper-case Chinese locale", "/auth/register", 403,
       R"({"error":"email_domain_not_allowed"})", "ZH-TW", error(kEmailDomainNotAllowedZh)},
      {"email domain, one-letter locale", "/auth/register", 403, R"({"error":"email_domain_not_allowed"})", "z",
       error(kEmailDomainNotAllowedEn)},
      {"email domain wins over the status", "/auth/register", 429, R"({"error":"email_domain_not_allowed"})",
       "en", error(kEmailDomainNotAllowedEn)},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    backend().queue_answer("POST", c.path, Answer{.status = c.status, .body = c.body});
    const auto result = account_request(c.path, c.sent, std::nullopt, c.locale);
    EXPECT_EQ(result, c.expected);
    // `error()` may be read only when there is no value, hence the first test. The protocol
    // mismatch sentence is the one error here that is not held to the failure table.
    if (!result && result.error() != kLoginProtocolMismatch) {
      EXPECT_TRUE(is_account_failure_text(result.error()));
    }
  }
}

// Covers both shapes of a call: a body makes it a POST, no body a GET, and the authorization
// header appears only when a token is given.
TEST_F(AccountRequest, SendsTheAccountHeadersAndBody) {
  backend().queue_answer("POST", "/auth/forgot-password", Answer{.body = "{}"});
  ASSERT_TRUE(account_request("/auth/forgot-password", nlohmann::json{{"email", "A@x.io"}, {"b", 1}},
                              "session-token", "zh-TW"));
  backend().queue_answer("GET", "/auth/me", Answer{.body = "{}"});
  ASSERT_TRUE(account_request("/auth/me", std::nullopt, std::nullopt, "de"));

  const auto posts = backend().requests("POST", "/auth/forgot-password");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, "/v1/auth/forgot-password");
  EXPECT_EQ(posts[0].header("authorization"), "Bearer session-token");
  EXPECT_EQ(posts[0].header("accept-language"), "zh-CN");
  EXPECT_EQ(posts[0].header("x-tarvo-model-protocol"), "roles-v1");
  EXPECT_EQ(posts[0].header("content-type"), "application/json");
  // The keys come out sorted, "b" before "email", although the caller gave them the other way
  // round: `nlohmann::json` keeps object members ordered by key.
  EXPECT_EQ(posts[0].body, R"({"b":1,"email":"A@x.io"})");

  const auto gets = backend().requests("GET", "/auth/me");
  ASSERT_EQ(gets.size(), 1u);
  // Counts the header instead of reading it, so that a header sent with an empty value would fail
  // too.
  EXPECT_EQ(gets[0].header_count("authorization"), 0u);
  EXPECT_EQ(gets[0].header("accept-language"), "en");
  EXPECT_EQ(gets[0].header("x-tarvo-model-protocol"), "roles-v1");
  EXPECT_TRUE(gets[0].body.empty());
}

// The token ends up inside the authorization header, where its line break would start a second
// header. The zero count shows that the call fails before a request goes out, not because the
// backend turned it down.
TEST_F(AccountRequest, AHeaderValueWithALineBreakIsNeverSent) {
  EXPECT_EQ(account_request("/auth/me", std::nullopt, "token\r\nX-Injected: 1", "en"),
            tl::unexpected(std::string(kCannotInitializeConnection)));
  EXPECT_EQ(backend().total_count(), 0u);
}

// Uses `send_http` directly because `account_request` sets a JSON content type on its POSTs. With
// neither headers nor body given, the request must still state its length as zero.
TEST_F(AccountRequest, APostCarriesNoContentTypeItWasNotGiven) {
  backend().queue_answer("POST", "/account/task-diagnostics", Answer{.body = "{}"});
  ASSERT_TRUE(send_http(HttpRequest{.method = "POST", .url = backend().base_url() + "/account/task-diagnostics"}));
  const auto posts = backend().requests("POST", "/account/task-diagnostics");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].header_count("content-type"), 0u);
  EXPECT_EQ(posts[0].header("content-length"), "0");
}

TEST_F(AccountRequest, BodiesAreReadThroughAOneMebibyteLimit) {
  // `bytes` is the size of the whole JSON text including its two quotes, so it must be at least 2;
  // a smaller value would wrap around in the subtraction.
  auto json_string_of_size = [](std::size_t bytes) { return "\"" + std::string(bytes - 2, 'a') + "\""; };
  backend().queue_answer("GET", "/auth/me", Answer{.body = json_string_of_size(kAccountResponseLimit)});
  auto at_limit = account_request("/auth/me", std::nullopt, std::nullopt, "en");
  ASSERT_TRUE(at_limit) << at_limit.error();
  // The parsed string is two shorter than the body because the quotes are gone. A full-length
  // string shows that a body of exactly the limit was read whole and not cut off.
  EXPECT_EQ(at_limit->get_ref<const std::string&>().size(), kAccountResponseLimit - 2);

  // Whatever the status: an error page over the limit is refused as large.
  for (int status : {200, 500}) {
    backend().queue_answer("GET", "/auth/me",
                           Answer{.status = status, .body = json_string_of_size(kAccountResponseLimit + 1)});
    // For the 500 this is the proof that size is judged before status, which would otherwise give
    // the general failure sentence.
    EXPECT_EQ(account_request("/auth/me", std::nullopt, std::nullopt, "en"),
              tl::unexpected(std::string(kAccountResponseTooLarge)));
  }
}

TEST_F(AccountRequest, BrokenExchangesHaveTheirOwnTexts) {
  // Leading spaces are legal JSON white space, so the complete body would parse as an empty
  // object. The error can therefore come only from the connection ending before all of it arrived.
  backend().queue_answer("GET", "/auth/me", Answer{.body = std::string(4096, ' ') + "{}", .cut = Cut::kMidBody});
  EXPECT_EQ(account_request("/auth/me", std::nullopt, std::nullopt, "en"),
            tl::unexpected(std::string(kIncompleteResponse)));
  backend().queue_answer("GET", "/auth/me", Answer{.cut = Cut::kBeforeHead});
  EXPECT_EQ(account_request("/auth/me", std::nullopt, std::nullopt, "en"),
            tl::unexpected(std::string(kCannotReachTarvo)));
}

// The first half shows what an account call makes of a redirect, the second that `send_http` hands
// the 307 and its location back unchanged. Both check that the target route was never asked, which
// matters most where a bearer token was sent along.
TEST_F(AccountRequest, RedirectsAreNotFollowed) {
  backend().queue_answer("GET", "/auth/me",
                         Answer{.status = 302, .headers = {{"Location", "https://api.tarvo.app/v1/account/credits"}}});
  EXPECT_EQ(account_request("/auth/me", std::nullopt, "session-token", "en"),
            tl::unexpected(std::string(kAccountActionFailed)));
  EXPECT_EQ(backend().count("GET", "/account/credits"), 0u);

  backend().queue_answer("GET", "/auth/me",
                         Answer{.status = 307, .headers = {{"Location", "/v1/account/credits"}}, .body = "{}"});
  auto response = send_http(HttpRequest{.url = backend().base_url() + "/auth/me"});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 307);
  EXPECT_EQ(find_header(response->headers, "location"), "/v1/account/credits");
  EXPECT_EQ(backend().count("GET", "/account/credits"), 0u);
}

TEST_F(AccountRequest, TheTimeLimitCoversTheWholeExchange) {
  backend().queue_answer("GET", "/auth/me", Answer{.body = "{}", .hold = true});
  auto response = send_http(HttpRequest{.url = backend().base_url() + "/auth/me",
                                        .timeout = std::chrono::milliseconds(300)});
  // Comes before the assertions, since a failing `ASSERT_FALSE` leaves the test at once and the
  // answer would stay held.
  backend().release_held();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), HttpFailure::Send);
}

// Each of these would end the header line early or start one the caller
// never asked for.
TEST_F(AccountRequest, AHeaderThatIsNotOneLineIsNotSent) {
  // The third value is built with an explicit length because a plain C string would end at the
  // embedded zero, leaving just "Bearer x", which is a valid value.
  const HttpHeaders refused[] = {
      {{"Authorization", "Bearer x\r\nX-Evil: 1"}},
      {{"X-Evil\n", "1"}},
      {{"Authorization", std::string("Bearer x\0X-Evil: 1", 19)}},
      {{"X-Name:With-Colon", "v"}},
      {{"", "v"}},
  };
  for (const auto& headers : refused) {
    SCOPED_TRACE(headers.front().first);
    auto response = send_http(HttpRequest{.url = backend().base_url() + "/auth/me", .headers = headers});
    ASSERT_FALSE(response);
    // `Build` means the request was refused while being put together, unlike the `Send` of an
    // exchange that began and failed. The count after the loop confirms this for all the cases
    // together.
    EXPECT_EQ(response.error(), HttpFailure::Build);
  }
  EXPECT_EQ(backend().total_count(), 0u);
}

TEST_F(AccountRequest, OnlyHttpsIsSpoken) {
  auto response = send_http(HttpRequest{.url = "http://api.tarvo.app/v1/auth/me"});
  ASSERT_FALSE(response);
  EXPECT_EQ(backend().total_count(), 0u);
}

// A server that stops at TLS 1.2: the account client must not talk to it.
TEST(AccountTls, AServerWithoutTls13IsRefused) {
  tarvo::testing::TempDir temp;
  auto tls = tarvo::testing::make_test_tls(temp.path(), {"api.tarvo.app"});
  ASSERT_TRUE(tls) << tls.error();
  // OpenSSL reports success as 1 from each of these calls, and the chain stops at the first that
  // fails. The last one caps the server at TLS 1.2.
  httplib::SSLServer server([&](SSL_CTX& context) {
    return SSL_CTX_use_certificate_chain_file(&context, tls->cert_file.c_str()) == 1 &&
           SSL_CTX_use_PrivateKey_file(&context, tls->key_file.c_str(), SSL_FILETYPE_PEM) == 1 &&
           SSL_CTX_set_max_proto_version(&context, TLS1_2_VERSION) == 1;
  });
  // Atomic because the handler runs on the server's threads while the test reads the count from
  // its own.
  std::atomic<int> served{0};
  server.Get("/v1/auth/me", [&](const httplib::Request&, httplib::Response& response) {
    ++served;
    response.set_content("{}", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  // The socket already listens: connections wait in its backlog until the
  // thread accepts them.
  std::thread serving([&] { server.listen_after_bind(); });

  // The server itself answers a TLS 1.2 client.
  httplib::SSLClient control("127.0.0.1", port);
  // The control client knows nothing of the test's certificate authority and connects by address,
  // not by the name in the certificate. With verification off, its success depends only on the
  // server working at TLS 1.2.
  control.enable_server_certificate_verification(false);
  auto answered = control.Get("/v1/auth/me");
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200);

  // Connections for api.tarvo.app:443 now go to the local port, and the test authority's file
  // makes the certificate acceptable. That leaves the protocol version as the reason for the
  // refusal.
  set_test_transport(TestTransport{"api.tarvo.app:443:127.0.0.1:" + std::to_string(port), tls->ca_file.string()});
  EXPECT_EQ(account_request("/auth/me", std::nullopt, std::nullopt, "en"),
            tl::unexpected(std::string(kCannotReachTarvo)));
  // The override is shared by the whole process and would otherwise send later tests to a server
  // that is gone.
  set_test_transport(std::nullopt);
  // The one request is the control client's; the account client's attempt ended in the handshake
  // and never reached the handler.
  EXPECT_EQ(served.load(), 1);

  // Stopping makes `listen_after_bind` return; joining first would wait forever.
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace tarvo::account
