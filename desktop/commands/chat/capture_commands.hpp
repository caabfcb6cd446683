#pragma once

// The screen-capture commands: `chat_capture_screenshot` (a picture of the
// caller's display as a chat attachment), `desktop_verify_capture` (records
// that capture works for the running build) and
// `desktop_capture_check_status` (whether it was recorded).

#include "desktop/commands/command.hpp"
#include "desktop/screenshot/chat_capture.hpp"

namespace tarvo::desktop {

void register_capture_commands(CommandBodies& bodies, ScreenCaptureDevices devices = {});

}  // namespace tarvo::desktop
