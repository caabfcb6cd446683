/*
 * Rewrites the provider of a browser call to the turn's browser and, once a result exists, tells
 * whether it shows that no browser can be reached; both functions only read their JSON input and
 * keep no state.
 */
#include "assistant/chat/browser/browser_call.hpp"

#include "common/json/json_member.hpp"

#include <algorithm>
#include <array>

namespace tarvo::assistant {

tl::expected<nlohmann::json, std::string> resolve_browser_provider(
    const nlohmann::json& arguments, std::optional<browser::BrowserInstanceState> turn_browser) {
  using browser::BrowserInstanceState;
  if (!turn_browser) return arguments;
  if (*turn_browser == BrowserInstanceState::SelectionRequired) {
    return tl::unexpected(std::string(kBrowserSelectionRequired));
  }
  const std::string_view chosen = *turn_browser == BrowserInstanceState::Chrome ? "chrome" : "edge";
  const std::string* provider = common::json_string_member(arguments, "provider");
  if (provider == nullptr) return tl::unexpected(std::string(kBrowserProviderRequired));
  // The match is exact: with Chrome chosen, "auto" and "chrome" pass, while "edge" and "Chrome"
  // fail.
  if (*provider != "auto" && *provider != chosen) return tl::unexpected(std::string(kBrowserProviderConflict));
  nlohmann::json resolved = arguments;
  resolved["provider"] = chosen;
  return resolved;
}

bool is_empty_tab_listing(std::string_view action, const nlohmann::json& result) {
  static constexpr std::array<std::string_view, 3> kNoBrowserCodes = {"browser_not_ready", "extension_disconnected",
                                                                      "browser_connection_required"};
  // These codes count for every action, so they are tested before the action is looked at.
  if (const std::string* code = common::json_string_member(result, "code");
      code != nullptr && std::find(kNoBrowserCodes.begin(), kNoBrowserCodes.end(), *code) != kNoBrowserCodes.end()) {
    return true;
  }
  if (action != "list_tabs") return false;
  const nlohmann::json* instances = common::json_member(result, "instances");
  // A JSON null also counts as empty(), so the array test is what keeps {"instances": null} from
  // passing as an empty listing.
  return instances != nullptr && instances->is_array() && instances->empty();
}

}  // namespace tarvo::assistant
