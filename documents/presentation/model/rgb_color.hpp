#pragma once

// The six-digit colour values of a deck ("F5F3EF"). Any number of leading
// "#" is dropped; nothing else is trimmed or corrected, and the letter case
// is kept as written.

#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::documents {

inline constexpr std::string_view kRgbColorError = "expected six-digit RGB color, got ";

// The six digits, or kRgbColorError followed by the value without its
// leading "#" characters.
tl::expected<std::string, std::string> parse_rgb_hex(std::string_view text);
inline tl::expected<std::string, std::string> parse_rgb_color(std::string_view text) { return parse_rgb_hex(text); }

// The theme's two text colours.
inline constexpr std::string_view kLightText = "F5F3EF";
inline constexpr std::string_view kDarkText = "30343B";

// The contrast ratio of two colours as WCAG 2 defines it (1 to 21); a value
// that is no colour counts as black.
double contrast_ratio(std::string_view first, std::string_view second);

// Pure white and black, for backgrounds where neither theme colour reads.
inline constexpr std::string_view kWhiteText = "FFFFFF";
inline constexpr std::string_view kBlackText = "000000";
// The least contrast of body text against its background (WCAG AA).
inline constexpr double kReadableContrast = 4.5;

// Whichever of the theme's text colours stands out more on `background`, or
// black or white where neither reaches kReadableContrast.
std::string_view text_color_against(std::string_view background);

}  // namespace tarvo::documents
