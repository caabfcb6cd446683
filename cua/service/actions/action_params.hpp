#pragma once

// The parameters of the action methods, read in their fixed orders with
// the shared readers, turned into the action and its options for the
// executor. Every refusal is one line naming the key it read.

#include "cua/service/actions/executor.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::cua::service {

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
