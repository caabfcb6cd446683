#pragma once

// One pointer or keyboard action as the input layer performs it, its short
// English description, and the joining of an action's failure with the
// failure of the clean-up after it.

#include "cua/protocol/errors.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::cua::service {

enum class MouseButton { kLeft, kRight, kMiddle, kBack, kForward };

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct InputAction {
  enum class Kind { kClick, kDoubleClick, kMove, kScroll, kDrag, kType, kKeypress, kWait, kScreenshot };
  Kind kind = Kind::kWait;
  ScreenPoint point;                   // Click, DoubleClick, Move, Scroll
  MouseButton button = MouseButton::kLeft;
  std::vector<std::string> modifiers;  // Click, DoubleClick, Drag
  std::int32_t scroll_x = 0;
  std::int32_t scroll_y = 0;
  std::vector<ScreenPoint> path;       // Drag
  std::string text;                    // Type
  std::vector<std::string> keys;       // Keypress
  std::uint64_t wait_ms = 0;           // Wait

  bool is_pointer() const {
    return kind == Kind::kClick || kind == Kind::kDoubleClick || kind == Kind::kMove || kind == Kind::kScroll ||
           kind == Kind::kDrag;
  }
};

std::string describe_action(const InputAction& action);

using InputResult = tl::expected<void, CuaError>;

// "input failed: {detail}"
CuaError input_failed(std::string detail);

// Both failed: one "input failed" error naming the action's failure, then
// the clean-up's.
InputResult merge_cleanup_error(InputResult action, InputResult cleanup);

enum class ModifierKey { kControl, kAlt, kShift, kMeta };
// "alt"/"option", "ctrl"/"control", "shift", "cmd"/"win"/"meta"/"super"/
// "command", without regard to ASCII case; nothing for any other name.
std::optional<ModifierKey> modifier_key_for_name(std::string_view name);

}  // namespace tarvo::cua::service
