#pragma once

// Whether a "response.incomplete" event means the answer was cut at the
// output-token limit, which the turn handles differently from other
// incomplete responses. (What a reported failure means is
// classify_response_failure() in "assistant/model/response_failure.hpp".)

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

namespace tarvo::assistant {

// True for a "response.incomplete" event whose reason is
// "max_output_tokens", or, when the limit is known and no incomplete details
// were given, whose error code is "request_failed" and whose output tokens
// equal the limit. `max_output_tokens` is the value read from the same
// response; `max_tokens_known` is false when it was absent or not a
// non-negative integer.
bool is_output_limit_stop(const nlohmann::json& event, bool max_tokens_known, std::uint64_t max_output_tokens);

// True when n is not 0 and "usage"."output_tokens" of `response` is a
// non-negative integer equal to n.
bool usage_output_tokens_equal(const nlohmann::json& response, std::uint64_t n);

}  // namespace tarvo::assistant
