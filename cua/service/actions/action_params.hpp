#pragma once

// The parameters of the action methods, read in their fixed orders with
// the shared readers, turned into the action and its options for the
// executor. Every refusal is one line naming the key it read.

#include "cua/service/actions/executor.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::cua::service {

// What one action may ask, as a person at the keyboard and mouse does: a
// single, double or triple click; text typed key by key up to a long
// paragraph's length; a value set at once up to a long document's. Above
// them an action is refused, its bound named.
inline constexpr std::uint32_t kMostClicks = 3;
inline constexpr std::size_t kMostTypedCharacters = 10'000;
inline constexpr std::size_t kMostValueBytes = 256 * 1024;

struct ParsedAction {
  NativeAction action;
  ActionOptions options;
};

// "click", "drag", "scroll", "pressKey", "typeText", "setValue",
// "selectText" or "performSecondaryAction".
bool is_native_action_method(std::string_view method);
tl::expected<ParsedAction, std::string> read_native_action(std::string_view method, const nlohmann::json& params);

tl::expected<MouseButton, std::string> read_mouse_button(const nlohmann::json& value);

}  // namespace tarvo::cua::service
