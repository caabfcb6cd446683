/*
 * Drops every leading '#', then requires exactly six hex digits and returns them with their case
 * kept: "##1a2B3c" gives "1a2B3c", while "#fff" fails with "fff" at the end of the error.
 */
#include "assistant/presentation/rgb_color.hpp"

#include <algorithm>

namespace tarvo::assistant {

tl::expected<std::string, std::string> parse_rgb_hex(std::string_view text) {
  const auto start = text.find_first_not_of('#');
  const std::string_view digits = start == std::string_view::npos ? std::string_view() : text.substr(start);
  const bool hex = std::all_of(digits.begin(), digits.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  if (digits.size() != 6 || !hex) return tl::unexpected(std::string(kRgbColorError) + std::string(digits));
  return std::string(digits);
}

}  // namespace tarvo::assistant
