#include "assistant/chat/browser/browser_request.hpp"

namespace tarvo::assistant {

tl::expected<nlohmann::json, std::string> browser_request(std::string_view /*owner_key*/,
                                                          std::string_view /*method*/,
                                                          const nlohmann::json& /*params*/,
                                                          const BrowserRequestCallback& /*callback*/) {
  return tl::unexpected(std::string(kBrowserBridgeNotAvailable));
}

}  // namespace tarvo::assistant
