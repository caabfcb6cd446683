/*
 * Turns shortcut text into a modifier mask with one key code, and such a shortcut back into text.
 * parse_accelerator cuts the text at each "+" and offers every part first to modifier(), then to
 * key_code(), which tries letter, digit, numpad and function key patterns before the two name
 * tables. The tables are constant and no state is kept between calls. Text written by
 * shortcut_text from a parsed shortcut parses again to the same modifiers and key.
 */
#include "platform/input/accelerator.hpp"

#include "common/text/ascii.hpp"

#include <array>
#include <cstdint>
#include <utility>

namespace tarvo::platform {
namespace {

struct ModifierName {
  std::string_view name;
  uint32_t modifier;
};

// The combined spellings such as "CmdOrCtrl" mean Control, while "Cmd" and "Command" alone mean
// Super. Whole names are compared, so the order of the entries does not matter.
constexpr std::array kModifiers = {
    ModifierName{"CommandOrControl", Shortcut::kControl},
    ModifierName{"CmdOrCtrl", Shortcut::kControl},
    ModifierName{"CmdOrControl", Shortcut::kControl},
    ModifierName{"CommandOrCtrl", Shortcut::kControl},
    ModifierName{"Control", Shortcut::kControl},
    ModifierName{"Ctrl", Shortcut::kControl},
    ModifierName{"Alt", Shortcut::kAlt},
    ModifierName{"Option", Shortcut::kAlt},
    ModifierName{"Shift", Shortcut::kShift},
    ModifierName{"Super", Shortcut::kSuper},
    ModifierName{"Meta", Shortcut::kSuper},
    ModifierName{"Command", Shortcut::kSuper},
    ModifierName{"Cmd", Shortcut::kSuper},
};

// Further spellings of keys whose code differs from the spelling.
constexpr std::pair<std::string_view, std::string_view> kKeyAliases[] = {
    {"Up", "ArrowUp"},
    {"Down", "ArrowDown"},
    {"Left", "ArrowLeft"},
    {"Right", "ArrowRight"},
    {"Esc", "Escape"},
    {"Return", "Enter"},
    {"Del", "Delete"},
    {"Ins", "Insert"},
    {"PrtSc", "PrintScreen"},
    {"Capslock", "CapsLock"},
    {"Numlock", "NumLock"},
    {"Scrolllock", "ScrollLock"},
    {"VolumeMute", "AudioVolumeMute"},
    {"VolumeDown", "AudioVolumeDown"},
    {"VolumeUp", "AudioVolumeUp"},
    {"MediaPlay", "MediaPlayPause"},
    {"MediaNextTrack", "MediaTrackNext"},
    {"MediaPrevTrack", "MediaTrackPrevious"},
    {"NumAdd", "NumpadAdd"},
    {"NumSubtract", "NumpadSubtract"},
    {"NumMultiply", "NumpadMultiply"},
    {"NumDivide", "NumpadDivide"},
    {"NumDecimal", "NumpadDecimal"},
    {"NumEnter", "NumpadEnter"},
    {"Plus", "Equal"},
    {";", "Semicolon"},
    {"=", "Equal"},
    {",", "Comma"},
    {"-", "Minus"},
    {".", "Period"},
    {"/", "Slash"},
    {"`", "Backquote"},
    {"[", "BracketLeft"},
    {"\\", "Backslash"},
    {"]", "BracketRight"},
    {"'", "Quote"},
    {"Backtick", "Backquote"},
    {"Apostrophe", "Quote"},
};

// Matching ignores letter case but the result takes the spelling written here: "pageup" gives
// "PageUp". Code that compares key codes can therefore compare them exactly.
constexpr std::string_view kNamedCodes[] = {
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
    "NumpadEnter",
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
    "Slash",
    "Backquote",
    "BracketLeft",
    "Backslash",
    "BracketRight",
    "Period",
    "Quote",
};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Changes a to z only and leaves every other byte as it is, whatever the locale.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// "F1" to "F24".
std::optional<std::string> function_key(std::string_view name) {
  // The length limit leaves one or two digits after the F, so the number below cannot overflow.
  if (name.size() < 2 || name.size() > 3 || upper(name[0]) != 'F') return std::nullopt;
  int number = 0;
  for (char c : name.substr(1)) {
    if (!is_ascii_digit(c)) return std::nullopt;
    // For "F24" the number goes from 0 to 2 and then to 24.
    number = number * 10 + (c - '0');
  }
  // The test for a leading zero refuses "F01", which would otherwise be taken as F1; "F25" fails
  // on the range.
  if (name[1] == '0' || number < 1 || number > 24) return std::nullopt;
  // Appended rather than "F" + text: g++ 12 warns (-Wrestrict) about the
  // insert that operator+ does on a temporary.
  std::string key = "F";
  key += std::to_string(number);
  return key;
}

// Gives the one code that all spellings of a key share: "k" and "keyk" both become "KeyK", "esc"
// becomes "Escape". Nothing comes back for an unknown name, and no part is trimmed or matched by
// its beginning alone.
std::optional<std::string> key_code(std::string_view name) {
  if (name.size() == 1 && is_ascii_letter(name[0])) return std::string("Key") + upper(name[0]);
  if (name.size() == 1 && is_ascii_digit(name[0])) return std::string("Digit") + name[0];
  // The exact length is tested first, so substr and the index stay inside the name.
  if (name.size() == 4 && common::ascii_iequals(name.substr(0, 3), "Key") && is_ascii_letter(name[3]))
    return std::string("Key") + upper(name[3]);
  if (name.size() == 6 && common::ascii_iequals(name.substr(0, 5), "Digit") && is_ascii_digit(name[5]))
    return std::string("Digit") + name[5];
  // Both "Numpad7" and "Num7" give "Numpad7", whereas a bare "7" has already become "Digit7"
  // above.
  for (std::string_view prefix : {std::string_view("Numpad"), std::string_view("Num")}) {
    if (name.size() == prefix.size() + 1 && common::ascii_iequals(name.substr(0, prefix.size()), prefix) &&
        is_ascii_digit(name.back()))
      return std::string("Numpad") + name.back();
  }
  if (auto f = function_key(name)) return f;
  for (auto code : kNamedCodes)
    if (common::ascii_iequals(name, code)) return std::string(code);
  // The code is returned as the table has it, without a lookup in kNamedCodes. An alias added with
  // a code missing there would give a key whose own code does not parse.
  for (auto [alias, code] : kKeyAliases)
    if (common::ascii_iequals(name, alias)) return std::string(code);
  return std::nullopt;
}

std::optional<uint32_t> modifier(std::string_view name) {
  for (auto [modifier_name, bit] : kModifiers)
    if (common::ascii_iequals(name, modifier_name)) return bit;
  return std::nullopt;
}

}  // namespace

// For "Ctrl+Shift+k" the first two parts set the Control and Shift bits and the last gives "KeyK".
// The key may stand anywhere among the modifiers, so "k+Ctrl" parses too.
std::optional<Shortcut> parse_accelerator(std::string_view binding) {
  Shortcut shortcut;
  bool have_key = false;
  size_t start = 0;
  while (true) {
    size_t end = binding.find('+', start);
    std::string_view part = binding.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Covers empty text, a "+" at either end and two in a row. The plus key therefore cannot be
    // written as its own character: "Ctrl++" fails, while "Ctrl+Plus" gives "Equal".
    if (part.empty()) return std::nullopt;
    if (auto bit = modifier(part)) {
      // Naming a modifier twice, or by two spellings, sets the same bit again and is accepted.
      shortcut.modifiers |= *bit;
    } else if (auto code = key_code(part); code && !have_key) {
      shortcut.key = std::move(*code);
      have_key = true;
    } else {
      // Either the name is unknown or it is a second key, as in "A+B".
      return std::nullopt;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Modifiers alone, as in "Ctrl+Shift", are no shortcut.
  if (!have_key) return std::nullopt;
  return shortcut;
}

// The order of the modifiers is fixed here, whatever order was typed: "shift+ctrl+k" comes back as
// "Control+Shift+KeyK".
std::string shortcut_text(const Shortcut& shortcut) {
  std::string text;
  for (auto [bit, name] : {std::pair{Shortcut::kControl, "Control"}, std::pair{Shortcut::kAlt, "Alt"},
                           std::pair{Shortcut::kShift, "Shift"}, std::pair{Shortcut::kSuper, "Super"}}) {
    if (shortcut.modifiers & bit) {
      text += name;
      text += '+';
    }
  }
  return text + shortcut.key;
}

}  // namespace tarvo::platform
