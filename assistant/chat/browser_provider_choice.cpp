/*
 * Checks a call's provider against the browser settled for the turn and returns a copy of the
 * arguments naming that browser, or a fixed error text.
 */
#include "assistant/chat/browser_provider_choice.hpp"

#include "common/json_member.hpp"

namespace tarvo::assistant {

tl::expected<nlohmann::json, std::string> resolve_browser_provider(const nlohmann::json& arguments,
                                                                   std::optional<BrowserInstanceState> choice) {
  // Without a choice the provider is not even looked at, so a missing one passes.
  if (!choice) return arguments;
  if (*choice == BrowserInstanceState::kSelectionRequired) {
    return tl::unexpected(std::string(kBrowserSelectionRequired));
  }
  const std::string_view chosen = *choice == BrowserInstanceState::kChrome ? "chrome" : "edge";
  const std::string* provider = common::json_string_member(arguments, "provider");
  if (provider == nullptr) return tl::unexpected(std::string(kBrowserProviderRequired));
  if (*provider != "auto" && *provider != chosen) return tl::unexpected(std::string(kBrowserProviderConflict));
  // With Edge chosen, {"provider": "auto"} comes back as {"provider": "edge"}; the other members
  // are kept.
  nlohmann::json resolved = arguments;
  resolved["provider"] = chosen;
  return resolved;
}

}  // namespace tarvo::assistant
