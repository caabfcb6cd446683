#pragma once

// What a failure reported by the model service means for the turn: a
// context that grew too long (the turn ends with the context-limit failure),
// or a plain service failure with a code, a message and the identifiers a
// user can quote.

#include "assistant/turn/chat_error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace tarvo::assistant {

// Reads an error body, an "error" stream event or a "response.failed" event
// (any JSON value; missing or mistyped members fall back to the defaults
// "unknown_error" and "Request failed"). Returns ContextLimit for the
// context-length codes, otherwise Api with the code, the message and a
// diagnostic made of " (request ID: ...)" when `request_id` is not empty and
// " (response ID: ...)" when the response's id is known.
ChatError classify_response_failure(const nlohmann::json& payload, std::string_view request_id);

}  // namespace tarvo::assistant
