/*
 * Turns Set-Cookie values into entries of an in-memory list and builds the Cookie header text for
 * a URL from them. Storing parses into local data first and takes the exclusive lock only to swap
 * the entry, while rendering filters the list under a shared lock, so several requests can read at
 * once. Expired cookies are skipped when rendering but stay in the list until a cookie with the
 * same name, domain and path is stored. Host and domain are lowered before they meet, because the
 * matching compares bytes.
 */
#include "http-client/cookies/cookie_jar.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <mutex>

namespace tarvo::http_client {
namespace {

// Both arguments must already be lower case. The dot test stops "badexample.com" from matching
// "example.com": the character at 14 - 11 - 1 = 2 is "d". The size test comes first so that this
// index cannot wrap below zero.
bool domain_matches(std::string_view host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

bool path_matches(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  // The request path is longer than the cookie path here, since it starts with it and is not
  // equal, so the index is in range. "/docs" covers "/docs/a" but not "/docsets".
  return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

std::string default_path(const common::Url& url) {
  const std::string path = url.path();
  const std::size_t slash = path.rfind('/');
  // "/v1/responses" yields "/v1", while "/v1" has its only slash at 0 and yields "/" rather than
  // an empty path.
  if (path.empty() || path.front() != '/' || slash == 0 || slash == std::string::npos) return "/";
  return path.substr(0, slash);
}

// `seconds` after `from`, or the clock's last moment when the clock cannot
// count that far (its nanoseconds end in 2262; "Expires=31 Dec 9999" and a
// Max-Age of many years are common).
using Clock = CookieJar::Clock;

// Compares in whole seconds before adding, so the sum cannot overflow. `from` must not lie before
// the epoch, or the subtraction itself would overflow; callers handle zero and negative seconds
// themselves.
Clock::time_point saturating_after(Clock::time_point from, long long seconds) {
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - from).count();
  if (seconds >= room) return Clock::time_point::max();
  return from + std::chrono::seconds(seconds);
}

}  // namespace

void CookieJar::store(std::string_view set_cookie_value, const common::Url& url) {
  if (!url.host() || url.host()->empty()) return;
  const std::string host = common::ascii_lower(*url.host());
  std::string_view rest = set_cookie_value;
  const std::size_t semicolon = rest.find(';');
  const std::string_view pair = rest.substr(0, semicolon);
  rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
  // Only the first "=" splits, so "a=b=c" is the name "a" with the value "b=c".
  const std::size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return;
  Cookie cookie;
  cookie.name = std::string(common::trim_white_space_view(pair.substr(0, equals)));
  cookie.value = std::string(common::trim_white_space_view(pair.substr(equals + 1)));
  if (cookie.name.empty()) return;
  cookie.domain = host;
  cookie.path = default_path(url);
  const auto now = Clock::now();
  std::optional<Clock::time_point> max_age_expiry;
  while (!rest.empty()) {
    const std::size_t next = rest.find(';');
    const std::string_view attribute = common::trim_white_space_view(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    const std::size_t eq = attribute.find('=');
    const std::string key = common::ascii_lower(common::trim_white_space_view(attribute.substr(0, eq)));
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : common::trim_white_space_view(attribute.substr(eq + 1));
    if (key == "domain" && !value.empty()) {
      std::string domain = common::ascii_lower(value.front() == '.' ? value.substr(1) : value);
      // The whole cookie is dropped, not kept as a host-only one.
      if (!domain_matches(host, domain)) return;  // a domain the host does not belong to
      cookie.domain = std::move(domain);
      // Naming a domain widens the cookie to subdomains even when it equals the host.
      cookie.host_only = false;
    } else if (key == "path" && value.starts_with('/')) {
      cookie.path = std::string(value);
    } else if (key == "secure") {
      cookie.secure = true;
    } else if (key == "max-age") {
      long long seconds = 0;
      const auto parsed = std::from_chars(value.data(), value.data() + value.size(), seconds);
      // The number must fill the whole value: "60s" is ignored and leaves an earlier Max-Age in
      // force.
      if (parsed.ec == std::errc() && parsed.ptr == value.data() + value.size()) {
        max_age_expiry = seconds <= 0 ? Clock::time_point::min() : saturating_after(now, seconds);
      }
    } else if (key == "expires" && !cookie.expiry) {
      // The first date that parses wins. The copy gives curl_getdate the terminating null that a
      // view lacks.
      const time_t when = curl_getdate(std::string(value).c_str(), nullptr);
      // A date before the epoch has long passed, and may lie before the clock's start.
      if (when != -1) cookie.expiry = when <= 0 ? Clock::time_point::min() : saturating_after(Clock::time_point(), when);
    }
  }
  // Applied after the loop so that Max-Age beats Expires in whichever order they came.
  if (max_age_expiry) cookie.expiry = max_age_expiry;
  std::unique_lock lock(mutex_);
  // Must run before the expiry test below, because a server deletes a cookie by sending it again
  // already expired.
  std::erase_if(cookies_, [&](const Cookie& old) {
    return old.name == cookie.name && old.domain == cookie.domain && old.path == cookie.path;
  });
  if (cookie.expiry && *cookie.expiry <= now) return;  // an expiry in the past removes it
  cookies_.push_back(std::move(cookie));
}

std::optional<std::string> CookieJar::render(const common::Url& url) const {
  if (!url.host()) return std::nullopt;
  const std::string host = common::ascii_lower(*url.host());
  const std::string path = url.path().empty() ? "/" : url.path();
  const auto now = Clock::now();
  // These point into cookies_, so the shared lock has to be held until the output is built.
  std::vector<const Cookie*> matching;
  std::shared_lock lock(mutex_);
  for (const Cookie& cookie : cookies_) {
    if (cookie.expiry && *cookie.expiry <= now) continue;
    if (cookie.secure && url.scheme() != "https") continue;
    if (cookie.host_only ? host != cookie.domain : !domain_matches(host, cookie.domain)) continue;
    if (!path_matches(path, cookie.path)) continue;
    matching.push_back(&cookie);
  }
  if (matching.empty()) return std::nullopt;
  // A stable sort leaves cookies with equally long paths in the order they were stored.
  std::stable_sort(matching.begin(), matching.end(),
                   [](const Cookie* a, const Cookie* b) { return a->path.size() > b->path.size(); });
  std::string out;
  for (const Cookie* cookie : matching) {
    if (!out.empty()) out += "; ";
    out += cookie->name + "=" + cookie->value;
  }
  return out;
}

}  // namespace tarvo::http_client
