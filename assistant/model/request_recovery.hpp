#pragma once

// Asking the backend what became of a model request whose answer the turn
// may have lost (a 409 for a key already used, or a stream that broke before
// the response told its id). The backend keeps one record per
// Idempotency-Key; it is the only source: nothing here reads the journal of
// paid background requests, and nothing is cached.

#include "assistant/model/model_client.hpp"
#include "assistant/turn/chat_error.hpp"

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

// GETs the record of `idempotency_key` (for ".../v1/responses":
// ".../v1/account/requests/by-key/<key>") within 60 s and returns the
// upstream response id when the backend stored the request; no id for any
// other answer, a non-2xx status included. Errors: BadJson "Invalid request
// recovery URL" / "Invalid service path" (nothing sent), "Request recovery
// metadata exceeds budget" (over 65,536 bytes), "Invalid request recovery
// metadata" (not JSON); Network; Cancelled.
tl::expected<std::optional<std::string>, ChatError> recover_model_request_blocking(const ModelClient& client,
                                                                                   std::string_view responses_url,
                                                                                   std::string_view token,
                                                                                   std::string_view idempotency_key);

}  // namespace tarvo::assistant
