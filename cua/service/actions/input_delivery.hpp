#pragma once

// One input action turned into XTest events for the armed window: pointer
// moves eased in at most 8 steps, the check that the pointer rests on the
// approved window before every button or wheel event (the pointer lease),
// clicks, double clicks, drags, wheel notches, and the modifiers held
// around them, released last-first on every path.

#include "cua/service/actions/input_action.hpp"
#include "cua/service/actions/input_lease.hpp"
#include "cua/service/dispatch/params.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace tarvo::cua::service {

struct PointerTarget {
  InputContext context;
  bool prepared = false;
  ScreenPoint point;  // on the screen, of the last completed move
};

// Keys pressed by one action, in press order; each is released, last
// first, before the action returns.
struct HeldKeys {
  std::vector<unsigned> keycodes;
};
// "Input cleanup could not be confirmed: …; do not replay" when any release
// failed.
InputResult release_held_keys(platform::XTestInput& x, HeldKeys& held);

InputResult move_pointer(platform::XTestInput& x, PointerTarget& target, std::int32_t x_pixel, std::int32_t y_pixel);
InputResult verify_pointer_destination(platform::XTestInput& x, const PointerTarget& target);
InputResult click_at_pointer_target(platform::XTestInput& x, const PointerTarget& target, MouseButton button);
// 1 to 12 notches of one step each, checked before each one.
InputResult scroll_in_notches(platform::XTestInput& x, const PointerTarget& target, std::int32_t amount,
                              bool vertical);

// The number of notches an amount scrolls by.
int notches_for(std::int32_t amount);

InputResult execute_input_action(const InputContext& context, const InputAction& action);
// Pointer results pass through check_surface_after_dispatch.
InputResult run_input_action(const InputContext& context, const InputAction& action);
// A click or key chord held for `hold` (at most 30 s) while checking for
// interruption every 5 ms.
InputResult dispatch_input_action(const InputContext& context, const InputAction& action, const HoldDuration& hold,
                                  const std::function<bool()>& cancelled);

InputResult wait_checking_interruption(const HoldDuration& hold, const std::function<bool()>& cancelled);

}  // namespace tarvo::cua::service
