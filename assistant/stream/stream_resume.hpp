#pragma once

// Continuing a streamed model response after its event stream broke off:
// instead of sending the model request again, ask the backend to replay the
// same response's events after the last one processed. Deciding when and how
// often to resume, and dropping events already processed, is the caller's.

#include "assistant/model/model_client.hpp"
#include "assistant/model/model_response.hpp"
#include "assistant/turn/chat_error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string_view>

namespace tarvo::assistant {

// GETs <responses_url>/<response_id>?stream=true&starting_after=<cursor> and
// blocks until its head has arrived (any status), the turn is stopped
// (Cancelled) or the exchange fails (Network). A responses URL that is not a
// URL, or cannot take path segments, is BadJson "Invalid response resume
// URL" and nothing is sent. On a head, the stage "http.resumed_body" opens
// with {"cursor": cursor} and stays with the returned response.
tl::expected<ModelResponse, ChatError> resume_model_stream_blocking(const ModelClient& client,
                                                                    std::string_view responses_url,
                                                                    std::string_view token,
                                                                    std::string_view response_id,
                                                                    std::uint64_t cursor);

}  // namespace tarvo::assistant
