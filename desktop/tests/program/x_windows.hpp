#pragma once

// What the X server itself shows of the program's windows, for tests that
// check what a user sees rather than the shell's own record of a window.

#include <X11/Xlib.h>

#include <optional>
#include <string_view>

namespace tarvo::desktop::test {

// Whether the top-level window titled `title` is mapped; nothing when no
// such window exists.
std::optional<bool> mapped_on_x_server(Display* display, std::string_view title);

// Asks the top-level window titled `title` to close, as a window manager's
// close button does; false when no such window exists.
bool close_on_x_server(Display* display, std::string_view title);

// Whether a compositor owns the screen's _NET_WM_CM_S<n> selection.
bool compositor_running(Display* display);

}  // namespace tarvo::desktop::test
