#pragma once

// Whether computer use is switched on: the setting the front end writes,
// which the environment can force on (never off). The chat turn reads the
// same switch when it builds its instructions and picks its tools.

#include "store/connection.hpp"

#include <string_view>

namespace tarvo::cua_client {

// "1" on, "0" off; a missing row is off.
inline constexpr std::string_view kComputerUseSetting = "feature.computer_use";
// One row per application the user approved for good: the prefix, then the
// application's approval digest; value "always".
inline constexpr std::string_view kAppApprovalPrefix = "computer_use.app_allow.";
// "1" or "true" in any letter case forces computer use on.
inline constexpr std::string_view kEnableComputerUseVariable = "TARVO_ENABLE_COMPUTER_USE";

// True for exactly "1" or "true" in any ASCII letter case; nothing is
// trimmed.
bool is_switch_on(std::string_view value);

// The variable first, then the setting; a store error reads as off. Never
// fails; reads only.
bool computer_use_enabled(store::Connection& connection);

}  // namespace tarvo::cua_client
