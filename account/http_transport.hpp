#pragma once

// The one place account code talks HTTP. Every exchange with the managed
// backend goes through a libcurl easy handle built here, so the rules that
// hold for all of them live in one spot:
//
//   - TLS 1.3 is the minimum protocol version, and only https URLs are sent;
//   - redirects are never followed: a 3xx answer comes back as it is;
//   - every request has a total time limit;
//   - the body is read through a cap and reading stops one byte past it;
//   - nothing of a request is traced (no verbose output), so an
//     Authorization header never reaches a log line;
//   - a header that cannot go out as one line is refused, nothing is sent.
// These are set up by account/curl_request.hpp, which the chat turn's model
// client shares.
//
//   HttpRequest request{.method = "GET", .url = base + "/auth/me",
//                       .headers = {{"Authorization", "Bearer " + token}}};
//   auto response = send_http(request);
//   if (!response && response.error() == HttpFailure::TooLarge) ...
//
// A new handle is made for every request; nothing is pooled between calls.

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::account {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::chrono::milliseconds kDefaultHttpTimeout{60'000};
inline constexpr std::size_t kDefaultHttpBodyLimit = std::size_t{1} << 20;

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"; any other verb is sent as written
  std::string url{};
  HttpHeaders headers{};
  std::optional<std::string> body{};  // sent as is; a POST without one sends an empty body
  // Whole exchange, from name resolution to the last byte of the body.
  std::chrono::milliseconds timeout = kDefaultHttpTimeout;
  // From the start until the connection and its TLS session are up; none:
  // the library's own limit, within `timeout`.
  std::optional<std::chrono::milliseconds> connect_timeout{};
  // Largest body accepted, in bytes; one more byte is HttpFailure::TooLarge.
  std::size_t body_limit = kDefaultHttpBodyLimit;
  // Called once, when the head of the final answer has arrived and before any
  // of its body is read, for callers that must act on the status first (or
  // must not read the body of some answers). Returning false ends the
  // exchange there, and send_http fails with HttpFailure::Read.
  std::function<bool(long status, const HttpHeaders& headers)> on_head{};
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers{};  // in arrival order, names as the server wrote them
  std::string body{};
};

enum class HttpFailure {
  Build,     // the handle or the request could not be made; nothing was sent
  Send,      // no answer arrived: name resolution, connection, TLS, time-out
  Read,      // the answer's head arrived but its body did not come in whole
  TooLarge,  // the body is longer than body_limit
};

// What went wrong below HttpFailure, for callers that report or classify
// transport failures (the index usage ledger).
enum class HttpFailureCause {
  Timeout,  // the request's time limit ran out
  Connect,  // the name did not resolve, or no connection or TLS session came up
  Body,     // sending the request or receiving the answer broke off
  Other,
};

struct HttpFailureDetail {
  HttpFailure failure = HttpFailure::Send;
  HttpFailureCause cause = HttpFailureCause::Other;
  // The operating system's error number of the failed socket call, 0 when
  // there was none.
  int os_error = 0;
  // The HTTP library's description of the failure (no URL, no header).
  std::string text{};
};

// Whether the HTTP library could be set up in this process. When it could
// not, every send fails with HttpFailure::Build.
bool http_transport_ready();

// Sends one request and reads the whole answer, whatever its status.
tl::expected<HttpResponse, HttpFailure> send_http(const HttpRequest& request);

// The same, with the details of a failure.
tl::expected<HttpResponse, HttpFailureDetail> send_http_detailed(const HttpRequest& request);

// The first value of header `name` (compared without regard to ASCII case).
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name);

// Statuses that say the request may succeed when sent again: request
// timeout, too many requests, and the server-side 500, 502, 503 and 504.
constexpr bool is_retryable_http_status(long status) {
  return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// Tests only. The managed backend's base URL must not name a loopback host,
// so tests keep the production host in their URLs and have the transport
// connect it to the stand-in server's loopback port instead, trusting the
// stand-in's own certificate authority. Production code never sets this.
struct TestTransport {
  std::string connect_to{};  // libcurl CONNECT_TO entry: "api.tarvo.app:443:127.0.0.1:PORT"
  std::string ca_file{};     // PEM file of the authority that signed the server's certificate
};

// Applies `transport` to every request made from now on in this process;
// std::nullopt returns to the production path.
void set_test_transport(std::optional<TestTransport> transport);

// The transport set by set_test_transport, for the program's other HTTP
// clients (the chat turn's model client), which apply it the same way.
std::optional<TestTransport> test_transport();

}  // namespace tarvo::account
