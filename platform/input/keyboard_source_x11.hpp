#pragma once

// The keyboard of an X11 display as a shortcut recording sees it.
//
// Every key event of the display is observed through the RECORD extension,
// on a connection of its own that only carries the recorded data. While a
// filter is installed the keyboard is actively grabbed, so keys reach no
// other application: the grab is taken on the window that has the input
// focus (the recording window), which keeps that window's focus as it was,
// or on the root window when no window has the focus. X cannot hand one
// event of a grabbed keyboard on to other clients, so for the length of a
// recording an event the filter passes is held back like a swallowed one;
// the grab ends within moments of the recording's result.
//
// Keys are translated from their unshifted keysym to PC virtual-key codes;
// modifier keys keep their side (0xA0..0xA5, 0x5B, 0x5C) and a key without
// a virtual-key code is reported as 0xFF.

#include "platform/input/keyboard_source.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace tarvo::platform {

inline constexpr std::uint32_t kNoVirtualKey = 0xFF;

// The virtual-key code of an X keysym, kNoVirtualKey when it has none.
// Letters map from either case; keypad keysyms keep their keypad meaning
// (KP_1 is Numpad1, KP_End is End).
std::uint32_t virtual_key_of_keysym(unsigned long keysym);

// The keyboard of the display named by DISPLAY. Fails with a text when no
// display can be opened or it lacks the RECORD extension.
tl::expected<std::unique_ptr<KeyboardSource>, std::string> open_keyboard_source();

}  // namespace tarvo::platform
