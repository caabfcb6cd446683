#include "assistant/model/response_snapshot.hpp"

#include "assistant/model/model_exchange.hpp"
#include "assistant/model/response_urls.hpp"

#include <string>

namespace tarvo::assistant {

tl::expected<nlohmann::json, ChatError> fetch_response_snapshot_blocking(const ModelClient& client,
                                                                         std::string_view responses_url,
                                                                         std::string_view token,
                                                                         std::string_view response_id) {
  auto url = response_snapshot_url(responses_url, response_id);
  if (!url) return tl::unexpected(ChatError::BadJson{std::string(url.error())});
  return fetch_response_object(client, *url, token);
}

}  // namespace tarvo::assistant
