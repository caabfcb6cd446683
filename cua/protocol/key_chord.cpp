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
  for (const auto& [alias, name] : kAliases) {
    if (lowered == alias) return std::string(name);
  }
  return lowered;
}

std::vector<std::string> split_key_chord(std::string_view chord) {
  // Each trailing "++" (after white space is trimmed again) names one plus
  // key at the end; they are counted in a loop, so that a text of many
  // pluses costs no stack.
  std::string_view trimmed = common::trim_white_space_view(chord);
  std::size_t trailing_pluses = 0;
  for (;;) {
    if (trimmed == "+") {
      ++trailing_pluses;
      trimmed = {};
      break;
    }
    if (trimmed.size() < 2 || !trimmed.ends_with("++")) break;
    ++trailing_pluses;
    trimmed = common::trim_white_space_view(trimmed.substr(0, trimmed.size() - 2));
  }
  std::vector<std::string> keys;
  std::size_t start = 0;
  while (start <= trimmed.size()) {
    const std::size_t plus = trimmed.find('+', start);
    const std::size_t end = plus == std::string_view::npos ? trimmed.size() : plus;
    std::string token = next_key_token(trimmed.substr(start, end - start));
    if (!token.empty()) keys.push_back(std::move(token));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  keys.insert(keys.end(), trailing_pluses, "+");
  return keys;
}

}  // namespace tarvo::cua
