#pragma once

// The window, version and computer-use commands: `version`,
// `open_main_window`, `show_spotlight_window`, `dismiss_spotlight`,
// `dismiss_activity_panel`, `update_status`, `computer_use_confirm` and
// `computer_use_abort`. All synchronous: they run inside the dispatcher on
// the event-loop thread.

#include "desktop/commands/command.hpp"

#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kUnknownMainWindowPage = "Unknown main window page";

void register_window_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop
