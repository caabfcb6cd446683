#pragma once

// The texts of refused shell operations, one copy for the GTK and the
// headless shell: callers and tests match them, so the two shells must not
// word them differently.

#include "platform/shell/shell.hpp"

#include <string>
#include <string_view>

namespace tarvo::platform {

// ---- windows
std::string missing_window_text(std::string_view label);
std::string not_on_screen_text(std::string_view label);
std::string cannot_take_focus_text(std::string_view label);
inline constexpr std::string_view kPointerUnavailableText = "the pointer position is not available";

// ---- tray
std::string tray_exists_text(std::string_view tray_id);
inline constexpr std::string_view kTrayImageText = "the tray image is not width x height RGBA pixels";
inline constexpr std::string_view kNoTrayText = "there is no tray icon";
std::string missing_tray_item_text(std::string_view item_id);

// ---- global shortcuts
std::string shortcut_registered_text(const Shortcut& shortcut);
std::string shortcut_taken_text(const Shortcut& shortcut);
std::string shortcut_not_registered_text(const Shortcut& shortcut);

}  // namespace tarvo::platform
