/*
 * Feeds binding strings to parse_accelerator and checks the modifier bits and key name that come
 * back, or that nothing comes back. Tables hold accepted spellings, refused ones and the
 * recorder's names. The last two tests compare parsed shortcuts with each other and turn one back
 * into text with shortcut_text. The tests share only the four modifier constants and depend on no
 * order.
 */
#include "platform/input/accelerator.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::platform {
namespace {

constexpr uint32_t kCtrl = Shortcut::kControl;
constexpr uint32_t kAlt = Shortcut::kAlt;
constexpr uint32_t kShift = Shortcut::kShift;
constexpr uint32_t kSuper = Shortcut::kSuper;

TEST(Accelerator, ParsesModifiersAndOneKey) {
  struct Case {
    const char* binding;
    uint32_t modifiers;
    const char* key;
  };
  // Case is ignored and aliases fold into one key name, so "Esc" gives "Escape" and "k" gives
  // "KeyK". A modifier named twice sets its bit once: "Control+Control+1" gives kCtrl alone with
  // "Digit1".
  const Case cases[] = {
      {"CommandOrControl+Shift+Space", kCtrl | kShift, "Space"},
      {"commandorcontrol+SHIFT+space", kCtrl | kShift, "Space"},
      {"CmdOrCtrl+S", kCtrl, "KeyS"},
      {"Ctrl+Alt+Shift+Super+k", kCtrl | kAlt | kShift | kSuper, "KeyK"},
      {"Option+Meta+KeyQ", kAlt | kSuper, "KeyQ"},
      {"Control+Control+1", kCtrl, "Digit1"},
      {"F12", 0, "F12"},
      {"Alt+f24", kAlt, "F24"},
      {"Esc", 0, "Escape"},
      {"Shift+Up", kShift, "ArrowUp"},
      {"Control+;", kCtrl, "Semicolon"},
      {"Control+-", kCtrl, "Minus"},
      {"Num5", 0, "Numpad5"},
      {"Return", 0, "Enter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.binding);
    const auto shortcut = parse_accelerator(c.binding);
    ASSERT_TRUE(shortcut.has_value());
    EXPECT_EQ(shortcut->modifiers, c.modifiers);
    EXPECT_EQ(shortcut->key, c.key);
  }
}

TEST(Accelerator, RefusesWhatIsNotOneKeyWithModifiers) {
  // Empty parts are refused wherever they stand ("Ctrl+", "+K", "Ctrl++K"), as are modifiers
  // without a key and two keys. Blanks are not trimmed, and function keys run from F1 to F24
  // without a leading zero, so "F0", "F25" and "F012" all fail.
  for (const char* binding : {"", "Ctrl+", "+K", "Ctrl++K", "Ctrl+Shift", "Ctrl+K+L", "Ctrl+ K", "F0", "F25", "F012",
                              "Hyper+K", "Ctrl+Ä", "KeyAB", "Ctrl+Shift+Space "}) {
    SCOPED_TRACE(binding);
    EXPECT_FALSE(parse_accelerator(binding).has_value());
  }
}

// The shortcut recorder writes its bindings with these modifier and key
// names; every one of them has to be registrable.
TEST(Accelerator, ParsesEveryNameTheRecorderWrites) {
  std::vector<std::string> keys = {
      "Backspace",
      "Tab",
      "Enter",
      "Pause",
      "CapsLock",
      "Escape",
      "Space",
      "PageUp",
      "PageDown",
      "End",
      "Home",
      "ArrowLeft",
      "ArrowUp",
      "ArrowRight",
      "ArrowDown",
      "PrintScreen",
      "Insert",
      "Delete",
      "NumpadMultiply",
      "NumpadAdd",
      "NumpadSubtract",
      "NumpadDecimal",
      "NumpadDivide",
      "NumLock",
      "ScrollLock",
      "AudioVolumeMute",
      "AudioVolumeDown",
      "AudioVolumeUp",
      "MediaTrackNext",
      "MediaTrackPrevious",
      "MediaStop",
      "MediaPlayPause",
      "Semicolon",
      "Equal",
      "Comma",
      "Minus",
      "Period",
      "Slash",
      "Backquote",
      "BracketLeft",
      "Backslash",
      "BracketRight",
      "Quote",
  };
  for (char c = '0'; c <= '9'; ++c) {
    // The digit goes in as a one-character string, and again with the prefix: '7' adds "7" and
    // "Numpad7".
    keys.emplace_back(1, c);
    keys.push_back(std::string("Numpad") + c);
  }
  for (char c = 'A'; c <= 'Z'; ++c) keys.emplace_back(1, c);
  for (int f = 1; f <= 24; ++f) keys.push_back("F" + std::to_string(f));

  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    const auto shortcut = parse_accelerator("Control+Alt+Shift+Super+" + key);
    ASSERT_TRUE(shortcut.has_value());
    // Only acceptance and the four modifier bits are checked here; the key name that comes back is
    // not compared.
    EXPECT_EQ(shortcut->modifiers, kCtrl | kAlt | kShift | kSuper);
  }
}

TEST(Accelerator, SpellingsOfOneShortcutCompareEqual) {
  EXPECT_EQ(parse_accelerator("Ctrl+Shift+K"), parse_accelerator("shift+Control+k"));
  EXPECT_EQ(parse_accelerator("CommandOrControl+Backquote"), parse_accelerator("Control+`"));
  EXPECT_NE(parse_accelerator("Ctrl+K"), parse_accelerator("Ctrl+Shift+K"));
  EXPECT_NE(parse_accelerator("Ctrl+1"), parse_accelerator("Ctrl+Numpad1"));
}

TEST(Accelerator, TextReadsBackAsTheSameShortcut) {
  const auto shortcut = parse_accelerator("shift+super+cmdorctrl+alt+pagedown");
  ASSERT_TRUE(shortcut.has_value());
  // The text has a fixed modifier order, whatever order the binding used.
  EXPECT_EQ(shortcut_text(*shortcut), "Control+Alt+Shift+Super+PageDown");
  EXPECT_EQ(parse_accelerator(shortcut_text(*shortcut)), shortcut);
}

}  // namespace
}  // namespace tarvo::platform
