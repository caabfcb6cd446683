#include "assistant/model/request_recovery.hpp"

#include "assistant/model/model_exchange.hpp"
#include "assistant/model/response_urls.hpp"

namespace tarvo::assistant {

tl::expected<std::optional<std::string>, ChatError> recover_model_request_blocking(const ModelClient& client,
                                                                                   std::string_view responses_url,
                                                                                   std::string_view token,
                                                                                   std::string_view idempotency_key) {
  auto url = request_by_key_url(responses_url, idempotency_key);
  if (!url) return tl::unexpected(ChatError::BadJson{std::string(url.error())});
  return lookup_request_by_key(client, *url, token);
}

}  // namespace tarvo::assistant
