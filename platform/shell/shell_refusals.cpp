// The texts of refused shell operations, shared by both shells.

#include "platform/shell/shell_refusals.hpp"

#include "platform/input/accelerator.hpp"

#include <fmt/format.h>

namespace tarvo::platform {

// For the label `main` this gives "window `main` not found"; the backticks keep the bounds of the
// label visible even when it is empty or holds spaces.
std::string missing_window_text(std::string_view label) { return fmt::format("window `{}` not found", label); }

std::string not_on_screen_text(std::string_view label) { return fmt::format("window `{}` is not on screen", label); }

std::string cannot_take_focus_text(std::string_view label) {
  return fmt::format("window `{}` cannot take the focus", label);
}

std::string tray_exists_text(std::string_view tray_id) {
  return fmt::format("a tray icon `{}` already exists", tray_id);
}

std::string missing_tray_item_text(std::string_view item_id) {
  return fmt::format("tray menu item `{}` not found", item_id);
}

std::string shortcut_registered_text(const Shortcut& shortcut) {
  return fmt::format("{} is already registered", shortcut_text(shortcut));
}

// This begins with the whole of what shortcut_registered_text gives for the same shortcut. A
// caller that tells the two refusals apart has to compare the entire text, since a search for the
// shorter one finds both.
std::string shortcut_taken_text(const Shortcut& shortcut) {
  return fmt::format("{} is already registered by another application", shortcut_text(shortcut));
}

std::string shortcut_not_registered_text(const Shortcut& shortcut) {
  return fmt::format("{} is not registered", shortcut_text(shortcut));
}

}  // namespace tarvo::platform
