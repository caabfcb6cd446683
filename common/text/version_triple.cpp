/*
 * Turns dotted text into three numbers and orders texts by them. The comparison parses both sides
 * first, so texts that differ only after the third piece are equal.
 */
#include "common/text/version_triple.hpp"

#include <array>
#include <charconv>
#include <cstddef>

namespace tarvo::common {
namespace {

std::uint32_t leading_number(std::string_view piece) {
  std::size_t digits = 0;
  while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') ++digits;
  std::uint32_t number = 0;
  // An empty digit run and a number above 4294967295 both set an error here, and both become 0.
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + digits, number);
  return error == std::errc{} ? number : 0;
}

}  // namespace

VersionTriple parse_version_triple(std::string_view text) {
  std::array<std::uint32_t, 3> parts{};
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const std::size_t dot = text.find('.');
    parts[index] = leading_number(text.substr(0, dot));
    // Without another dot the piece was the rest of the text, and the remaining parts keep their
    // initial 0.
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return VersionTriple{parts[0], parts[1], parts[2]};
}

std::strong_ordering compare_versions(std::string_view left, std::string_view right) {
  return parse_version_triple(left) <=> parse_version_triple(right);
}

}  // namespace tarvo::common
