#pragma once

// A request as the client sends it and the response it reads back. Header
// maps keep their order and may hold a name more than once; names compare
// without regard to ASCII case.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::http_client {

using HeaderMap = std::vector<std::pair<std::string, std::string>>;

bool has_header(const HeaderMap& headers, std::string_view name);

// A body read piece by piece while it is sent: it can be sent once and is
// never copied, so a request that carries one cannot be cloned.
struct StreamedBody {
  // Fills up to `size` bytes at `out`; 0 ends the body.
  std::function<std::size_t(char* out, std::size_t size)> read;
  std::optional<std::size_t> length;
};

struct Request {
  std::string method = "GET";
  std::string url;
  HeaderMap headers;
  std::optional<std::string> body;
  std::shared_ptr<StreamedBody> streamed_body;
  // Lower-case names of headers with a value marked sensitive.
  std::set<std::string> sensitive_headers;
  // The whole exchange, from name resolution to the last body byte.
  std::optional<std::chrono::milliseconds> total_timeout;
  // A tighter bound than the client's own on the answer's body; a longer
  // body fails the exchange.
  std::optional<std::size_t> response_body_limit;
  // The trace-context headers taken on the thread that made the request,
  // sent in place of those of the thread that runs the exchange.
  std::optional<HeaderMap> trace_context;
};

// A copy to send again; none when the body is streamed.
std::optional<Request> clone_request(const Request& request);
// Removes every value of `name` (any case).
void remove_header(HeaderMap& headers, std::string_view name);

struct Response {
  long status = 0;
  std::string version;  // "HTTP/1.1", "HTTP/2.0", ...
  HeaderMap headers;
  std::string body;
};

// The reason phrase of a status, or "<unknown status code>".
std::string status_text(long status);

}  // namespace tarvo::http_client
