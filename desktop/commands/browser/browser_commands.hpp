#pragma once

// The browser commands of the settings screen: `browser_status`,
// `browser_set_default`, `browser_set_preferences`,
// `browser_install_native_host` and `browser_open_extension_setup`. The
// browser bridge does the work; these choose its steps and their order, and
// the first failing step ends the command (earlier steps are not undone).

#include "browser/bridge/browser_executable.hpp"
#include "desktop/commands/command.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string_view>

namespace tarvo::platform {
class Shell;
}

namespace tarvo::desktop {

inline constexpr std::string_view kSelectedBrowserNotInstalled = "Selected browser is not installed";
// How long `browser_set_preferences` waits for an extension to answer.
inline constexpr std::chrono::seconds kBrowserPreferencesWait{2};

// Stores the preference, then answers the fresh status.
CommandResult browser_set_default(platform::Shell& shell, std::string_view preference);

// Relabels the tray for `locale` first (kept even when delivery fails), then
// hands the preferences to a connected extension: true when one took them,
// false when none answered in time.
CommandResult browser_set_preferences(platform::Shell& shell, std::string_view locale, std::string_view theme,
                                      const nlohmann::json& palette);

// Registers the host and the extension and opens the extension's store page
// in the chosen browser, which must be installed.
CommandResult browser_open_extension_setup(platform::Shell& shell, browser::BrowserKind kind);

void register_browser_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop
