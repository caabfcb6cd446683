#include "account/curl_request.hpp"

#include "common/url/sendable_header.hpp"

#include <algorithm>

namespace tarvo::account {
namespace {

// One TLS record's payload.
constexpr long kUploadBufferBytes = 16 * 1024;

long as_curl_ms(std::chrono::milliseconds duration) {
  // libcurl reads 0 as "no limit": a limit that has already run out stays one.
  return std::max<long>(1, static_cast<long>(duration.count()));
}

bool apply_shared_settings(CURL* handle, const CurlRequest& request, CurlRequestLists& lists) {
  bool ok = true;
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(handle, option, value) == CURLE_OK; };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_3));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // Verbose output would trace the Authorization header.
  set(CURLOPT_VERBOSE, 0L);
  // A transfer given up while its name lookup still runs (stopped by the
  // user, or past its limit) returns at once; the lookup thread finishes on
  // its own and frees what it holds.
  set(CURLOPT_QUICK_EXIT, 1L);
  if (request.connect_timeout) set(CURLOPT_CONNECTTIMEOUT_MS, as_curl_ms(*request.connect_timeout));
  if (request.total_timeout) set(CURLOPT_TIMEOUT_MS, as_curl_ms(*request.total_timeout));
  // libcurl copies what it sends over TLS into a buffer of this size; its
  // default of 64 KiB, held by every request in flight, is four TLS records.
  set(CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
  const auto test = test_transport();
  if (test) {
    ok = ok && common::append_header(lists.connect_to, test->connect_to);
    set(CURLOPT_CONNECT_TO, lists.connect_to.get());
    set(CURLOPT_CAINFO, test->ca_file.c_str());
    // A proxy from the developer's environment must not stand between the
    // client and the stand-in server.
    set(CURLOPT_NOPROXY, "*");
  }
  // When the shared authorities cannot be used, libcurl reads its own.
  if (ok) (void)trust_shared_authorities(handle, test ? std::optional(test->ca_file) : std::nullopt, lists.trust);
  return ok;
}

bool apply_method_and_body(CURL* handle, const CurlRequest& request, CurlRequestLists& lists) {
  bool ok = true;
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(handle, option, value) == CURLE_OK; };
  if (request.method == "GET" && !request.body) {
    set(CURLOPT_HTTPGET, 1L);
    return ok;
  }
  const char* body = request.body ? request.body->data() : "";
  const std::size_t size = request.body ? request.body->size() : 0;
  // Only the caller names the body's type; libcurl would add a form type.
  if (!find_header(request.headers, "Content-Type")) ok = ok && common::append_header(lists.headers, "Content-Type:");
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
  set(CURLOPT_POSTFIELDS, body);
  if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, std::string(request.method).c_str());
  return ok;
}

}  // namespace

tl::expected<void, std::string> set_up_curl_request(CURL* handle, const CurlRequest& request,
                                                    CurlRequestLists& lists) {
  for (const auto& [name, value] : request.headers) {
    if (!common::is_sendable_header(name, value)) {
      return tl::unexpected(std::string("a request header is empty or holds a colon in its name, a line break or NUL"));
    }
  }
  if (!apply_shared_settings(handle, request, lists)) {
    return tl::unexpected(std::string("the HTTP client refused its settings"));
  }
  bool ok = curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    ok = ok && common::append_header(lists.headers, value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl would otherwise wait for a "100 Continue" before larger bodies.
  ok = ok && common::append_header(lists.headers, "Expect:");
  ok = ok && apply_method_and_body(handle, request, lists);
  ok = ok && curl_easy_setopt(handle, CURLOPT_HTTPHEADER, lists.headers.get()) == CURLE_OK;
  if (!ok) return tl::unexpected(std::string("the HTTP client refused the request"));
  return {};
}

}  // namespace tarvo::account
