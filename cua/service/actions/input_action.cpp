#include "cua/service/actions/input_action.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"

#include <fmt/format.h>

namespace tarvo::cua::service {
namespace {

std::string_view button_title(MouseButton button) {
  switch (button) {
    case MouseButton::kLeft: return "Left";
    case MouseButton::kRight: return "Right";
    case MouseButton::kMiddle: return "Middle";
    case MouseButton::kBack: return "Back";
    case MouseButton::kForward: return "Forward";
  }
  return "Left";
}

}  // namespace

std::string describe_action(const InputAction& action) {
  using Kind = InputAction::Kind;
  switch (action.kind) {
    case Kind::kClick:
      return fmt::format("{}-click at ({}, {})", button_title(action.button), action.point.x, action.point.y);
    case Kind::kDoubleClick: return fmt::format("double-click at ({}, {})", action.point.x, action.point.y);
    case Kind::kMove: return fmt::format("move cursor to ({}, {})", action.point.x, action.point.y);
    case Kind::kScroll:
      return fmt::format("scroll ({}, {}) at ({}, {})", action.scroll_x, action.scroll_y, action.point.x, action.point.y);
    case Kind::kDrag: return fmt::format("drag through {} points", action.path.size());
    case Kind::kType: return "type \"" + common::truncate_with_ellipsis(action.text, 40) + "\"";
    case Kind::kKeypress: return "press " + fmt::format("{}", fmt::join(action.keys, "+"));
    case Kind::kWait: return fmt::format("wait {}ms", action.wait_ms);
    case Kind::kScreenshot: return "take screenshot";
  }
  return {};
}

CuaError input_failed(std::string detail) {
  return CuaError::input(InputFailure{InputFailureKind::kFailed, std::move(detail)});
}

InputResult merge_cleanup_error(InputResult action, InputResult cleanup) {
  if (action && cleanup) return {};
  if (!action && cleanup) return action;
  if (action) return cleanup;
  return tl::unexpected(input_failed(action.error().message() + "; cleanup also failed: " + cleanup.error().message()));
}

std::optional<ModifierKey> modifier_key_for_name(std::string_view name) {
  const std::string lowered = common::ascii_lower(name);
  if (lowered == "alt" || lowered == "option") return ModifierKey::kAlt;
  if (lowered == "ctrl" || lowered == "control") return ModifierKey::kControl;
  if (lowered == "shift") return ModifierKey::kShift;
  if (lowered == "cmd" || lowered == "win" || lowered == "meta" || lowered == "super" || lowered == "command") {
    return ModifierKey::kMeta;
  }
  return std::nullopt;
}

}  // namespace tarvo::cua::service
