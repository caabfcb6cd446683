#pragma once

// `desktop_capture_check_status`: whether screen capture has been verified
// for the build of the program that is running now.

#include "desktop/commands/command.hpp"

namespace tarvo::desktop {

void register_capture_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop
