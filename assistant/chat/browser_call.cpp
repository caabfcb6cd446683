/*
 * Settles which browser a call goes to and recognises results that mean none can be reached,
 * looking members up directly in the JSON and leaving both inputs unchanged.
 */
#include "assistant/chat/browser_call.hpp"

#include <array>

namespace tarvo::assistant {

tl::expected<nlohmann::json, std::string> resolve_browser_provider(
    const nlohmann::json& arguments, std::optional<browser::BrowserInstanceState> turn_browser) {
  using browser::BrowserInstanceState;
  if (!turn_browser) return arguments;
  if (*turn_browser == BrowserInstanceState::SelectionRequired) {
    return tl::unexpected(std::string(kBrowserSelectionRequired));
  }
  // The selection case has returned already, so any state other than Chrome is taken as Edge.
  const std::string_view chosen = *turn_browser == BrowserInstanceState::Chrome ? "chrome" : "edge";
  // Arguments that are not an object take end() here, so they fail the next test just like a
  // missing provider.
  const auto provider = arguments.is_object() ? arguments.find("provider") : arguments.end();
  if (provider == arguments.end() || !provider->is_string()) {
    return tl::unexpected(std::string(kBrowserProviderRequired));
  }
  // A reference into `arguments`, which stays valid because only the copy made below is changed.
  const auto& named = provider->get_ref<const std::string&>();
  if (named != "auto" && named != chosen) return tl::unexpected(std::string(kBrowserProviderConflict));
  nlohmann::json resolved = arguments;
  resolved["provider"] = chosen;
  return resolved;
}

bool is_empty_tab_listing(std::string_view action, const nlohmann::json& result) {
  static constexpr std::array<std::string_view, 3> kNoBrowserCodes = {"browser_not_ready", "extension_disconnected",
                                                                      "browser_connection_required"};
  // A list, text or null result is never an empty listing, whatever the action.
  if (!result.is_object()) return false;
  if (const auto code = result.find("code"); code != result.end() && code->is_string()) {
    for (std::string_view no_browser : kNoBrowserCodes) {
      if (code->get_ref<const std::string&>() == no_browser) return true;
    }
  }
  if (action != "list_tabs") return false;
  const auto instances = result.find("instances");
  // For list_tabs, {"instances": []} gives true, while {} and {"instances": [{}]} give false.
  return instances != result.end() && instances->is_array() && instances->empty();
}

}  // namespace tarvo::assistant
