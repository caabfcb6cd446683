#pragma once

// Keyboard text and key chords: a chord is planned against the layout of
// the window that will receive it and stopped as soon as that window or
// its layout changes; text goes out in chunks of 16 characters with an
// interruption check before each. A character the layout lacks is typed on
// a spare key code lent to it for that character and given back on every
// path.

#include "cua/service/actions/input_delivery.hpp"

#include <functional>
#include <string>
#include <vector>

namespace tarvo::cua::service {

// The window that has the keyboard and its layout, captured together.
struct KeyboardTarget {
  unsigned long window = 0;
  platform::LayoutIdentity layout;
  bool operator==(const KeyboardTarget&) const = default;
};

struct KeyChordPlan {
  std::vector<unsigned> keycodes;  // in press order
  KeyboardTarget target;
};

tl::expected<KeyChordPlan, CuaError> plan_key_chord(InputDevices& input, const std::vector<std::string>& names);
InputResult check_keyboard_target(InputDevices& input, const KeyboardTarget& target);

InputResult type_text(InputDevices& input, const std::string& text);
InputResult press_key_chord(InputDevices& input, const std::vector<std::string>& names);
InputResult hold_key_chord(InputDevices& input, const std::vector<std::string>& names, const HoldDuration& hold,
                           const std::function<bool()>& cancelled);

inline constexpr std::size_t kTypeChunk = 16;

}  // namespace tarvo::cua::service
