#pragma once

// Small checks the chat turn makes while it writes a presentation. For now
// the recognition of the backend's conflict for a request that continues a
// response the backend has not finished yet; the turn then asks again in
// continuation mode instead of failing.

#include <cstdint>

#include <nlohmann/json.hpp>

namespace tarvo::assistant {

// True when `status` is 409 and the parsed error `body` has the "error"
// text "previous_response_not_settled", or an "error" object whose "code"
// is that text. Exact comparison; any other shape gives false.
bool is_previous_response_not_settled(std::uint16_t status, const nlohmann::json& body);

}  // namespace tarvo::assistant
