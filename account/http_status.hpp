#pragma once

// The standard reason phrases of HTTP status codes, for messages that name a
// status the way people read it ("503 Service Unavailable").

#include <cstdint>
#include <string_view>

namespace tarvo::account {

// The registered reason phrase of `status`, or "" for a code without one.
std::string_view http_reason_phrase(std::uint16_t status);

}  // namespace tarvo::account
