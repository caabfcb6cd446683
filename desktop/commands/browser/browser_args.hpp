#pragma once

// The typed parameters of the browser-extension commands, one record per
// command in the order its table row decodes them.

#include "desktop/commands/arg_record.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <tuple>

namespace tarvo::desktop {

struct BrowserSetDefaultArgs {
  std::string browser;
  static constexpr auto fields() { return std::tuple(arg_field("browser", &BrowserSetDefaultArgs::browser)); }
};

struct BrowserSetPreferencesArgs {
  std::string locale;
  std::string theme;
  nlohmann::json palette;
  static constexpr auto fields() {
    return std::tuple(arg_field("locale", &BrowserSetPreferencesArgs::locale),
                      arg_field("theme", &BrowserSetPreferencesArgs::theme),
                      arg_field("palette", &BrowserSetPreferencesArgs::palette));
  }
};

// One of "chrome" and "edge", or none.
struct BrowserOpenExtensionSetupArgs {
  std::optional<CommandArgs::Choice> browser;
  static constexpr auto fields() { return std::tuple(arg_field("browser", &BrowserOpenExtensionSetupArgs::browser)); }
};

}  // namespace tarvo::desktop
