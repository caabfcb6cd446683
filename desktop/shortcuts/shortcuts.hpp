#pragma once

// The program's two global shortcuts: "spotlight" opens or closes the small
// search window, "screenshot" starts a screen capture for the chat.
//
// The binding in force of each lives in its configuration variable
// (TARVO_SPOTLIGHT_HOTKEY, TARVO_SCREENSHOT_HOTKEY), filled at start-up from
// settings.json; without the variable the default applies. A change while
// the program runs goes only through apply_shortcut_settings(), which keeps
// the registration, settings.json and the variable in step: it registers
// the new shortcut, saves, releases the old one, and on any failure puts all
// three back as they were.
//
// Ownership: when both bindings name the same shortcut, the one registration
// belongs to the spotlight.

#include "platform/shell/shell.hpp"
#include "store/settings.hpp"

#include <tl/expected.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::desktop {

enum class ShortcutAction { spotlight, screenshot };

inline constexpr std::string_view kDefaultSpotlightHotkey = "CommandOrControl+Shift+Space";
inline constexpr std::string_view kDefaultScreenshotHotkey = "CommandOrControl+Shift+S";

inline constexpr std::string_view kUnsupportedShortcut = "Unsupported shortcut key or combination";
inline constexpr std::string_view kBareEscapeReserved = "Bare Escape is reserved for cancelling operations";
inline constexpr std::string_view kUnknownShortcutAction = "Unknown shortcut action";
inline constexpr std::string_view kInvalidShortcut = "Invalid shortcut";
inline constexpr std::string_view kShortcutConflict = "Spotlight and screenshot must use different shortcuts";
inline constexpr std::string_view kConfirmationRequired = "confirmation_required";
inline constexpr std::string_view kShortcutUnavailablePrefix =
    "Shortcut unavailable or reserved by another application: ";
inline constexpr std::string_view kShortcutUnchangedPrefix =
    "Shortcut unavailable or reserved by another application; previous shortcut unchanged: ";
inline constexpr std::string_view kRestorationIncomplete = "; restoration incomplete: ";

// "spotlight" or "screenshot".
std::string_view shortcut_action_name(ShortcutAction action);
std::optional<ShortcutAction> shortcut_action_named(std::string_view name);
std::string_view default_binding(ShortcutAction action);
std::string_view binding_variable(ShortcutAction action);

// The variable's value when it is set (even empty), else the default.
std::string current_binding(ShortcutAction action);

// Whether both bindings parse and name the same modifiers and key, however
// they are spelt.
bool same_shortcut(const platform::Shell& shell, std::string_view a, std::string_view b);

// Each "+"-separated part trimmed of white space (empty parts are kept).
std::string normalize_shortcut_binding(std::string_view binding);

// The normalised binding, or why it cannot be a global shortcut: it does not
// parse, or it is Escape alone (which cancels operations). X11 reserves no
// key for itself, so F12 is a key like any other here.
tl::expected<std::string, std::string> validate_shortcut_binding(const platform::Shell& shell,
                                                                 std::string_view binding);

// Registers the binding, or says why not ("Invalid shortcut", or the
// unavailable prefix with the shell's error) and logs the failure.
tl::expected<void, std::string> register_spotlight_shortcut(platform::Shell& shell, std::string_view binding);

// What start-up put in force; both variables hold these bindings after it.
struct StartupShortcuts {
  std::string spotlight;
  bool spotlight_registered = false;
  std::string screenshot;
  bool screenshot_registered = false;
};

// Start-up, once: the spotlight binding, else the default, registered if
// possible (a binding held elsewhere stays in force unregistered); then the
// screenshot binding as it is, unless it cannot be parsed or names the
// spotlight's shortcut. Never fails.
StartupShortcuts register_startup_shortcuts(platform::Shell& shell);

// ---- changing a binding

using SettingsSaver = std::function<tl::expected<void, std::string>(const store::PersistedSettings&)>;

struct ShortcutChange {
  platform::Shell* shell = nullptr;
  platform::Shortcut new_shortcut;
  store::PersistedSettings new_settings;
  std::optional<platform::Shortcut> old_shortcut;  // none when the binding in force does not parse
  bool old_registered_for_action = false;
  store::PersistedSettings old_settings;
  SettingsSaver save = store::save_persisted_settings;
};

enum class ShortcutChangeStep { register_new, save_new, release_old, restore_old, save_old, drop_new };

tl::expected<void, std::string> run_shortcut_change_step(ShortcutChange& change, ShortcutChangeStep step);

// Registers the new shortcut, saves the new settings and, with
// `release_old`, releases the old shortcut. When a step after the
// registration fails, every rollback step runs even if one before it fails,
// and the error names the rollback steps that failed.
tl::expected<void, std::string> restore_global_shortcuts(ShortcutChange& change, bool release_old);

// The only way a binding changes while the program runs, under the settings
// lock from start to end. A change needs `confirmed` true: without it the
// answer is "confirmation_required" and nothing changes. Setting the binding
// already registered for the action answers its text at once. On success
// the variable holds the normalised binding, "tarvo://shortcuts-changed"
// goes to every window, and the normalised binding is returned.
tl::expected<std::string, std::string> apply_shortcut_settings(platform::Shell& shell, std::string_view action,
                                                               std::string_view binding,
                                                               std::optional<bool> confirmed);

}  // namespace tarvo::desktop
