#pragma once

// The first-run welcome over the spotlight walked as a user walks it on the
// program's screen, whatever its size and scale: for the program checks that
// run the program on small and scaled screens.

#include "platform/shell/shell_gtk.hpp"

#include <string>

namespace tarvo::desktop::test {

// From its first step through the tour to the workspace step, each step's
// forward button pressed with the X server's mouse at the point the screen
// shows it; at every step the spotlight lies inside the screen and every
// button of the welcome, its illustrations' examples too, scrolled to, lies
// inside the window, uncovered, and
// a picture "<prefix>-<step>.png" is kept. At the end the welcome is put
// aside with the keyboard: Tab to "Continue later", then Return.
void walk_welcome_with_mouse_and_keyboard(platform::GtkShell& shell, const std::string& prefix);

}  // namespace tarvo::desktop::test
