#pragma once

// The runtime configuration commands: `apply_runtime_config`,
// `clear_runtime_config` and `get_runtime_status`. Six values make up the
// runtime configuration, each kept both in settings.json and in its TARVO_
// configuration variable; the model values are managed by the administrator,
// so the front end may set only the index's extra extensions.

#include "desktop/commands/command.hpp"
#include "desktop/commands/settings/runtime_config_arg.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kManagedConfiguration = "AI configuration is managed by your Tarvo administrator";
// No environment variable can carry a NUL.
inline constexpr std::string_view kExtraExtensionsNul = "extra_extensions must not contain NUL";

// Refuses any model value, then, under the settings lock, saves the extra
// extensions (an empty text removes them) and updates TARVO_INDEX_EXTRA. The
// file is rewritten even when nothing changed; a failed save leaves both the
// file and the variable as they were.
CommandResult apply_runtime_config(const RuntimeConfig& config);

// Removes the six values from settings.json (the shortcuts stay) and then
// from the configuration variables.
CommandResult clear_runtime_config();

// What the program runs with now: account, backend, the six variables, the
// spotlight shortcut and the document runtime; members in name order.
nlohmann::json runtime_status();

void register_runtime_config_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop
