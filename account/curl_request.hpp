#pragma once

// The libcurl set-up shared by the program's clients of the managed backend
// (the account transport and the chat turn's model client), so that the
// rules every request to the backend follows are written once: https only,
// TLS 1.3 at least, the peer verified, no redirects, nothing traced, no wait
// for a resolver thread on clean-up, and no header that could smuggle another.
// Each client still installs its own callbacks and reads the answer its way.
//
//   common::CurlEasyHandle handle(curl_easy_init());
//   CurlRequestLists lists;
//   auto ready = set_up_curl_request(
//       handle.get(), {.method = "GET", .url = url, .headers = headers, .body = body}, lists);

#include "account/http_transport.hpp"
#include "account/trusted_authorities.hpp"
#include "common/url/curl_handles.hpp"

#include <curl/curl.h>
#include <tl/expected.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::account {

// What a request sends. libcurl keeps pointing into `body`, which must live
// as long as the handle is in use; everything else is copied.
struct CurlRequest {
  std::string_view method;  // "GET" or "POST"; any other verb is sent as written
  const std::string& url;
  const HttpHeaders& headers;
  const std::optional<std::string>& body;  // a POST without one sends an empty body
  // From the start of the request until the TLS handshake is done.
  std::optional<std::chrono::milliseconds> connect_timeout{};
  // The whole exchange, from name resolution to the last byte of the body.
  std::optional<std::chrono::milliseconds> total_timeout{};
};

// Header lists and authorities libcurl reads from while the handle is in
// use: keep them as long as the handle.
struct CurlRequestLists {
  common::CurlHeaderList headers;
  common::CurlHeaderList connect_to;
  TrustedAuthorities trust;
};

// Applies the shared settings, the test transport when one is set, and the
// request itself to `handle`. Fails with the reason, sending nothing, when a
// header cannot be sent or libcurl refuses a setting.
tl::expected<void, std::string> set_up_curl_request(CURL* handle, const CurlRequest& request,
                                                    CurlRequestLists& lists);

}  // namespace tarvo::account
