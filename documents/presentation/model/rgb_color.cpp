/*
 * Reads deck colours and picks a text colour that stands out on a background. The luminance helper
 * parses each colour with parse_rgb_hex, contrast_ratio compares two luminances, and
 * text_color_against compares ratios. The parser alone reports a bad value; the later steps take
 * it as black.
 */
#include "documents/presentation/model/rgb_color.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace tarvo::documents {

tl::expected<std::string, std::string> parse_rgb_hex(std::string_view text) {
  const auto start = text.find_first_not_of('#');
  const std::string_view digits = start == std::string_view::npos ? std::string_view() : text.substr(start);
  // all_of holds for an empty range, so it is the length test that refuses a value made of "#"
  // signs alone.
  const bool hex = std::all_of(digits.begin(), digits.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  if (digits.size() != 6 || !hex) return tl::unexpected(std::string(kRgbColorError) + std::string(digits));
  return std::string(digits);
}

namespace {

double relative_luminance(std::string_view color) {
  // The fallback keeps std::stoul from seeing text it would throw on.
  const unsigned long value = std::stoul(parse_rgb_hex(color).value_or("000000"), nullptr, 16);
  const auto linear = [](unsigned long channel) {
    // The mask lets callers pass a plain shift: for F5F3EF, value >> 8 is F5F3 and the green
    // channel is F3.
    const double c = static_cast<double>(channel & 0xFF) / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(value >> 16) + 0.7152 * linear(value >> 8) + 0.0722 * linear(value);
}

}  // namespace

double contrast_ratio(std::string_view first, std::string_view second) {
  const double a = relative_luminance(first);
  const double b = relative_luminance(second);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

std::string_view text_color_against(std::string_view background) {
  const auto better = [&](std::string_view light, std::string_view dark) {
    // A tie goes to the light colour.
    return contrast_ratio(light, background) >= contrast_ratio(dark, background) ? light : dark;
  };
  const std::string_view themed = better(kLightText, kDarkText);
  if (contrast_ratio(themed, background) >= kReadableContrast) return themed;
  // On a mid tone neither theme colour is readable; pure black or white
  // always reaches the ratio on one side.
  return better(kWhiteText, kBlackText);
}

}  // namespace tarvo::documents
