/*
 * Sends a chat turn's request through the bridge under the owner key's session and reduces a
 * failure to its message text.
 */
#include "assistant/chat/browser/browser_request.hpp"

#include "browser/bridge/browser_dispatch.hpp"

namespace tarvo::assistant {

tl::expected<nlohmann::json, std::string> browser_request(std::string_view owner_key, std::string_view method,
                                                          const nlohmann::json& params,
                                                          const BrowserRequestCallback& /*callback*/) {
  // The turn's cancellation is not consulted here, so a stopped turn can still send its clean-up.
  auto result = browser::browser_request(browser::SessionContext{std::string(owner_key)}, method, params,
                                         browser::never_cancelled);
  if (!result) return tl::unexpected(result.error().message());
  return std::move(*result);
}

}  // namespace tarvo::assistant
