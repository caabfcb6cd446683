#pragma once

// Small checks the chat turn makes while it writes a presentation: the
// backend's conflicts for a request that continues a response the backend
// has not finished yet (the turn then asks again in continuation mode
// instead of failing) or no longer has, and whether a response's only call
// was a finished create_presentation.

#include <cstdint>

#include <nlohmann/json.hpp>
#include <vector>

namespace tarvo::assistant {

// True when `status` is 409 and the parsed error `body` has the "error"
// text "previous_response_not_settled", or an "error" object whose "code"
// is that text. Exact comparison; any other shape gives false.
bool is_previous_response_not_settled(std::uint16_t status, const nlohmann::json& body);

// The same for the code "previous_response_not_found": the chain the
// request continues is gone.
bool is_previous_response_not_found(std::uint16_t status, const nlohmann::json& body);

// True when `function_calls` holds exactly one item, a call named
// "create_presentation" whose "status" is "completed".
bool is_completed_presentation_call(const std::vector<nlohmann::json>& function_calls);

}  // namespace tarvo::assistant
