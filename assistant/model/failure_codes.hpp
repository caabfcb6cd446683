#pragma once

// The small judgements the model client makes about a failed read or a
// failed status: how a body read error reaches the turn, how long the server
// asked us to wait, and whether an error body names a usage or billing limit
// (not worth another attempt). The failure code of a ChatError itself is
// chat_failure_code() in "assistant/turn/chat_error.hpp".

#include "account/http_transport.hpp"
#include "assistant/turn/chat_error.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

// A failed read of a response body: its rendered text, and the turn's own
// error when the read failed because of one (a transport failure, a stop),
// which then reaches the caller as itself.
struct StreamIoError {
  std::string text;
  std::optional<ChatError> wrapped{};
};

// The wrapped ChatError unchanged, else BadJson "stream read: <text>".
ChatError stream_read_error(const StreamIoError& error);

// The server's retry hint of a response: "retry-after-ms" in milliseconds,
// else "retry-after" in seconds or as an HTTP date in any of its three forms
// (RFC 1123, RFC 850, asctime; relative to `now`; a date in the past gives
// none). Malformed values give none. Counts of any length are read: delays
// longer than nanoseconds::max() are saturated to it, never dropped, and a
// date past the clock's reach (after 2262) is read as its last moment.
std::optional<std::chrono::nanoseconds> stream_retry_after_delay(
    const account::HttpHeaders& headers,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Whether a refused request (400, 401 or 403) is refused for this computer's
// clock: the answer's Date (any of the three HTTP date forms) is further
// from `now` than a request's signature lives, so a signature made now reads
// to the service as not yet made or already expired. No Date, one that
// cannot be read, or more than one, says nothing.
bool refused_for_the_clock(std::uint16_t status, const account::HttpHeaders& headers,
                           std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// True when the code names a usage or billing limit ("insufficient_quota",
// "credit_balance_exhausted", ...).
bool is_usage_limit_code(std::string_view code);

// True when the code says the request's key is invalid or has expired
// ("invalid_api_key"): a cause of the service's own, whatever its clock.
bool is_key_refused_code(std::string_view code);

// True when the body's top-level "error" object has a "code" or "type" that
// names a usage or billing limit (is_usage_limit_code).
bool is_usage_limit_error_body(std::string_view body);

}  // namespace tarvo::assistant
