#pragma once

// The typed parameters of the settings, shortcut and runtime-configuration
// commands, one record per command in the order its table row decodes them.

#include "desktop/commands/arg_record.hpp"
#include "desktop/commands/settings/runtime_config_arg.hpp"

#include <optional>
#include <string>
#include <tuple>

namespace tarvo::desktop {

struct ApplyRuntimeConfigArgs {
  RuntimeConfig cfg;
  static constexpr auto fields() { return std::tuple(arg_field("cfg", &ApplyRuntimeConfigArgs::cfg)); }
};

struct SetSpotlightHotkeyArgs {
  std::string hotkey;
  static constexpr auto fields() { return std::tuple(arg_field("hotkey", &SetSpotlightHotkeyArgs::hotkey)); }
};

struct SetShortcutArgs {
  std::string target;
  std::string hotkey;
  std::optional<bool> override_confirmed;
  static constexpr auto fields() {
    return std::tuple(arg_field("target", &SetShortcutArgs::target), arg_field("hotkey", &SetShortcutArgs::hotkey),
                      arg_field("overrideConfirmed", &SetShortcutArgs::override_confirmed));
  }
};

// capture_shortcut, cancel_shortcut_capture.
struct ShortcutCaptureArgs {
  std::string capture_id;
  static constexpr auto fields() { return std::tuple(arg_field("captureId", &ShortcutCaptureArgs::capture_id)); }
};
using CaptureShortcutArgs = ShortcutCaptureArgs;
using CancelShortcutCaptureArgs = ShortcutCaptureArgs;

struct ReasoningCapabilitiesArgs {
  std::string model;
  static constexpr auto fields() { return std::tuple(arg_field("model", &ReasoningCapabilitiesArgs::model)); }
};

}  // namespace tarvo::desktop
