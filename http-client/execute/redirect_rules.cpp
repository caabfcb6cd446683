/*
 * Decides whether a response leads to another hop and prepares the request for it. redirect_target
 * finds the next URL and redirect_request_for builds the request; an empty result from either
 * means there is nothing to follow. The two header functions compare the old and new URL to choose
 * what the next hop may see.
 */
#include "http-client/execute/redirect_rules.hpp"

#include "common/text/ascii.hpp"
#include "http-client/client/transport_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace tarvo::http_client {
namespace {

constexpr std::array<std::string_view, 4> kBodyHeaders = {"Content-Type", "Content-Length", "Content-Encoding",
                                                          "Transfer-Encoding"};
constexpr std::array<std::string_view, 5> kCredentialHeaders = {"Authorization", "Cookie", "Proxy-Authorization",
                                                                "WWW-Authenticate", "cookie2"};

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Accepts tab and 0x20 to 0x7e, so a raw UTF-8 byte such as 0xC3 refuses the whole value.
bool followable_location(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return false;
  }
  return true;
}

bool unsafe_referer_byte(char c) {
  // Without the cast, a byte above 0x7f would be negative where char is signed and would count as
  // unsafe. Tab passes too, but CR and LF do not.
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x08 || (byte >= 0x0a && byte <= 0x1f) || byte == 0x7f;
}

}  // namespace

std::optional<common::Url> redirect_target(const Response& response, const common::Url& hop_url) {
  if (!is_redirect_status(response.status)) return std::nullopt;
  for (const auto& [name, value] : response.headers) {
    // The first Location header decides: if it is refused or does not parse, later ones are not
    // tried.
    if (!common::ascii_iequals(name, "location")) continue;
    if (!followable_location(value)) return std::nullopt;
    auto target = common::Url::parse(value, hop_url);
    if (!target) return std::nullopt;
    return std::move(*target);
  }
  return std::nullopt;
}

std::optional<Request> redirect_request_for(long status, const HopRequestCopy& hop, const std::optional<Request>& clone,
                                            const common::Url& target) {
  // A POST answered with 302 becomes a GET without the body headers. A 303 does this for any
  // method except HEAD, which stays HEAD.
  const bool becomes_get = ((status == 301 || status == 302) && hop.method == "POST") || status == 303;
  if (becomes_get) {
    Request next;
    next.method = status == 303 && hop.method == "HEAD" ? "HEAD" : "GET";
    next.url = target.serialize();
    next.headers = hop.headers;
    for (const auto name : kBodyHeaders) remove_header(next.headers, name);
    next.sensitive_headers = hop.sensitive_headers;
    next.total_timeout = hop.total_timeout;
    return next;
  }
  // What remains is 307, 308, and 301 or 302 for methods other than POST. These repeat the request
  // unchanged except for its URL, so they need the clone.
  if (!is_redirect_status(status) || !clone) return std::nullopt;
  Request next = *clone;
  next.url = target.serialize();
  return next;
}

bool same_origin(const common::Url& a, const common::Url& b) {
  // Compares effective ports, so https with no port matches https with port 443.
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port_or_known_default() == b.port_or_known_default();
}

void strip_sensitive_headers(Request& request, const common::Url& next, const common::Url& previous,
                             bool protect_sensitive_headers) {
  if (same_origin(next, previous)) return;
  for (const auto name : kCredentialHeaders) remove_header(request.headers, name);
  if (!protect_sensitive_headers) return;
  // The list must be cleared after this loop, which reads it to know what to remove.
  for (const auto& name : request.sensitive_headers) remove_header(request.headers, name);
  request.sensitive_headers.clear();
}

void set_redirect_referer(HeaderMap& headers, const common::Url& previous, const common::Url& next) {
  // Runs before the early returns, so that none of them leaves an older Referer in place.
  remove_header(headers, "Referer");
  if (previous.scheme() == "https" && next.scheme() == "http") return;
  std::string referer;
  if (same_origin(previous, next)) {
    referer = loggable_url(previous.serialize());
  } else {
    // Another origin sees only scheme, host and any explicit port, never the path or query.
    referer = previous.scheme() + "://" + previous.host().value_or("");
    if (previous.port()) referer += fmt::format(":{}", *previous.port());
    referer += "/";
  }
  if (std::any_of(referer.begin(), referer.end(), unsafe_referer_byte)) return;
  headers.emplace_back("Referer", std::move(referer));
}

}  // namespace tarvo::http_client
