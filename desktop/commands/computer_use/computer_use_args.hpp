#pragma once

// The typed parameters of the computer-use, desktop-permission and
// computer-history commands, one record per command in the order its table
// row decodes them.

#include "desktop/commands/arg_record.hpp"

#include <cstdint>
#include <string>
#include <tuple>

namespace tarvo::desktop {

// computer_use_set_enabled, computer_history_set_enabled.
struct EnabledArgs {
  bool enabled = false;
  static constexpr auto fields() { return std::tuple(arg_field("enabled", &EnabledArgs::enabled)); }
};
using ComputerUseSetEnabledArgs = EnabledArgs;
using ComputerHistorySetEnabledArgs = EnabledArgs;

// One of "screenshot", "desktop_screen" and "accessibility".
struct DesktopRequestPermissionArgs {
  CommandArgs::Choice kind;
  static constexpr auto fields() { return std::tuple(arg_field("kind", &DesktopRequestPermissionArgs::kind)); }
};

struct ComputerHistoryPauseArgs {
  std::int64_t minutes = 0;
  static constexpr auto fields() { return std::tuple(arg_field("minutes", &ComputerHistoryPauseArgs::minutes)); }
};

struct ComputerHistoryClearArgs {
  std::string scope;
  static constexpr auto fields() { return std::tuple(arg_field("scope", &ComputerHistoryClearArgs::scope)); }
};

}  // namespace tarvo::desktop
