// Global shortcuts as passive key grabs on the X root window. A grab is made
// for the key with its modifiers and again with Caps Lock and Num Lock on,
// so that the shortcut works whatever the lock keys' state. The X server
// refuses a grab another client holds (BadAccess). Presses and releases of
// a grabbed key go to the root window, where a GDK filter picks them up on
// the loop thread. Holding a key down repeats its press and release pairs
// as the keyboard's auto-repeat sends them.

#include "platform/input/accelerator.hpp"
#include "platform/shell/shell_gtk_state.hpp"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tarvo::platform {
namespace {

constexpr std::pair<std::string_view, KeySym> kNamedKeys[] = {
    {"Backspace", XK_BackSpace},
    {"Tab", XK_Tab},
    {"Enter", XK_Return},
    {"Pause", XK_Pause},
    {"CapsLock", XK_Caps_Lock},
    {"Escape", XK_Escape},
    {"Space", XK_space},
    {"PageUp", XK_Page_Up},
    {"PageDown", XK_Page_Down},
    {"End", XK_End},
    {"Home", XK_Home},
    {"ArrowLeft", XK_Left},
    {"ArrowUp", XK_Up},
    {"ArrowRight", XK_Right},
    {"ArrowDown", XK_Down},
    {"PrintScreen", XK_Print},
    {"Insert", XK_Insert},
    {"Delete", XK_Delete},
    {"NumpadMultiply", XK_KP_Multiply},
    {"NumpadAdd", XK_KP_Add},
    {"NumpadSubtract", XK_KP_Subtract},
    {"NumpadDecimal", XK_KP_Decimal},
    {"NumpadDivide", XK_KP_Divide},
    {"NumpadEnter", XK_KP_Enter},
    {"NumLock", XK_Num_Lock},
    {"ScrollLock", XK_Scroll_Lock},
    {"AudioVolumeMute", XF86XK_AudioMute},
    {"AudioVolumeDown", XF86XK_AudioLowerVolume},
    {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
    {"MediaTrackNext", XF86XK_AudioNext},
    {"MediaTrackPrevious", XF86XK_AudioPrev},
    {"MediaStop", XF86XK_AudioStop},
    {"MediaPlayPause", XF86XK_AudioPlay},
    {"Semicolon", XK_semicolon},
    {"Equal", XK_equal},
    {"Comma", XK_comma},
    {"Minus", XK_minus},
    {"Slash", XK_slash},
    {"Backquote", XK_grave},
    {"BracketLeft", XK_bracketleft},
    {"Backslash", XK_backslash},
    {"BracketRight", XK_bracketright},
    {"Period", XK_period},
    {"Quote", XK_apostrophe},
};

// The key codes parse_accelerator() writes, as X key symbols.
std::optional<KeySym> key_symbol(std::string_view key) {
  if (key.size() == 4 && key.starts_with("Key") && key[3] >= 'A' && key[3] <= 'Z') return XK_a + (key[3] - 'A');
  if (key.size() == 6 && key.starts_with("Digit") && key[5] >= '0' && key[5] <= '9') return XK_0 + (key[5] - '0');
  if (key.size() == 7 && key.starts_with("Numpad") && key[6] >= '0' && key[6] <= '9') return XK_KP_0 + (key[6] - '0');
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    int number = 0;
    for (char c : key.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    if (number >= 1 && number <= 24) return XK_F1 + (number - 1);
    return std::nullopt;
  }
  for (auto [name, symbol] : kNamedKeys)
    if (name == key) return symbol;
  return std::nullopt;
}

unsigned x_modifiers(uint32_t modifiers) {
  unsigned mask = 0;
  if (modifiers & Shortcut::kControl) mask |= ControlMask;
  if (modifiers & Shortcut::kAlt) mask |= Mod1Mask;
  if (modifiers & Shortcut::kShift) mask |= ShiftMask;
  if (modifiers & Shortcut::kSuper) mask |= Mod4Mask;
  return mask;
}

// Caps Lock and Num Lock (Mod2 on common keymaps).
constexpr std::array<unsigned, 4> kLockVariants = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kShortcutModifiers = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;

Display* x_display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }
Window x_root() { return DefaultRootWindow(x_display()); }

void ungrab(const GrabbedShortcut& grab) {
  for (unsigned lock : kLockVariants)
    XUngrabKey(x_display(), static_cast<int>(grab.key_code), grab.modifiers | lock, x_root());
}

GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* event = static_cast<XEvent*>(native);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  auto& state = *static_cast<GtkShell::State*>(data);
  std::optional<Shortcut> matched;
  {
    std::lock_guard lock(state.shortcuts_mutex);
    const unsigned modifiers = event->xkey.state & kShortcutModifiers;
    for (const auto& grab : state.shortcuts)
      if (grab.key_code == event->xkey.keycode && grab.modifiers == modifiers) matched = grab.shortcut;
  }
  if (!matched) return GDK_FILTER_CONTINUE;
  ShortcutHandler handler;
  {
    std::lock_guard lock(state.handlers_mutex);
    handler = state.shortcut_handler;
  }
  if (handler) handler(*matched, event->type == KeyPress ? ShortcutState::pressed : ShortcutState::released);
  return GDK_FILTER_REMOVE;
}

}  // namespace

ShellResult grab_shortcut(GtkShell::State& state, const Shortcut& shortcut) {
  if (is_shortcut_grabbed(state, shortcut))
    return tl::unexpected(shortcut_registered_text(shortcut));
  auto symbol = key_symbol(shortcut.key);
  if (!symbol) return tl::unexpected(fmt::format("{} has no key on this system", shortcut_text(shortcut)));
  const KeyCode code = XKeysymToKeycode(x_display(), *symbol);
  if (code == 0) return tl::unexpected(fmt::format("{} has no key on this keyboard", shortcut_text(shortcut)));
  GrabbedShortcut grab{.shortcut = shortcut, .key_code = code, .modifiers = x_modifiers(shortcut.modifiers)};

  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  for (unsigned lock : kLockVariants)
    XGrabKey(x_display(), code, grab.modifiers | lock, x_root(), False, GrabModeAsync, GrabModeAsync);
  const int error = gdk_x11_display_error_trap_pop(display);  // waits for the server's answers
  if (error != 0) {
    gdk_x11_display_error_trap_push(display);
    ungrab(grab);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (error == BadAccess)
      return tl::unexpected(shortcut_taken_text(shortcut));
    return tl::unexpected(fmt::format("{} could not be registered (X error {})", shortcut_text(shortcut), error));
  }
  if (!state.key_filter_installed) {
    gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, &state);
    state.key_filter_installed = true;
  }
  std::lock_guard lock(state.shortcuts_mutex);
  state.shortcuts.push_back(grab);
  return {};
}

ShellResult ungrab_shortcut(GtkShell::State& state, const Shortcut& shortcut) {
  std::optional<GrabbedShortcut> grab;
  {
    std::lock_guard lock(state.shortcuts_mutex);
    auto it = std::ranges::find_if(state.shortcuts, [&](const GrabbedShortcut& g) { return g.shortcut == shortcut; });
    if (it == state.shortcuts.end())
      return tl::unexpected(shortcut_not_registered_text(shortcut));
    grab = *it;
    state.shortcuts.erase(it);
  }
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  ungrab(*grab);
  // Waits for the server, as the grab does: the key is free for other
  // programs once this returns, not whenever the loop next flushes.
  const int error = gdk_x11_display_error_trap_pop(display);
  static_cast<void>(error);  // an ungrab of a key the server forgot is no failure
  return {};
}

bool is_shortcut_grabbed(GtkShell::State& state, const Shortcut& shortcut) {
  std::lock_guard lock(state.shortcuts_mutex);
  return std::ranges::any_of(state.shortcuts, [&](const GrabbedShortcut& g) { return g.shortcut == shortcut; });
}

void release_shortcuts(GtkShell::State& state) {
  std::vector<GrabbedShortcut> grabs;
  {
    std::lock_guard lock(state.shortcuts_mutex);
    grabs.swap(state.shortcuts);
  }
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  for (const auto& grab : grabs) ungrab(grab);
  gdk_x11_display_error_trap_pop_ignored(display);
  if (state.key_filter_installed) {
    gdk_window_remove_filter(gdk_get_default_root_window(), on_root_event, &state);
    state.key_filter_installed = false;
  }
}

}  // namespace tarvo::platform
