#pragma once

// Every model request of a chat turn: one Responses call that absorbs the
// failures worth another attempt (transport failures, retryable statuses, a
// backend that rejects background mode, a backend that cannot yet see the
// tool calls the request answers, an idempotency conflict with a request it
// had already accepted) and hands everything else back to the turn.
//
// The window is told about reconnects with the chat stream event
//   {"kind": "connection", "reconnecting": bool, "attempt": n, "max_attempts": 3}
// through the turn's event sink, and each wait is recorded as the timing
// mark "http.reconnecting".

#include "assistant/model/model_client.hpp"
#include "assistant/model/model_response.hpp"
#include "assistant/turn/chat_error.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

// Resends of one call (transport, status and stored-call retries together).
inline constexpr std::uint32_t kMaxModelRetries = 3;
inline constexpr std::chrono::milliseconds kFirstReconnectBackoff{500};
// The back-off doubles per attempt up to 500 ms x 2^4 = 8 s.
inline constexpr std::uint32_t kLongestBackoffDoubling = 4;

// Receives the turn's chat stream events (here only "connection").
using TurnEventSink = std::function<void(nlohmann::json event)>;

// The "x-request-id" of a response head when every byte of it is printable
// ASCII (space to "~") or a tab; otherwise empty.
std::string printable_request_id(const account::HttpHeaders& headers);

// {"kind": "connection", "reconnecting": ..., "attempt": ..., "max_attempts": 3}
nlohmann::json connection_event(bool reconnecting, std::uint32_t attempt);

// The wait before reconnect `attempt` (1-based): Cancelled at once when the
// turn is already stopped; otherwise announces the attempt, records
// "http.reconnecting" {attempt, max_attempts, reason, delay_ms} and sleeps
// for the larger of the back-off (500 ms doubled per attempt, at most 8 s)
// and the server's `retry_delay`, ending with Cancelled as soon as the turn
// is stopped. A `retry_delay` past kLongestServiceWait is not waited for:
// the turn ends at once with ServiceWait naming it ("http.wait_refused").
tl::expected<void, ChatError> wait_before_reconnect(const ModelClient& client, std::uint32_t attempt,
                                                    std::string_view reason,
                                                    std::optional<std::chrono::nanoseconds> retry_delay,
                                                    const TurnEventSink& events);

// Sends `body` (a copy is worked on) to the Responses endpoint `url` with
// the session's `token` and a fresh idempotency key, as a streamed request.
// Returns the response whose head arrived (a 2xx, a status not handled here,
// or the last of an exhausted status retry), the resumed stream of a
// request the backend had already accepted (409), or the error: Cancelled,
// the transport error, the classified error body (ContextLimit or Api), or
// Http 409.
tl::expected<ModelResponse, ChatError> call_model_responses(const ModelClient& client, std::string_view url,
                                                            std::string_view token, const nlohmann::json& body,
                                                            const TurnEventSink& events);

}  // namespace tarvo::assistant
