/*
 * Implements header lookup and removal as linear scans that ignore ASCII case, copies requests for
 * resending, and renders a status code with its phrase.
 */
#include "http-client/client/http_types.hpp"

#include "common/text/ascii.hpp"

#include <fmt/format.h>

namespace tarvo::http_client {
namespace {

// An unlisted status gives an empty view, which status_text takes as the sign to use its
// placeholder. The views point to string literals, so they stay valid after the return.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
  }
}

}  // namespace

bool has_header(const HeaderMap& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (common::ascii_iequals(key, name)) return true;
  }
  return false;
}

std::optional<Request> clone_request(const Request& request) {
  // Copying would share the one reader through the shared_ptr, and a second send would find it
  // already read from.
  if (request.streamed_body) return std::nullopt;
  return request;
}

void remove_header(HeaderMap& headers, std::string_view name) {
  // The headers that remain keep their order.
  std::erase_if(headers, [&](const auto& header) { return common::ascii_iequals(header.first, name); });
}

std::string status_text(long status) {
  const std::string_view phrase = reason_phrase(status);
  // 404 gives "404 Not Found", 418 gives "418 <unknown status code>".
  return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

}  // namespace tarvo::http_client
