#pragma once

// What a redirect followed by the client itself does to the request: which
// answers lead on and where, the method, body and headers of the next
// request by status, the credentials dropped when the origin changes, and
// the Referer the next request carries.

#include "common/url/url.hpp"
#include "http-client/client/http_types.hpp"

#include <optional>

namespace tarvo::http_client {

inline constexpr int kMaxFollowedRedirects = 10;

// What the execution kept of a hop's request before sending it.
struct HopRequestCopy {
  std::string method;
  HeaderMap headers;
  std::set<std::string> sensitive_headers;
  std::optional<std::chrono::milliseconds> total_timeout;
};

// The target of a redirect answer: a 301, 302, 303, 307 or 308 whose first
// Location value is tab and visible ASCII only and resolves against the
// hop's URL.
std::optional<common::Url> redirect_target(const Response& response, const common::Url& hop_url);

// The next request by status; none when the status leads nowhere or the
// method-keeping statuses find no clone to send again.
std::optional<Request> redirect_request_for(long status, const HopRequestCopy& hop, const std::optional<Request>& clone,
                                            const common::Url& target);

bool same_origin(const common::Url& a, const common::Url& b);

// Across origins: Authorization, Cookie, Proxy-Authorization,
// WWW-Authenticate and cookie2, and with `protect_sensitive_headers` every
// header with a value marked sensitive.
void strip_sensitive_headers(Request& request, const common::Url& next, const common::Url& previous,
                             bool protect_sensitive_headers);

void set_redirect_referer(HeaderMap& headers, const common::Url& previous, const common::Url& next);

}  // namespace tarvo::http_client
