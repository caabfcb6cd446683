#include "account/http_transport.hpp"

#include "common/ascii.hpp"
#include "common/curl_handles.hpp"
#include "common/http_header_line.hpp"
#include "common/logging.hpp"
#include "common/poison_mutex.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tarvo::account {
namespace {

common::PoisonMutex<std::optional<TestTransport>>& test_transport_slot() {
  static common::PoisonMutex<std::optional<TestTransport>> slot;
  return slot;
}

std::optional<TestTransport> current_test_transport() {
  return *test_transport_slot().lock_ignoring_poison();
}

using EasyHandle = common::CurlEasyHandle;
using HeaderList = common::CurlHeaderList;

bool append(HeaderList& list, const std::string& line) { return common::append_header(list, line); }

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
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  std::string& body = exchange.response.body;
  // Keep at most one byte past the limit: enough to know the body is too
  // large without holding what an unbounded answer would send.
  const std::size_t room = exchange.body_limit + 1 - body.size();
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

// The settings every request shares, whatever it sends.
bool apply_client_settings(CURL* handle, long timeout_ms, const std::optional<TestTransport>& test,
                           HeaderList& connect_to) {
  bool ok = true;
  ok = ok && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_3)) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeout_ms) == CURLE_OK;
  if (test) {
    ok = ok && append(connect_to, test->connect_to);
    ok = ok && curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connect_to.get()) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_CAINFO, test->ca_file.c_str()) == CURLE_OK;
    // A proxy from the developer's environment must not stand between the
    // client and the stand-in server.
    ok = ok && curl_easy_setopt(handle, CURLOPT_NOPROXY, "*") == CURLE_OK;
  }
  return ok;
}

bool apply_request(CURL* handle, const HttpRequest& request, HeaderList& headers) {
  bool ok = true;
  ok = ok && curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  for (const auto& [name, value] : request.headers) {
    // A header line with a line break would smuggle a second header.
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      return false;
    }
    ok = ok && append(headers, value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl would otherwise wait for a "100 Continue" before larger bodies.
  ok = ok && append(headers, "Expect:");
  if (request.method == "GET" && !request.body) {
    ok = ok && curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  } else {
    // libcurl keeps a pointer to the body: it must be the request's own bytes.
    const char* body = request.body ? request.body->data() : "";
    const std::size_t size = request.body ? request.body->size() : 0;
    // Only the caller names the body's type; libcurl would add a form type.
    if (!find_header(request.headers, "Content-Type")) ok = ok && append(headers, "Content-Type:");
    ok = ok && curl_easy_setopt(handle, CURLOPT_POST, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size)) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body) == CURLE_OK;
    if (request.method != "POST") {
      ok = ok && curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
    }
  }
  ok = ok && curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  return ok;
}

}  // namespace

bool http_transport_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

void set_test_transport(std::optional<TestTransport> transport) {
  *test_transport_slot().lock_ignoring_poison() = std::move(transport);
}

std::optional<TestTransport> test_transport() { return current_test_transport(); }

std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (common::ascii_iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

tl::expected<HttpResponse, HttpFailure> send_http(const HttpRequest& request) {
  const auto log = common::logger("tarvo::account");
  if (!http_transport_ready()) return tl::unexpected(HttpFailure::Build);
  EasyHandle handle(curl_easy_init());
  if (!handle) return tl::unexpected(HttpFailure::Build);

  HeaderList connect_to;
  HeaderList headers;
  Exchange exchange;
  exchange.handle = handle.get();
  exchange.request = &request;
  exchange.body_limit = request.body_limit;
  char error_text[CURL_ERROR_SIZE] = {};
  const long timeout_ms = request.timeout.count() > 0 ? static_cast<long>(request.timeout.count()) : 1L;

  bool ok = apply_client_settings(handle.get(), timeout_ms, current_test_transport(), connect_to);
  ok = ok && apply_request(handle.get(), request, headers);
  ok = ok && curl_easy_setopt(handle.get(), CURLOPT_ERRORBUFFER, error_text) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle.get(), CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle.get(), CURLOPT_HEADERDATA, &exchange) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
  if (!ok) return tl::unexpected(HttpFailure::Build);

  const CURLcode code = curl_easy_perform(handle.get());
  if (exchange.too_large) {
    log->debug("{} {}: answer body over {} bytes", request.method, request.url, request.body_limit);
    return tl::unexpected(HttpFailure::TooLarge);
  }
  if (code != CURLE_OK) {
    const char* detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    log->debug("{} {}: {}", request.method, request.url, detail);
    return tl::unexpected(exchange.head_seen ? HttpFailure::Read : HttpFailure::Send);
  }
  long status = 0;
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  exchange.response.status = status;
  log->debug("{} {}: status {}, {} bytes", request.method, request.url, status, exchange.response.body.size());
  return std::move(exchange.response);
}

}  // namespace tarvo::account
