#pragma once

// What the bridge learns about the browsers without starting one: the
// browser the desktop opens web links with, the preferred browser the user
// chose, and whether the extension is installed and enabled in any profile
// of a browser. Lookups never fail: they answer unknown, "auto" or absent.

#include "browser/bridge/browser_executable.hpp"
#include "browser/bridge/call_limits.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::browser {

// The handler of https links in the first mimeapps.list that names one
// (the XDG config folders, then the applications folders of the data
// folders): a Chrome or Chromium entry, an Edge entry, or unknown.
std::optional<BrowserKind> detect_default_browser();

// "chrome" or "edge" as the preference file holds it exactly, else "auto".
std::string read_preferred_browser();

// The browser's profile folder in the XDG config folder: microsoft-edge for
// "edge"; for any other name google-chrome, or chromium when Chromium is the
// Chrome installed. None without a home folder.
std::optional<std::filesystem::path> browser_user_data_dir(std::string_view name);

// {"state": "enabled" | "disabled" | "installed" | "not_installed",
//  "version": text or null} over every profile of the browser, or
// {"state": "unknown"} when there is no profile folder or the limits end
// the scan.
nlohmann::json extension_install_state(std::string_view name, const CallLimits& limits);

}  // namespace tarvo::browser
