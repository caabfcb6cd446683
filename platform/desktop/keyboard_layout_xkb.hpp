#pragma once

// The keyboard layout that keys are sent against: which key code and shift
// level make a key symbol in the core keyboard's current XKB group, the
// identity of the layout (the group and a count of keymap changes), and the
// loan of one spare key code for a character the layout lacks.

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::platform {

struct KeyStroke {
  unsigned keycode = 0;
  bool shift = false;  // the symbol sits on the key's Shift level
};

// Equal for as long as neither the group nor the keymap changed.
struct LayoutIdentity {
  std::uint32_t group = 0;
  std::uint64_t mapping_changes = 0;
  bool operator==(const LayoutIdentity&) const = default;
};

inline constexpr const char* kUnsupportedShiftState = "Unsupported keyboard layout shift state";

class KeyboardLayout {
 public:
  // `display` is the Display* input is sent through; its keymap-change
  // events are counted. The keymap itself is read over a connection of the
  // layout's own.
  static tl::expected<std::unique_ptr<KeyboardLayout>, std::string> open(void* display);
  ~KeyboardLayout();
  KeyboardLayout(const KeyboardLayout&) = delete;
  KeyboardLayout& operator=(const KeyboardLayout&) = delete;

  LayoutIdentity identity();

  // The key that types `keysym` with no modifier or with Shift alone;
  // nothing when no key carries it; kUnsupportedShiftState when only other
  // levels do.
  tl::expected<std::optional<KeyStroke>, std::string> stroke_for(std::uint32_t keysym);

  // Lends a key code that carries no symbol to `keysym` until restore().
  tl::expected<unsigned, std::string> lend_spare_key(std::uint32_t keysym);
  // Gives the lent key code its empty mapping back; nothing when none is
  // lent.
  tl::expected<void, std::string> restore_spare_key();

  // The key symbol of a Unicode character.
  static std::uint32_t keysym_of(char32_t character);

 private:
  struct State;
  explicit KeyboardLayout(std::unique_ptr<State> state);
  tl::expected<void, std::string> load_keymap();
  std::unique_ptr<State> state_;
};

}  // namespace tarvo::platform
