#include "cua/service/actions/input_delivery.hpp"

#include "cua/service/actions/keyboard_input.hpp"

#include <fmt/format.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <thread>

namespace tarvo::cua::service {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kDestinationWait = 250ms;
constexpr auto kDestinationPoll = 5ms;
constexpr auto kClickPress = 4ms;
constexpr auto kNotchGap = 4ms;
// The readers refuse longer holds; this keeps a hold built elsewhere as short.
constexpr auto kHoldLimit = std::chrono::seconds(kMostHoldSeconds);

std::int32_t rounded_i32(float value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(static_cast<double>(value));
  if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

platform::PointerButton platform_button(MouseButton button) {
  switch (button) {
    case MouseButton::kLeft: return platform::PointerButton::kLeft;
    case MouseButton::kRight: return platform::PointerButton::kRight;
    case MouseButton::kMiddle: return platform::PointerButton::kMiddle;
    case MouseButton::kBack: return platform::PointerButton::kBack;
    case MouseButton::kForward: return platform::PointerButton::kForward;
  }
  return platform::PointerButton::kLeft;
}

InputResult library(tl::expected<void, std::string> sent) {
  if (!sent) return tl::unexpected(input_failed(sent.error()));
  return {};
}

std::string point_text(std::int32_t x, std::int32_t y) { return fmt::format("({}, {})", x, y); }

// The pointer rests on the approved window: it is in the chain of windows
// under the pointer.
bool in_surface(const platform::PointerPlace& place, unsigned long surface) {
  for (unsigned long window : place.chain) {
    if (window == surface) return true;
  }
  return false;
}

InputResult check_pointer_lease(const InputLease& snapshot) {
  const InputLease* now = current_input_lease();
  if (now == nullptr || !(*now == snapshot)) {
    return tl::unexpected(input_failed("Pointer input lease changed; re-observe before input"));
  }
  return check_input_interruption();
}

unsigned modifier_keycode(platform::XTestInput& x, ModifierKey key) {
  switch (key) {
    case ModifierKey::kControl: return x.keycode_for(XK_Control_L);
    case ModifierKey::kAlt: return x.keycode_for(XK_Alt_L);
    case ModifierKey::kShift: return x.keycode_for(XK_Shift_L);
    case ModifierKey::kMeta: return x.keycode_for(XK_Super_L);
  }
  return 0;
}

InputResult press_modifiers(platform::XTestInput& x, const std::vector<std::string>& names, HeldKeys& held) {
  for (const std::string& name : names) {
    const auto key = modifier_key_for_name(name);
    if (!key) continue;
    if (auto checked = check_input_interruption(); !checked) return checked;
    const unsigned code = modifier_keycode(x, *key);
    held.keycodes.push_back(code);
    if (auto pressed = library(x.key(code, true)); !pressed) return pressed;
    x.flush();
  }
  return {};
}

InputResult drag(platform::XTestInput& x, PointerTarget& target, const std::vector<ScreenPoint>& path) {
  if (auto moved = move_pointer(x, target, path[0].x, path[0].y); !moved) return moved;
  if (auto ready = verify_pointer_destination(x, target); !ready) return ready;
  auto pressed = library(x.button(platform::PointerButton::kLeft, true));
  if (pressed) {
    x.flush();
    for (std::size_t i = 1; i < path.size() && pressed; ++i) pressed = move_pointer(x, target, path[i].x, path[i].y);
  }
  auto released = library(x.button(platform::PointerButton::kLeft, false));
  x.sync();
  return merge_cleanup_error(std::move(pressed), std::move(released));
}

InputResult main_step(platform::XTestInput& x, PointerTarget& target, const InputAction& action) {
  using Kind = InputAction::Kind;
  switch (action.kind) {
    case Kind::kMove: return move_pointer(x, target, action.point.x, action.point.y);
    case Kind::kClick: {
      if (auto moved = move_pointer(x, target, action.point.x, action.point.y); !moved) return moved;
      return click_at_pointer_target(x, target, action.button);
    }
    case Kind::kDoubleClick: {
      if (auto moved = move_pointer(x, target, action.point.x, action.point.y); !moved) return moved;
      if (auto first = click_at_pointer_target(x, target, MouseButton::kLeft); !first) return first;
      return click_at_pointer_target(x, target, MouseButton::kLeft);
    }
    case Kind::kScroll: {
      if (auto moved = move_pointer(x, target, action.point.x, action.point.y); !moved) return moved;
      if (auto vertical = scroll_in_notches(x, target, action.scroll_y, true); !vertical) return vertical;
      return scroll_in_notches(x, target, action.scroll_x, false);
    }
    case Kind::kDrag: return drag(x, target, action.path);
    default: return {};
  }
}

}  // namespace

InputResult release_held_keys(platform::XTestInput& x, HeldKeys& held) {
  std::vector<std::string> failures;
  for (auto code = held.keycodes.rbegin(); code != held.keycodes.rend(); ++code) {
    if (auto released = x.key(*code, false); !released) failures.push_back("input failed: " + released.error());
  }
  held.keycodes.clear();
  x.sync();
  if (failures.empty()) return {};
  return tl::unexpected(input_failed(
      fmt::format("Input cleanup could not be confirmed: {}; do not replay", fmt::join(failures, "; "))));
}

InputResult move_pointer(platform::XTestInput& x, PointerTarget& target, std::int32_t x_pixel, std::int32_t y_pixel) {
  const InputContext& context = target.context;
  const std::int32_t sx = rounded_i32(static_cast<float>(x_pixel) / context.scale_x + context.origin_x);
  const std::int32_t sy = rounded_i32(static_cast<float>(y_pixel) / context.scale_y + context.origin_y);
  const auto start_place = x.pointer_place();
  const std::int32_t start_x = start_place ? start_place->x : sx;
  const std::int32_t start_y = start_place ? start_place->y : sy;
  const float dx = static_cast<float>(sx) - static_cast<float>(start_x);
  const float dy = static_cast<float>(sy) - static_cast<float>(start_y);
  const float distance = std::sqrt(dx * dx + dy * dy);
  int steps = 1;
  if (distance >= 8.0f) steps = std::clamp(static_cast<int>(std::lround(distance / 120.0f)), 2, 8);
  for (int i = 1; i <= steps; ++i) {
    if (auto checked = check_input_interruption(); !checked) return checked;
    const float rest = 1.0f - static_cast<float>(i) / static_cast<float>(steps);
    const float eased = 1.0f - rest * rest * rest;
    const std::int64_t px = start_x + rounded_i32(eased * dx);
    const std::int64_t py = start_y + rounded_i32(eased * dy);
    const platform::VirtualScreen screen = x.virtual_screen();
    const std::int64_t rx = px - screen.x;
    const std::int64_t ry = py - screen.y;
    if (screen.width < 2 || screen.height < 2 || rx < 0 || ry < 0 || rx >= screen.width || ry >= screen.height) {
      return tl::unexpected(input_failed("Pointer is outside the virtual desktop"));
    }
    if (!x.move_pointer(static_cast<std::int32_t>(px), static_cast<std::int32_t>(py))) {
      return tl::unexpected(input_failed("X11 refused pointer delivery"));
    }
  }
  x.flush();
  target.prepared = true;
  target.point = {sx, sy};
  return {};
}

InputResult verify_pointer_destination(platform::XTestInput& x, const PointerTarget& target) {
  if (!target.prepared) return tl::unexpected(input_failed("Pointer target was not prepared"));
  const InputLease* lease = current_input_lease();
  if (lease == nullptr) return {};
  const InputLease snapshot = *lease;
  const auto deadline = Clock::now() + kDestinationWait;
  platform::PointerPlace last;
  bool stable = false;
  bool grabbed = false;
  while (true) {
    if (auto held = check_pointer_lease(snapshot); !held) return held;
    auto first = x.pointer_place();
    if (!first) return tl::unexpected(input_failed(first.error()));
    if (auto held = check_pointer_lease(snapshot); !held) return held;
    auto second = x.pointer_place();
    if (!second) return tl::unexpected(input_failed(second.error()));
    if (auto held = check_pointer_lease(snapshot); !held) return held;
    stable = *first == *second;
    last = *second;
    const unsigned long window = snapshot.identity.window;
    // A pointer grab sends the button to the window that holds it, which X11
    // cannot name: any grab keeps the destination not ready.
    grabbed = x.pointer_grabbed_elsewhere();
    const bool ready =
        stable && !grabbed && last.x == target.point.x && last.y == target.point.y && in_surface(last, window);
    if (ready) return {};
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kDestinationPoll);
  }
  return tl::unexpected(input_failed(fmt::format(
      "Pointer destination not ready; stopped before the next button/wheel event; earlier events may already have "
      "been delivered: target={} expected={} actual={} hit={} capture={} stable={}; re-observe the result and do not "
      "replay the compound action automatically",
      static_cast<long>(snapshot.identity.window), point_text(target.point.x, target.point.y),
      point_text(last.x, last.y), static_cast<long>(last.hit()), grabbed ? "grabbed" : "0", stable ? "true" : "false")));
}

InputResult click_at_pointer_target(platform::XTestInput& x, const PointerTarget& target, MouseButton button) {
  if (auto ready = verify_pointer_destination(x, target); !ready) return ready;
  if (auto checked = check_input_interruption(); !checked) return checked;
  auto pressed = library(x.button(platform_button(button), true));
  if (pressed) {
    x.flush();
    std::this_thread::sleep_for(kClickPress);
  }
  auto released = library(x.button(platform_button(button), false));
  x.sync();
  return merge_cleanup_error(std::move(pressed), std::move(released));
}

int notches_for(std::int32_t amount) {
  if (amount == 0) return 0;
  const std::int64_t magnitude = std::min<std::int64_t>(std::llabs(std::int64_t{amount}), 2147483647);
  if (magnitude <= 10) return static_cast<int>(magnitude);
  return static_cast<int>(std::min<std::int64_t>(magnitude / 120 + (magnitude % 120 != 0 ? 1 : 0), 12));
}

InputResult scroll_in_notches(platform::XTestInput& x, const PointerTarget& target, std::int32_t amount,
                              bool vertical) {
  const int count = notches_for(amount);
  const int direction = amount > 0 ? 1 : -1;
  for (int notch = 1; notch <= count; ++notch) {
    if (auto ready = verify_pointer_destination(x, target); !ready) return ready;
    if (auto checked = check_input_interruption(); !checked) return checked;
    if (auto sent = library(x.wheel_notch(vertical, direction)); !sent) return sent;
    x.flush();
    if (notch < count) std::this_thread::sleep_for(kNotchGap);
  }
  x.sync();
  return {};
}

InputResult execute_input_action(const InputContext& context, const InputAction& action) {
  using Kind = InputAction::Kind;
  if (auto checked = check_input_interruption(); !checked) return checked;
  if (action.kind == Kind::kWait || action.kind == Kind::kScreenshot) return {};
  auto devices = input_devices();
  if (!devices) return tl::unexpected(devices.error());
  InputDevices& input = **devices;
  if (action.kind == Kind::kType) return type_text(input, action.text);
  if (action.kind == Kind::kKeypress) return press_key_chord(input, action.keys);
  if (action.kind == Kind::kDrag && action.path.size() < 2) return {};
  HeldKeys held;
  PointerTarget target{context, false, {}};
  InputResult outcome = press_modifiers(*input.x, action.modifiers, held);
  if (outcome) outcome = main_step(*input.x, target, action);
  return merge_cleanup_error(std::move(outcome), release_held_keys(*input.x, held));
}

InputResult run_input_action(const InputContext& context, const InputAction& action) {
  InputResult outcome;
  try {
    outcome = execute_input_action(context, action);
  } catch (const std::exception&) {
    outcome = tl::unexpected(input_failed("input backend panicked while executing " + describe_action(action) +
                                          "; outcome unknown, do not replay"));
  }
  if (action.is_pointer()) return check_surface_after_dispatch(std::move(outcome));
  return outcome;
}

InputResult wait_checking_interruption(const HoldDuration& hold, const std::function<bool()>& cancelled) {
  const std::chrono::nanoseconds duration =
      hold.seconds >= kMostHoldSeconds
          ? std::chrono::nanoseconds(kHoldLimit)
          : std::min<std::chrono::nanoseconds>(std::chrono::seconds(hold.seconds) + std::chrono::nanoseconds(hold.nanoseconds),
                                               kHoldLimit);
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(duration);
  while (true) {
    if (cancelled && cancelled()) return tl::unexpected(input_failed("Held input cancelled; re-observe before retrying"));
    if (auto checked = check_input_interruption(); !checked) return checked;
    if (Clock::now() >= deadline) return {};
    std::this_thread::sleep_for(kDestinationPoll);
  }
}

InputResult dispatch_input_action(const InputContext& context, const InputAction& action, const HoldDuration& hold,
                                  const std::function<bool()>& cancelled) {
  using Kind = InputAction::Kind;
  if (action.kind != Kind::kClick && action.kind != Kind::kKeypress) {
    InputResult refused = tl::unexpected(input_failed("Duration is supported for click and keypress only"));
    if (action.is_pointer()) return check_surface_after_dispatch(std::move(refused));
    return refused;
  }
  auto devices = input_devices();
  if (!devices) return tl::unexpected(devices.error());
  InputDevices& input = **devices;
  if (action.kind == Kind::kKeypress) return hold_key_chord(input, action.keys, hold, cancelled);
  platform::XTestInput& x = *input.x;
  HeldKeys held;
  PointerTarget target{context, false, {}};
  InputResult outcome = press_modifiers(x, action.modifiers, held);
  if (outcome) outcome = move_pointer(x, target, action.point.x, action.point.y);
  if (outcome) outcome = verify_pointer_destination(x, target);
  if (outcome) outcome = check_input_interruption();
  if (outcome) {
    const auto button = platform_button(action.button);
    InputResult pressed = library(x.button(button, true));
    if (pressed) {
      x.flush();
      pressed = wait_checking_interruption(hold, cancelled);
    }
    InputResult released = library(x.button(button, false));
    x.sync();
    outcome = merge_cleanup_error(std::move(pressed), std::move(released));
  }
  outcome = merge_cleanup_error(std::move(outcome), release_held_keys(x, held));
  return check_surface_after_dispatch(std::move(outcome));
}

}  // namespace tarvo::cua::service
