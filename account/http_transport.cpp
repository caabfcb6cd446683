/*
 * Runs one HTTP exchange per call on a fresh libcurl easy handle and turns the outcome into a
 * response or a classified failure. send_http_detailed sets up the request, points libcurl at
 * on_header and on_body, and blocks in curl_easy_perform while those two fill an Exchange on its
 * stack. The flags they leave there, together with libcurl's result code, decide which failure is
 * reported. The state shared between calls is the one-time library initialisation and the test
 * transport slot, which sits behind a mutex.
 */
#include "account/http_transport.hpp"

#include "account/curl_request.hpp"
#include "common/text/ascii.hpp"
#include "common/url/curl_handles.hpp"
#include "common/url/http_header_line.hpp"
#include "common/logging/logging.hpp"
#include "common/concurrency/poison_mutex.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

namespace tarvo::account {
namespace {

// A function-local static is built on first use, so the slot is ready even for a caller that runs
// during static initialisation.
common::PoisonMutex<std::optional<TestTransport>>& test_transport_slot() {
  static common::PoisonMutex<std::optional<TestTransport>> slot;
  return slot;
}

std::optional<TestTransport> current_test_transport() {
  // The copy is made while the temporary lock is held, so the caller gets a value of its own that
  // a later set_test_transport cannot change under it.
  return *test_transport_slot().lock_ignoring_poison();
}

using EasyHandle = common::CurlEasyHandle;

// What the callbacks collect while libcurl runs the exchange.
struct Exchange {
  CURL* handle = nullptr;
  const HttpRequest* request = nullptr;
  std::size_t body_limit = 0;
  bool head_seen = false;
  bool head_reported = false;
  bool too_large = false;
  HttpResponse response;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // An interim answer (100 Continue) is followed by the real one; only the
    // last head counts.
    exchange.response.headers.clear();
    // Stays set once a status line has arrived, interim ones included; send_http_detailed uses it
    // to tell HttpFailure::Read from HttpFailure::Send.
    exchange.head_seen = true;
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    // The blank line ends a head. Interim (1xx) heads, and the head of a
    // proxy's CONNECT, leave the response code below 200.
    if (exchange.head_reported || !exchange.request->on_head) return line.size();
    long status = 0;
    curl_easy_getinfo(exchange.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return line.size();
    exchange.head_reported = true;
    // A short count makes libcurl abort the transfer.
    return exchange.request->on_head(status, exchange.response.headers) ? line.size() : 0;
  }
  if (const auto field = common::split_header_line(line)) {
    exchange.response.headers.emplace_back(std::string(field->name), std::string(field->value));
  }
  // Lines that do not split into name and value are skipped, yet still counted as consumed, since
  // a smaller count would end the transfer.
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  std::string& body = exchange.response.body;
  // Keep at most one byte past the limit: enough to know the body is too
  // large without holding what an unbounded answer would send.
  const std::size_t room = exchange.body_limit + 1 - body.size();
  // With a limit of 10 and 8 bytes held, room is 3: a piece of 5 is cut to 3 and fails here, a
  // piece of 3 fits but makes 11 and fails the check below, and a piece of 2 makes exactly 10 and
  // passes.
  if (length > room) {
    body.append(data, room);
    exchange.too_large = true;
    return 0;  // a short count makes libcurl abort the transfer
  }
  body.append(data, length);
  if (body.size() > exchange.body_limit) {
    exchange.too_large = true;
    return 0;
  }
  return length;
}

HttpFailureCause failure_cause(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailureCause::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return HttpFailureCause::Connect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    // CURLE_WRITE_ERROR is what libcurl returns when a callback gives a short count, so an
    // exchange ended by on_head lands here as Body.
    case CURLE_WRITE_ERROR:
    case CURLE_READ_ERROR:
    case CURLE_PARTIAL_FILE:
      return HttpFailureCause::Body;
    default:
      return HttpFailureCause::Other;
  }
}

}  // namespace

bool http_transport_ready() {
  // The static runs curl_global_init once, with concurrent first callers waiting for it; a failure
  // is remembered for the life of the process and not tried again.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

void set_test_transport(std::optional<TestTransport> transport) {
  *test_transport_slot().lock_ignoring_poison() = std::move(transport);
}

std::optional<TestTransport> test_transport() { return current_test_transport(); }

// The returned view points into `headers`, so it is valid only while that list is kept unchanged.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (common::ascii_iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

tl::expected<HttpResponse, HttpFailure> send_http(const HttpRequest& request) {
  auto response = send_http_detailed(request);
  if (!response) return tl::unexpected(response.error().failure);
  return std::move(*response);
}

tl::expected<HttpResponse, HttpFailureDetail> send_http_detailed(const HttpRequest& request) {
  const auto log = common::logger("tarvo::account");
  const auto build_failure = [](std::string text) {
    return tl::unexpected(HttpFailureDetail{HttpFailure::Build, HttpFailureCause::Other, 0, std::move(text)});
  };
  if (!http_transport_ready()) return build_failure("the HTTP library could not be set up");
  EasyHandle handle(curl_easy_init());
  if (!handle) return build_failure("the HTTP library could not make a request handle");

  CurlRequestLists lists;
  // libcurl gets raw pointers to this object and to error_text, so both must outlive
  // curl_easy_perform.
  Exchange exchange;
  exchange.handle = handle.get();
  exchange.request = &request;
  exchange.body_limit = request.body_limit;
  char error_text[CURL_ERROR_SIZE] = {};

  const auto ready = set_up_curl_request(handle.get(),
                                         {.method = request.method,
                                          .url = request.url,
                                          .headers = request.headers,
                                          .body = request.body,
                                          .connect_timeout = request.connect_timeout,
                                          .total_timeout = request.timeout},
                                         lists);
  if (!ready) {
    log->debug("{} {}: {}", request.method, request.url, ready.error());
    return build_failure(ready.error());
  }
  bool ok = curl_easy_setopt(handle.get(), CURLOPT_ERRORBUFFER, error_text) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle.get(), CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle.get(), CURLOPT_HEADERDATA, &exchange) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
  if (!ok) return build_failure("the HTTP client refused its callbacks");

  const CURLcode code = curl_easy_perform(handle.get());
  // Checked before `code`: on_body's short count also makes curl_easy_perform fail with
  // CURLE_WRITE_ERROR, which would otherwise come out as HttpFailure::Read.
  if (exchange.too_large) {
    log->debug("{} {}: answer body over {} bytes", request.method, request.url, request.body_limit);
    return tl::unexpected(HttpFailureDetail{HttpFailure::TooLarge, HttpFailureCause::Body, 0,
                                            fmt::format("answer body over {} bytes", request.body_limit)});
  }
  if (code != CURLE_OK) {
    // libcurl does not fill the buffer for every failure, so an empty one falls back to the
    // generic text for the code.
    const char* detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    log->debug("{} {}: {}", request.method, request.url, detail);
    long os_error = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_OS_ERRNO, &os_error);
    return tl::unexpected(HttpFailureDetail{exchange.head_seen ? HttpFailure::Read : HttpFailure::Send,
                                            failure_cause(code), static_cast<int>(os_error), detail});
  }
  long status = 0;
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  exchange.response.status = status;
  log->debug("{} {}: status {}, {} bytes", request.method, request.url, status, exchange.response.body.size());
  return std::move(exchange.response);
}

}  // namespace tarvo::account
