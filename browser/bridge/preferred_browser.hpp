#pragma once

// The browser the user prefers for the browser tools: "chrome", "edge" or
// "auto", kept as {"preferred_browser": ...} in preferences.json of the
// browser runtime folder.

#include "browser/bridge/browser_error.hpp"

#include <tl/expected.hpp>

#include <string_view>

namespace tarvo::browser {

inline constexpr std::string_view kPreferencesFile = "preferences.json";
inline constexpr std::string_view kUnknownBrowserPreference = "unknown browser preference";

// Refuses anything but the three texts exactly (a protocol error; nothing is
// written), creates the runtime folder when missing and replaces the file
// in one rename, so a reader finds the old preference or the new one, never
// none.
tl::expected<void, BrowserError> set_preferred_browser(std::string_view preference);

}  // namespace tarvo::browser
