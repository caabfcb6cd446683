/*
 * Reads a chord text into normalized key names and tells whether a plus in it lacks a key. Both
 * public functions first strip the pluses at the end that stand for the plus key, then walk the
 * remaining text piece by piece. They differ on an empty piece: splitting drops it silently, while
 * the check reports it, so a caller that must refuse "ctrl+" has to ask the check as well.
 */
#include "cua/protocol/key_chord.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"

#include <array>
#include <utility>

namespace tarvo::cua {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 31> kAliases = {{
    {"cmd", "meta"},        {"meta", "meta"},         {"super", "meta"},      {"command", "meta"},
    {"cmd_l", "meta"},      {"cmd_r", "meta"},        {"meta_l", "meta"},     {"meta_r", "meta"},
    {"super_l", "meta"},    {"super_r", "meta"},      {"command_l", "meta"},  {"command_r", "meta"},
    {"ctrl", "control"},    {"control", "control"},   {"control_l", "control"}, {"control_r", "control"},
    {"alt", "alt"},         {"option", "alt"},        {"alt_l", "alt"},       {"alt_r", "alt"},
    {"shift", "shift"},     {"shift_l", "shift"},     {"shift_r", "shift"},   {"enter", "return"},
    {"plus", "+"},          {"asterisk", "*"},        {"arrowup", "up"},      {"arrowdown", "down"},
    {"arrowleft", "left"},  {"arrowright", "right"},  {"return", "return"},
}};

}  // namespace

std::string next_key_token(std::string_view piece) {
  const std::string lowered = common::ascii_lower(common::trim_white_space_view(piece));
  // The whole piece must match; a name the table lacks, such as "t" or a misspelling, passes
  // through lowered and is not rejected.
  for (const auto& [alias, name] : kAliases) {
    if (lowered == alias) return std::string(name);
  }
  return lowered;
}

namespace {

// The chord without the trailing "++" pairs (after white space is trimmed
// again) that each name one plus key at its end, and how many there were;
// counted in a loop, so that a text of many pluses costs no stack.
std::string_view without_trailing_pluses(std::string_view chord, std::size_t& pluses) {
  std::string_view trimmed = common::trim_white_space_view(chord);
  pluses = 0;
  for (;;) {
    if (trimmed == "+") {
      ++pluses;
      return {};
    }
    // "ctrl++" leaves "ctrl" and one plus; "ctrl+++" leaves "ctrl+" and one plus, and the plus
    // left over then has an empty piece after it.
    if (trimmed.size() < 2 || !trimmed.ends_with("++")) return trimmed;
    ++pluses;
    trimmed = common::trim_white_space_view(trimmed.substr(0, trimmed.size() - 2));
  }
}

// Calls `each` with every piece between the pluses, untrimmed.
template <typename Each>
void for_each_piece(std::string_view keys, Each each) {
  std::size_t start = 0;
  // The bound includes the size itself so that "ctrl+" yields an empty last piece; an empty text
  // yields one empty piece.
  while (start <= keys.size()) {
    const std::size_t plus = keys.find('+', start);
    const std::size_t end = plus == std::string_view::npos ? keys.size() : plus;
    each(keys.substr(start, end - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
}

}  // namespace

std::vector<std::string> split_key_chord(std::string_view chord) {
  std::size_t trailing_pluses = 0;
  const std::string_view keys_text = without_trailing_pluses(chord, trailing_pluses);
  std::vector<std::string> keys;
  for_each_piece(keys_text, [&](std::string_view piece) {
    std::string token = next_key_token(piece);
    if (!token.empty()) keys.push_back(std::move(token));
  });
  keys.insert(keys.end(), trailing_pluses, "+");
  return keys;
}

bool key_chord_has_empty_key(std::string_view chord) {
  std::size_t trailing_pluses = 0;
  const std::string_view keys_text = without_trailing_pluses(chord, trailing_pluses);
  // Stripping uses up a chord such as "+"; without this return the one empty piece of the empty
  // text would count as a missing key.
  if (keys_text.empty()) return false;
  bool empty = false;
  for_each_piece(keys_text, [&](std::string_view piece) { empty = empty || common::trim_white_space_view(piece).empty(); });
  return empty;
}

}  // namespace tarvo::cua
