#pragma once

// Reading a response object as the backend holds it now (status, output
// items, usage), when the event stream alone cannot finish the turn.

#include "assistant/model/model_client.hpp"
#include "assistant/turn/chat_error.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string_view>

namespace tarvo::assistant {

// GETs <responses_url>/<response_id> (no query) as JSON within 60 s and
// returns the parsed object of a 2xx answer. Fails with BadJson "Invalid
// response snapshot URL" (nothing sent), Network (transport, time limit, a
// body that is not JSON, or over the 72 MiB cap), the error a non-2xx body
// describes (ContextLimit or Api), or Cancelled. Writes no timing events.
tl::expected<nlohmann::json, ChatError> fetch_response_snapshot_blocking(const ModelClient& client,
                                                                         std::string_view responses_url,
                                                                         std::string_view token,
                                                                         std::string_view response_id);

}  // namespace tarvo::assistant
