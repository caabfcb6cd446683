/*
 * Builds the context a turn's model requests share, checking that libcurl is ready before it
 * creates the HTTP client.
 */
#include "assistant/model/model_client.hpp"

#include "account/http_transport.hpp"

#include <utility>

namespace tarvo::assistant {

tl::expected<ModelClient, ChatError> open_model_http_client(std::stop_token cancellation,
                                                            std::chrono::nanoseconds read_timeout) {
  if (!account::http_transport_ready()) {
    return tl::unexpected(ChatError::BadJson{"network runtime: libcurl could not be initialised"});
  }
  auto http = TurnHttpClient::create(read_timeout);
  if (!http) return tl::unexpected(ChatError::Network{http.error()});
  // service_wait stays empty here; a caller that wants the slow-head notice sets it afterwards.
  return ModelClient{std::move(*http), std::move(cancellation)};
}

}  // namespace tarvo::assistant
