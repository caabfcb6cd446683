#pragma once

// The three windows of the front end and the operations that show, hide,
// focus and move the main and spotlight windows. The shell creates the
// windows at start-up from window_configs(); nothing here creates one, and an
// operation on a missing window does nothing.
//
// Operations that read several facts and act on them run as one task on the
// event-loop thread, so their checks and changes happen in event-loop order.
// Window errors are dropped unless a function says otherwise.

#include "desktop/windows/window_presentation.hpp"
#include "platform/shell/shell.hpp"

#include <string_view>
#include <vector>

namespace tarvo::desktop {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSpotlightWindow = "spotlight";
inline constexpr std::string_view kActivityPanelWindow = "cua-pip";

// main, spotlight, cua-pip, as the shell makes them from the configured
// window definitions (shell_context.hpp).
std::vector<platform::WindowConfig> window_configs();

// Hides the spotlight, then unminimizes, shows and focuses the main window;
// on the calling thread.
void show_main_window(platform::Shell& shell, WindowPresentation& presentation = window_presentation());

// Posts showing and focusing the spotlight (the user's own showing: a new
// epoch, and a "tarvo://spotlight-reset" unless a panel was up during the
// current spotlight turn). A task that cannot be posted is logged.
void tray_show_spotlight(platform::Shell& shell, WindowPresentation& presentation = window_presentation());

// Posts hiding the spotlight (the user's own hiding: a new epoch, and a
// pending restore after the panel becomes a decision not to restore).
platform::ShellResult hide_spotlight_window(platform::Shell& shell,
                                            WindowPresentation& presentation = window_presentation());

// The spotlight exists and is visible; a failed query reads false.
bool spotlight_window(platform::Shell& shell);

// Posts focusing the spotlight when it is visible (after a picker closes).
void refocus_spotlight(platform::Shell& shell);

// On the event-loop thread, after the spotlight lost the focus: hides it
// unless a picker or a screenshot is busy, it was just brought back after the
// panel, or it has the focus again (a failed focus query counts as focused).
void hide_spotlight_on_blur(platform::Shell& shell, WindowPresentation& presentation = window_presentation());

// The spotlight's focus handler: a focus loss with no picker or screenshot
// busy posts hide_spotlight_on_blur, once the spotlight has had the focus
// since it was last shown.
void on_spotlight_focus_changed(platform::Shell& shell, bool focused,
                                WindowPresentation& presentation = window_presentation());

// On the event-loop thread: moves `label` by a distance in logical pixels,
// converted with the window's scale factor.
void move_spotlight_window_by(platform::Shell& shell, std::string_view label, double delta_x, double delta_y);

}  // namespace tarvo::desktop
