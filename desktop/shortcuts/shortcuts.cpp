#include "desktop/shortcuts/shortcuts.hpp"

#include "common/text/ascii.hpp"
#include "common/config_env.hpp"
#include "common/logging/logging.hpp"
#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "desktop/startup/log_target.hpp"
#include "desktop/windows/events.hpp"
#include "store/config_variables.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <tuple>
#include <utility>
#include <vector>

namespace tarvo::desktop {
namespace {

ShortcutAction other_action(ShortcutAction action) {
  return action == ShortcutAction::spotlight ? ShortcutAction::screenshot : ShortcutAction::spotlight;
}

void set_binding_variable(ShortcutAction action, std::string binding) {
  common::ConfigEnv::instance().set(binding_variable(action), std::move(binding));
}

std::optional<std::string>& binding_field(store::PersistedSettings& settings, ShortcutAction action) {
  return action == ShortcutAction::spotlight ? settings.spotlight_hotkey : settings.screenshot_hotkey;
}

// The binding start-up puts in force for the spotlight, and whether it is
// registered.
std::pair<std::string, bool> register_startup_spotlight(platform::Shell& shell) {
  auto candidate = validate_shortcut_binding(shell, current_binding(ShortcutAction::spotlight))
                       .value_or(std::string(kDefaultSpotlightHotkey));
  if (register_spotlight_shortcut(shell, candidate)) return {std::move(candidate), true};
  // A binding held by another application stays in force: the user can
  // change it later, and nothing else would tell them it was theirs.
  if (candidate == kDefaultSpotlightHotkey) return {std::move(candidate), false};
  if (register_spotlight_shortcut(shell, kDefaultSpotlightHotkey)) return {std::string(kDefaultSpotlightHotkey), true};
  return {std::move(candidate), false};
}

}  // namespace

std::string_view shortcut_action_name(ShortcutAction action) {
  return action == ShortcutAction::spotlight ? "spotlight" : "screenshot";
}

std::optional<ShortcutAction> shortcut_action_named(std::string_view name) {
  if (name == "spotlight") return ShortcutAction::spotlight;
  if (name == "screenshot") return ShortcutAction::screenshot;
  return std::nullopt;
}

std::string_view default_binding(ShortcutAction action) {
  return action == ShortcutAction::spotlight ? kDefaultSpotlightHotkey : kDefaultScreenshotHotkey;
}

std::string_view binding_variable(ShortcutAction action) {
  return action == ShortcutAction::spotlight ? store::kTarvoSpotlightHotkey : store::kTarvoScreenshotHotkey;
}

std::string current_binding(ShortcutAction action) {
  return common::ConfigEnv::instance().get(binding_variable(action)).value_or(std::string(default_binding(action)));
}

bool same_shortcut(const platform::Shell& shell, std::string_view a, std::string_view b) {
  const auto first = shell.parse_shortcut(a);
  const auto second = shell.parse_shortcut(b);
  return first && second && *first == *second;
}

std::string normalize_shortcut_binding(std::string_view binding) {
  std::string normalized;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = binding.find('+', start);
    normalized += common::trim_white_space(binding.substr(start, plus - start));
    if (plus == std::string_view::npos) break;
    normalized += '+';
    start = plus + 1;
  }
  return normalized;
}

tl::expected<std::string, std::string> validate_shortcut_binding(const platform::Shell& shell,
                                                                 std::string_view binding) {
  std::string normalized = normalize_shortcut_binding(binding);
  const auto shortcut = shell.parse_shortcut(normalized);
  if (!shortcut) return tl::unexpected(std::string(kUnsupportedShortcut));
  if (common::ascii_iequals(normalized, "Esc") || common::ascii_iequals(normalized, "Escape")) {
    return tl::unexpected(std::string(kBareEscapeReserved));
  }
  return normalized;
}

tl::expected<void, std::string> register_spotlight_shortcut(platform::Shell& shell, std::string_view binding) {
  std::string error;
  if (const auto shortcut = shell.parse_shortcut(binding); !shortcut) {
    error = kInvalidShortcut;
  } else if (auto registered = shell.register_shortcut(*shortcut); !registered) {
    error = fmt::format("{}{}", kShortcutUnavailablePrefix, registered.error());
  } else {
    return {};
  }
  common::logger(kLogTarget)->warn("Spotlight shortcut registration failed combo={} error={}", binding, error);
  return tl::unexpected(std::move(error));
}

StartupShortcuts register_startup_shortcuts(platform::Shell& shell) {
  auto log = common::logger(kLogTarget);
  StartupShortcuts result;
  std::tie(result.spotlight, result.spotlight_registered) = register_startup_spotlight(shell);
  set_binding_variable(ShortcutAction::spotlight, result.spotlight);
  log->info("Spotlight shortcut startup status hotkey={} active={}", result.spotlight,
            result.spotlight_registered);

  result.screenshot = current_binding(ShortcutAction::screenshot);
  const auto screenshot = shell.parse_shortcut(result.screenshot);
  if (screenshot && !same_shortcut(shell, result.screenshot, result.spotlight)) {
    if (auto registered = shell.register_shortcut(*screenshot); registered) {
      result.screenshot_registered = true;
    } else {
      log->warn("Screenshot shortcut unavailable; choose another in settings error={}", registered.error());
    }
  }
  set_binding_variable(ShortcutAction::screenshot, result.screenshot);
  return result;
}

tl::expected<void, std::string> run_shortcut_change_step(ShortcutChange& change, ShortcutChangeStep step) {
  platform::Shell& shell = *change.shell;
  switch (step) {
    case ShortcutChangeStep::register_new:
      if (auto registered = shell.register_shortcut(change.new_shortcut); !registered) {
        return tl::unexpected(fmt::format("{}{}", kShortcutUnchangedPrefix, registered.error()));
      }
      return {};
    case ShortcutChangeStep::save_new:
      return change.save(change.new_settings);
    case ShortcutChangeStep::release_old:
      if (!change.old_shortcut) return {};
      return shell.unregister_shortcut(*change.old_shortcut);
    case ShortcutChangeStep::restore_old:
      if (!change.old_shortcut || !change.old_registered_for_action) return {};
      if (shell.is_shortcut_registered(*change.old_shortcut)) return {};
      return shell.register_shortcut(*change.old_shortcut);
    case ShortcutChangeStep::save_old:
      return change.save(change.old_settings);
    case ShortcutChangeStep::drop_new:
      return shell.unregister_shortcut(change.new_shortcut);
  }
  return {};
}

tl::expected<void, std::string> restore_global_shortcuts(ShortcutChange& change, bool release_old) {
  if (auto registered = run_shortcut_change_step(change, ShortcutChangeStep::register_new); !registered) {
    return registered;
  }
  auto changed = run_shortcut_change_step(change, ShortcutChangeStep::save_new);
  if (changed && release_old) changed = run_shortcut_change_step(change, ShortcutChangeStep::release_old);
  if (changed) return {};

  std::vector<std::string> rollback_errors;
  for (const auto step :
       {ShortcutChangeStep::restore_old, ShortcutChangeStep::drop_new, ShortcutChangeStep::save_old}) {
    if (auto undone = run_shortcut_change_step(change, step); !undone) rollback_errors.push_back(undone.error());
  }
  if (rollback_errors.empty()) return changed;
  return tl::unexpected(
      fmt::format("{}{}{}", changed.error(), kRestorationIncomplete, fmt::join(rollback_errors, "; ")));
}

tl::expected<std::string, std::string> apply_shortcut_settings(platform::Shell& shell, std::string_view action_name,
                                                               std::string_view binding,
                                                               std::optional<bool> confirmed) {
  auto lock = store::settings_lock().lock();
  if (!lock) return tl::unexpected(lock.error().message());

  const auto action = shortcut_action_named(action_name);
  if (!action) return tl::unexpected(std::string(kUnknownShortcutAction));
  std::string normalized = TRY(validate_shortcut_binding(shell, binding));
  const auto new_shortcut = shell.parse_shortcut(normalized);
  if (!new_shortcut) return tl::unexpected(std::string(kInvalidShortcut));

  std::string own_binding = current_binding(*action);
  const auto old_shortcut = shell.parse_shortcut(own_binding);
  const std::string other_binding = current_binding(other_action(*action));
  if (const auto other = shell.parse_shortcut(other_binding); other && *other == *new_shortcut) {
    return tl::unexpected(std::string(kShortcutConflict));
  }

  bool old_registered_for_action = false;
  if (old_shortcut) {
    old_registered_for_action =
        shell.is_shortcut_registered(*old_shortcut) &&
        !(*action == ShortcutAction::screenshot && same_shortcut(shell, own_binding, other_binding));
    if (*old_shortcut == *new_shortcut && old_registered_for_action) return own_binding;
  }
  if (confirmed != true) return tl::unexpected(std::string(kConfirmationRequired));

  ShortcutChange change{
      .shell = &shell,
      .new_shortcut = *new_shortcut,
      .new_settings = {},
      .old_shortcut = old_shortcut,
      .old_registered_for_action = old_registered_for_action,
      .old_settings = store::load_persisted_settings(),
  };
  change.new_settings = change.old_settings;
  binding_field(change.new_settings, *action) = normalized;
  const bool release_old = old_shortcut && old_registered_for_action && *old_shortcut != *new_shortcut;
  TRY(restore_global_shortcuts(change, release_old));

  set_binding_variable(*action, normalized);
  (void)emit_shortcuts_changed(shell);
  return normalized;
}

}  // namespace tarvo::desktop
