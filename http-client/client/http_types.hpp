#pragma once

// A request as the client sends it and the response it reads back. Header
// maps keep their order and may hold a name more than once; names compare
// without regard to ASCII case.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::http_client {

using HeaderMap = std::vector<std::pair<std::string, std::string>>;

bool has_header(const HeaderMap& headers, std::string_view name);

struct Request {
  std::string method = "GET";
  std::string url;
  HeaderMap headers;
  std::optional<std::string> body;
  // The whole exchange, from name resolution to the last body byte.
  std::optional<std::chrono::milliseconds> total_timeout;
};

struct Response {
  long status = 0;
  std::string version;  // "HTTP/1.1", "HTTP/2.0", ...
  HeaderMap headers;
  std::string body;
};

// The reason phrase of a status, or "<unknown status code>".
std::string status_text(long status);

}  // namespace tarvo::http_client
