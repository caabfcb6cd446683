/*
 * Sorts a key press into one of three actions: stop the chat, start a capture, or toggle the
 * spotlight. on_global_shortcut tests them in that order and runs at most one. The helpers act
 * through the shell and the shared presentation state.
 */
#include "desktop/shortcuts/global_shortcut_handler.hpp"

#include "desktop/shortcuts/shortcuts.hpp"
#include "desktop/windows/events.hpp"
#include "desktop/windows/windows.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tarvo::desktop {
namespace {

bool is_bare_escape(const platform::Shortcut& shortcut) {
  // Escape with a modifier held is an ordinary shortcut and goes on to the bindings.
  return shortcut.modifiers == 0 && shortcut.key == "Escape";
}

void start_capture(platform::Shell& shell, WindowPresentation& presentation) {
  std::string_view target = kMainWindow;
  // A focus state that cannot be read counts as not focused, so the capture goes to the spotlight.
  if (!shell.has_window(kMainWindow) || !shell.is_window_focused(kMainWindow).value_or(false)) {
    tray_show_spotlight(shell, presentation);
    target = kSpotlightWindow;
  }
  (void)shell.emit_to(target, kCaptureShortcutEvent, nullptr);
}

// A spotlight brought back after the activity panel is brought to the front
// again rather than hidden; a state that cannot be read holds nothing open.
bool spotlight_held_open(WindowPresentation& presentation) {
  auto state = presentation.state.lock();
  return state && (*state)->spotlight_restored;
}

void toggle_spotlight(platform::Shell& shell, WindowPresentation& presentation) {
  // Without a spotlight window the press does nothing.
  if (!shell.has_window(kSpotlightWindow)) return;
  if (spotlight_window(shell) && !spotlight_held_open(presentation)) {
    (void)hide_spotlight_window(shell, presentation);
  } else {
    tray_show_spotlight(shell, presentation);
  }
}

}  // namespace

void on_global_shortcut(platform::Shell& shell, const platform::Shortcut& shortcut, platform::ShortcutState state,
                        ComputerUseSlots& slots, WindowPresentation& presentation) {
  if (state != platform::ShortcutState::pressed) return;
  if (is_bare_escape(shortcut)) {
    cancel_active_chat(slots);
    return;
  }
  // A binding that yields no shortcut stays empty and matches no press.
  const std::optional<platform::Shortcut> screenshot =
      shell.parse_shortcut(current_binding(ShortcutAction::screenshot));
  const std::optional<platform::Shortcut> spotlight = shell.parse_shortcut(current_binding(ShortcutAction::spotlight));
  // One shortcut for both actions belongs to the spotlight.
  if (screenshot && screenshot != spotlight && *screenshot == shortcut) {
    start_capture(shell, presentation);
    return;
  }
  // With both actions bound to Control+K, the screenshot test above fails and the press ends up
  // here.
  if (spotlight && *spotlight == shortcut) toggle_spotlight(shell, presentation);
}

}  // namespace tarvo::desktop
