#pragma once

// Which browser a turn's browser calls go to. Browser preflight settles the
// turn's choice once; each call's `provider` must then agree with it, so a
// call never silently lands in the other browser.

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kBrowserSelectionRequired = "browser_selection_required";
inline constexpr std::string_view kBrowserProviderConflict = "browser_provider_conflict";
inline constexpr std::string_view kBrowserProviderRequired = "browser provider is required";

// The browser instance state preflight reports for a turn; none when the
// turn has no browser choice.
enum class BrowserInstanceState { kChrome, kEdge, kSelectionRequired };

// The call's arguments with `provider` settled by the turn's choice. Without
// a choice they come back unchanged; a choice that still needs the user's
// selection fails with "browser_selection_required". For Chrome or Edge the
// `provider` must be "auto" or the chosen browser (it becomes the chosen
// name), any other text fails with "browser_provider_conflict", and a missing
// or non-text provider with "browser provider is required".
tl::expected<nlohmann::json, std::string> resolve_browser_provider(const nlohmann::json& arguments,
                                                                   std::optional<BrowserInstanceState> choice);

}  // namespace tarvo::assistant
