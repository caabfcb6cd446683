#pragma once

// What the turn reads from a browser tool call around running it: which
// browser the call goes to, settled from the browser the turn's readiness
// probe found, and whether its result means there is no browser to work
// with at all.
//
//   auto args = resolve_browser_provider(call_arguments, turn_browser);
//   if (!args) return fail(args.error());   // "browser_provider_conflict", ...

#include "browser/bridge/browser_readiness.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kBrowserSelectionRequired = "browser_selection_required";
inline constexpr std::string_view kBrowserProviderConflict = "browser_provider_conflict";
inline constexpr std::string_view kBrowserProviderRequired = "browser provider is required";

// The call's arguments with `provider` settled to the turn's browser.
// Without a browser choice the arguments come back unchanged; when the user
// still has to pick a browser the call fails with
// kBrowserSelectionRequired. With Chrome or Edge chosen, a text provider of
// "auto" or the chosen browser's name is replaced by that name, another text
// fails with kBrowserProviderConflict, and a missing or non-text provider
// fails with kBrowserProviderRequired.
tl::expected<nlohmann::json, std::string> resolve_browser_provider(
    const nlohmann::json& arguments, std::optional<browser::BrowserInstanceState> turn_browser);

// Whether a browser call's result says no browser can be reached: a result
// object whose "code" is "browser_not_ready", "extension_disconnected" or
// "browser_connection_required", or a "list_tabs" call (`action` exactly)
// whose "instances" is an empty array.
bool is_empty_tab_listing(std::string_view action, const nlohmann::json& result);

}  // namespace tarvo::assistant
