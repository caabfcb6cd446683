#pragma once

// The accelerator syntax of global shortcuts: modifier names and exactly one
// key name joined by "+", e.g. "CommandOrControl+Shift+Space".
//
// Names are matched without regard to ASCII letter case. Modifiers:
// "CommandOrControl", "CmdOrCtrl", "CmdOrControl", "CommandOrCtrl",
// "Control", "Ctrl" (the Control key), "Alt", "Option", "Shift", "Super",
// "Meta", "Command", "Cmd" (the Super key). Keys: the physical key codes
// ("KeyA", "Digit1", "Numpad0", "ArrowUp", "Semicolon", ...), the short
// spellings the shortcut recorder writes ("A", "1", "Up", "Esc", ...) and the
// punctuation characters themselves (";", "=", ",", "-", ".", "/", "`", "[",
// "\", "]", "'"). Parts are not trimmed: "Ctrl+ K" does not parse.

#include "platform/shell/shell.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::platform {

// Nothing when the text is not one key with any set of modifiers.
std::optional<Shortcut> parse_accelerator(std::string_view binding);

// "Control+Alt+Shift+Super+KeyK" with only the modifiers present; for
// messages and logs.
std::string shortcut_text(const Shortcut& shortcut);

}  // namespace tarvo::platform
