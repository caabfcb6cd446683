#pragma once

// What a press of a registered global shortcut does. Escape alone stops the
// running chat; the screenshot binding starts a capture in the main window
// (or in the spotlight when the main window is not in front); the spotlight
// binding shows or hides the spotlight. The bindings are read from their
// variables at every press, so a change takes effect at the next one.

#include "desktop/computer_use/cua_confirmation.hpp"
#include "desktop/windows/window_presentation.hpp"
#include "platform/shell/shell.hpp"

namespace tarvo::desktop {

// The shell's shortcut handler, on the event-loop thread. Releases are
// ignored; failures are dropped.
void on_global_shortcut(platform::Shell& shell, const platform::Shortcut& shortcut, platform::ShortcutState state,
                        ComputerUseSlots& slots = computer_use_slots(),
                        WindowPresentation& presentation = window_presentation());

}  // namespace tarvo::desktop
