#pragma once

// How a chat turn sends one request to the Responses endpoint: build the
// POST, have it finished and signed for the session, and block the turn's
// thread until the response head has arrived or the user has stopped the
// turn. The status is not judged here (a 409 or a 500 comes back like a
// 200), nothing is retried, and the body is left for the caller.
//
// Written to the thread's task-timing log, in this order: the mark
// "http.continuation_contract", the stages "http.encode_request" and
// "http.wait_headers", and the opening of "http.response_body", which the
// returned ModelResponse keeps.

#include "account/http_transport.hpp"
#include "assistant/model/model_client.hpp"
#include "assistant/model/model_response.hpp"
#include "assistant/turn/chat_error.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

// Longest `request_id` written into the wait stage, in characters.
inline constexpr std::size_t kTimingRequestIdLimit = 200;

// How the body continues the conversation: its `previous_response_id` (a
// string, else null) and, when `input` is an array, one {type, call_id} per
// element (type: the element's `type`, else its `role`, else null).
nlohmann::json continuation_contract(const nlohmann::json& body);

// The answer's `x-request-id` as the timing log keeps it: the first value,
// when every byte is a tab or visible ASCII, cut to 200 characters.
std::optional<std::string> timing_request_id(const account::HttpHeaders& headers);

// Sends `body` to `url` (the Responses endpoint) with the session's `token`
// and `idempotency_key`, asking for an event stream when `streaming`.
//   - a URL without a host, or a header value the client refuses: Network
//     (building kind), nothing sent;
//   - signing refused: BadJson with the signing step's text;
//   - a failure before the head arrives: Network; a stop: Cancelled.
tl::expected<ModelResponse, ChatError> send_model_request_blocking(const ModelClient& client, std::string_view url,
                                                                   std::string_view token, const nlohmann::json& body,
                                                                   bool streaming, std::string_view idempotency_key);

}  // namespace tarvo::assistant
