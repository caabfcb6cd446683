#include "cua/service/actions/keyboard_input.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "cua/service/guardian/guardian_child.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <utility>

namespace tarvo::cua::service {
namespace {

using namespace std::chrono_literals;

// How long a program gets to take a character typed on a lent key before
// the key is given back.
constexpr auto kLentKeyAnswer = 2000ms;

CuaError failed(std::string_view text) { return input_failed(std::string(text)); }

constexpr std::array<std::pair<std::string_view, std::uint32_t>, 30> kNamedKeys = {{
    {"enter", XK_Return},     {"return", XK_Return},     {"kp_enter", XK_Return},      {"space", XK_space},
    {"spacebar", XK_space},   {"tab", XK_Tab},           {"backspace", XK_BackSpace},  {"del", XK_Delete},
    {"delete", XK_Delete},    {"esc", XK_Escape},        {"escape", XK_Escape},        {"home", XK_Home},
    {"end", XK_End},          {"pgup", XK_Prior},        {"pageup", XK_Prior},         {"pgdn", XK_Next},
    {"pagedown", XK_Next},    {"up", XK_Up},             {"arrowup", XK_Up},           {"down", XK_Down},
    {"arrowdown", XK_Down},   {"left", XK_Left},         {"arrowleft", XK_Left},       {"right", XK_Right},
    {"arrowright", XK_Right}, {"kp_add", XK_KP_Add},     {"kp_subtract", XK_KP_Subtract},
    {"kp_multiply", XK_KP_Multiply}, {"kp_divide", XK_KP_Divide}, {"kp_decimal", XK_KP_Decimal},
}};

std::optional<std::uint32_t> named_keysym(std::string_view name) {
  const std::string lowered = common::ascii_lower(name);
  for (const auto& [key, symbol] : kNamedKeys) {
    if (lowered == key) return symbol;
  }
  if (lowered.size() >= 2 && lowered.size() <= 3 && lowered[0] == 'f') {
    const int number = std::atoi(lowered.c_str() + 1);
    if (number >= 1 && number <= 12 && std::to_string(number) == lowered.substr(1)) {
      return static_cast<std::uint32_t>(XK_F1 + number - 1);
    }
  }
  if (lowered.size() == 4 && lowered.starts_with("kp_") && lowered[3] >= '0' && lowered[3] <= '9') {
    return static_cast<std::uint32_t>(XK_KP_0 + (lowered[3] - '0'));
  }
  return std::nullopt;
}

constexpr unsigned kShift = 1, kControl = 2, kAlt = 4, kMeta = 8;

unsigned flag_of(ModifierKey key) {
  switch (key) {
    case ModifierKey::kShift: return kShift;
    case ModifierKey::kControl: return kControl;
    case ModifierKey::kAlt: return kAlt;
    case ModifierKey::kMeta: return kMeta;
  }
  return 0;
}

KeyboardTarget capture_target(InputDevices& input) {
  platform::XConnection* connection = checks_connection();
  return {connection != nullptr ? platform::active_window(*connection) : 0, input.layout->identity()};
}

// Presses and releases one key, with Shift around it for a Shift level.
InputResult stroke(platform::XTestInput& x, const platform::KeyStroke& key, HeldKeys& held) {
  const unsigned shift = x.keycode_for(XK_Shift_L);
  if (key.shift) {
    held.keycodes.push_back(shift);
    if (auto down = x.key(shift, true); !down) return tl::unexpected(input_failed(down.error()));
  }
  held.keycodes.push_back(key.keycode);
  if (auto down = x.key(key.keycode, true); !down) return tl::unexpected(input_failed(down.error()));
  held.keycodes.pop_back();
  if (auto up = x.key(key.keycode, false); !up) return tl::unexpected(input_failed(up.error()));
  if (key.shift) {
    held.keycodes.pop_back();
    if (auto up = x.key(shift, false); !up) return tl::unexpected(input_failed(up.error()));
  }
  return {};
}

// A character no key carries: typed on a lent key code, which the program
// must have taken before the key is given back.
InputResult stroke_on_lent_key(InputDevices& input, std::uint32_t keysym, HeldKeys& held) {
  platform::XTestInput& x = *input.x;
  auto lent = input.layout->lend_spare_key(keysym);
  if (!lent) return tl::unexpected(input_failed(lent.error()));
  InputResult typed = stroke(x, platform::KeyStroke{*lent, false}, held);
  x.sync();
  if (const InputLease* lease = current_input_lease()) x.ping_and_wait(lease->identity.window, kLentKeyAnswer);
  InputResult released = release_held_keys(x, held);
  InputResult restored;
  if (auto back = input.layout->restore_spare_key(); !back) restored = tl::unexpected(input_failed(back.error()));
  return merge_cleanup_error(merge_cleanup_error(std::move(typed), std::move(released)), std::move(restored));
}

InputResult type_chunk(InputDevices& input, std::u32string_view chunk) {
  platform::XTestInput& x = *input.x;
  for (char32_t character : chunk) {
    if (character == 0) return tl::unexpected(failed("the text contained a null byte"));
  }
  HeldKeys held;
  InputResult outcome;
  for (char32_t character : chunk) {
    std::uint32_t keysym = character == U'\n' ? XK_Return
                           : character == U'\t' ? XK_Tab
                                                : platform::KeyboardLayout::keysym_of(character);
    auto key = input.layout->stroke_for(keysym);
    if (key && *key) {
      outcome = stroke(x, **key, held);
    } else {
      outcome = stroke_on_lent_key(input, keysym, held);
    }
    if (!outcome) break;
  }
  x.flush();
  return merge_cleanup_error(std::move(outcome), held.keycodes.empty() ? InputResult{} : release_held_keys(x, held));
}

InputResult press_planned(InputDevices& input, const KeyChordPlan& plan,
                          const std::function<InputResult()>& while_down) {
  platform::XTestInput& x = *input.x;
  HeldKeys held;
  InputResult outcome;
  for (unsigned code : plan.keycodes) {
    outcome = check_keyboard_target(input, plan.target);
    if (!outcome) break;
    held.keycodes.push_back(code);
    if (auto down = x.key(code, true); !down) {
      outcome = tl::unexpected(input_failed(down.error()));
      break;
    }
    x.flush();
  }
  if (outcome && while_down) outcome = while_down();
  return merge_cleanup_error(std::move(outcome), release_held_keys(x, held));
}

}  // namespace

tl::expected<KeyChordPlan, CuaError> plan_key_chord(InputDevices& input, const std::vector<std::string>& names) {
  if (auto checked = check_input_interruption(); !checked) return tl::unexpected(checked.error());
  KeyChordPlan plan;
  plan.target = capture_target(input);
  if (plan.target.window == 0) return tl::unexpected(failed("Target keyboard layout unavailable"));
  const platform::HeldModifiers physical = input.x->modifiers_held_anywhere();
  const unsigned held = (physical.shift ? kShift : 0u) | (physical.control ? kControl : 0u) |
                        (physical.alt ? kAlt : 0u) | (physical.super ? kMeta : 0u);
  unsigned flags = 0;
  std::optional<unsigned> main_key;
  for (const std::string& name : names) {
    if (const auto modifier = modifier_key_for_name(name)) {
      flags |= flag_of(*modifier);
      continue;
    }
    std::optional<unsigned> key;
    if (common::scalar_count(name) == 1) {
      const unsigned char first = static_cast<unsigned char>(name[0]);
      if (name.size() != 1 || first < 0x20 || first > 0x7e) {
        return tl::unexpected(failed("Key cannot be represented in the current keyboard layout; use typeText for text"));
      }
      const char character = first >= 'A' && first <= 'Z' ? static_cast<char>(first - 'A' + 'a') : name[0];
      auto stroke = input.layout->stroke_for(static_cast<std::uint32_t>(static_cast<unsigned char>(character)));
      if (!stroke) return tl::unexpected(failed(stroke.error()));
      if (!*stroke) return tl::unexpected(failed("Key unavailable in the target keyboard layout"));
      if ((*stroke)->shift) flags |= kShift;
      key = (*stroke)->keycode;
    } else {
      const auto symbol = named_keysym(name);
      if (!symbol) return tl::unexpected(failed("Unsupported named key"));
      auto stroke = input.layout->stroke_for(*symbol);
      const unsigned code = stroke && *stroke ? (*stroke)->keycode : input.x->keycode_for(*symbol);
      if (code == 0) return tl::unexpected(failed("Key unavailable in the target keyboard layout"));
      key = code;
    }
    if (main_key) {
      return tl::unexpected(
          failed("A keyboard chord accepts only one non-modifier key; send separate calls and verify state"));
    }
    main_key = key;
  }
  if ((held & ~flags) != 0) {
    return tl::unexpected(failed("Unexpected held modifier; release it before requesting keyboard input"));
  }
  const std::pair<unsigned, std::uint32_t> order[] = {
      {kControl, XK_Control_L}, {kAlt, XK_Alt_L}, {kShift, XK_Shift_L}, {kMeta, XK_Super_L}};
  for (const auto& [flag, symbol] : order) {
    if ((flags & flag) != 0 && (held & flag) == 0) plan.keycodes.push_back(input.x->keycode_for(symbol));
  }
  if (main_key) plan.keycodes.push_back(*main_key);
  if (auto checked = check_keyboard_target(input, plan.target); !checked) return tl::unexpected(checked.error());
  return plan;
}

InputResult check_keyboard_target(InputDevices& input, const KeyboardTarget& target) {
  if (auto checked = check_input_interruption(); !checked) return checked;
  if (target.window == 0 || !(capture_target(input) == target)) {
    return tl::unexpected(
        failed("Keyboard target or layout changed; outcome may be partial, re-observe and do not replay automatically"));
  }
  return check_input_interruption();
}

InputResult type_text(InputDevices& input, const std::string& text) {
  std::u32string characters;
  for (std::size_t at = 0; at < text.size();) characters.push_back(common::next_scalar(text, at));
  for (std::size_t start = 0; start < characters.size(); start += kTypeChunk) {
    if (auto checked = check_input_interruption(); !checked) return checked;
    const std::u32string_view chunk = std::u32string_view(characters).substr(start, kTypeChunk);
    if (auto typed = type_chunk(input, chunk); !typed) return typed;
  }
  input.x->sync();
  return {};
}

InputResult press_key_chord(InputDevices& input, const std::vector<std::string>& names) {
  auto plan = plan_key_chord(input, names);
  if (!plan) return tl::unexpected(std::move(plan).error());
  return press_planned(input, *plan, {});
}

// A held chord is one press of each key, as a person's hold that the
// program reads as a hold: the server's auto-repeat, which would type the
// key again and again while it is down, is off for the chord's keys until
// they are up, then as it was.
InputResult hold_key_chord(InputDevices& input, const std::vector<std::string>& names, const HoldDuration& hold,
                           const std::function<bool()>& cancelled) {
  auto plan = plan_key_chord(input, names);
  if (!plan) return tl::unexpected(std::move(plan).error());
  platform::XTestInput& x = *input.x;
  // The guardian gives the repeat back should this process end mid-hold.
  const InputLease* lease = current_input_lease();
  const InputGuardian* guardian = lease != nullptr ? lease->guardian : nullptr;
  std::vector<unsigned> repeating;
  for (unsigned code : plan->keycodes) {
    if (x.key_repeats(code) && std::find(repeating.begin(), repeating.end(), code) == repeating.end()) {
      repeating.push_back(code);
      if (guardian != nullptr) guardian->note_repeat(code, true);
      x.set_key_repeats(code, false);
    }
  }
  x.sync();
  InputResult outcome = press_planned(input, *plan, [&]() -> InputResult {
    if (auto checked = check_keyboard_target(input, plan->target); !checked) return checked;
    if (auto waited = wait_checking_interruption(hold, cancelled); !waited) return waited;
    return check_keyboard_target(input, plan->target);
  });
  x.sync();
  for (unsigned code : repeating) x.set_key_repeats(code, true);
  x.sync();
  if (guardian != nullptr) {
    for (unsigned code : repeating) guardian->note_repeat(code, false);
  }
  return outcome;
}

}  // namespace tarvo::cua::service
