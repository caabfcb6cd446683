#pragma once

// How a failed paid request ended, as its caller must treat it: refused by
// billing before any paid work (tell the user, do not retry), uncertain
// (do not send again; the journal and its recovery settle it), or a failure
// a later attempt may fix. All of it works on plain text (a status and a
// body, or an error's text) so every caller classifies alike.

#include "account/http_transport.hpp"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace tarvo::account {

inline constexpr std::chrono::milliseconds kRetryFirstDelay{500};
inline constexpr std::chrono::milliseconds kRetryDelayCeiling{30'000};
// The delay doubles up to this many times.
inline constexpr std::uint64_t kRetryDoublings = 4;

// Refused by billing before any paid work was done.
bool is_billing_rejection(std::string_view text);

// The paid work may or may not have happened.
bool is_uncertain_outcome(std::string_view text);

// Whether a failed answer is worth another attempt: a transient status
// (408, 429, 500, 502, 503, 504) whose body names no billing or settlement
// condition.
bool retryable_upstream_failure(std::uint16_t status, std::string_view body);

// The delay before the next attempt after attempt `attempt` (counted from 1)
// failed: an exponential backoff with a jitter fixed by `seed`, or the
// server's `retry-after-ms` / `retry-after` hint when that is longer, never
// above 30 seconds. `headers`: the failed answer's, or nullptr when no answer
// arrived.
std::chrono::milliseconds parse_retry_after(std::uint64_t attempt, const HttpHeaders* headers, std::string_view seed);

}  // namespace tarvo::account
