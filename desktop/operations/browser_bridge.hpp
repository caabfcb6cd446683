#pragma once

// The browser bridge as the browser commands reach it: discovering the
// browsers and the extension, opening the extension's store page, and
// talking to a connected extension, through the browser bridge
// (browser/bridge/); registering the native host is the set-up step's
// (desktop/startup/setup_step.hpp).

#include "browser/bridge/browser_executable.hpp"
#include "desktop/commands/records.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::platform {
class Shell;
}

namespace tarvo::desktop {

// A connected extension instance, as the session it was found under.
struct BrowserConnection {
  std::string instance_id;
};

// The browsers, the native host and the extension connections; fails only
// with "Tarvo Browser extension resources are missing".
tl::expected<BrowserStatus, std::string> discover_browsers(platform::Shell& shell);
// Starts the browser on its extensions page, where the extension shipped
// beside the program is loaded from its folder.
tl::expected<void, std::string> open_extension_store_page(browser::BrowserKind kind);
// An extension instance of any browser that answers before `deadline`,
// under the session `name`.
std::optional<BrowserConnection> select_browser_connection(std::string_view name,
                                                           std::chrono::steady_clock::time_point deadline);
// Hands the app's language, theme and palette to the extension.
tl::expected<void, std::string> send_browser_preferences(const BrowserConnection& connection,
                                                         std::string_view locale, std::string_view theme,
                                                         const nlohmann::json& palette);

}  // namespace tarvo::desktop
