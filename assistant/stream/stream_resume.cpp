/*
 * Builds the resume URL, opens the stream there and wraps the reply's head as a ModelResponse, so
 * that the caller can read it like the first response.
 */
#include "assistant/stream/stream_resume.hpp"

#include "assistant/model/model_exchange.hpp"
#include "assistant/model/response_urls.hpp"
#include "common/try.hpp"
#include "documents/timing/task_timing.hpp"

#include <string>
#include <utility>

namespace tarvo::assistant {

tl::expected<ModelResponse, ChatError> resume_model_stream_blocking(const ModelClient& client,
                                                                    std::string_view responses_url,
                                                                    std::string_view token,
                                                                    std::string_view response_id,
                                                                    std::uint64_t cursor) {
  auto url = response_resume_url(responses_url, response_id, cursor);
  if (!url) return tl::unexpected(ChatError::BadJson{std::string(url.error())});
  // A head with a refusal status passes too; the caller has to check the status before reading the
  // body as events.
  OpenResponse head = TRY(open_resumed_stream(client, *url, token));

  ModelResponse response;
  response.response = std::move(head);
  // The id is the one asked for, not one read from the reply.
  response.response_id = std::string(response_id);
  // Opened only once the head is here, so the time spent connecting is not part of this stage.
  response.body_stage = documents::task_timing_stage("http.resumed_body", {{"cursor", cursor}});
  response.client = client;
  return response;
}

}  // namespace tarvo::assistant
