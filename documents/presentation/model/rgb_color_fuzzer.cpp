// Feeds arbitrary bytes to the reader of a deck's colour values, as the
// model writes them in a presentation. What it accepts is the value without
// its leading "#" and exactly six hex digits; what it refuses is named in
// the error, which is UTF-8 when the value is; the contrast of two values
// lies between 1 and 21, is the same either way round and in either letter
// case, and counts a refused value as black; the text colour chosen for any
// background reads on it; and the time grows with the value, not faster.

#include "common/fuzzing/processor_time.hpp"
#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "documents/presentation/model/rgb_color.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

using tarvo::fuzzing::processor_seconds_of;

namespace {

[[noreturn]] void fail(const char* what, std::string_view value, std::string_view detail) {
  std::fprintf(stderr, "%s\nvalue: %.*s\n%.*s\n", what, static_cast<int>(std::min<std::size_t>(value.size(), 300)),
               value.data(), static_cast<int>(std::min<std::size_t>(detail.size(), 300)), detail.data());
  std::abort();
}

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return upper;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void check_value(std::string_view value) {
  namespace documents = tarvo::documents;
  const auto parsed = documents::parse_rgb_hex(value);
  if (documents::parse_rgb_hex(value) != parsed) fail("not deterministic", value, "");
  const std::string_view digits = value.substr(std::min(value.find_first_not_of('#'), value.size()));
  const bool colour = digits.size() == 6 && std::all_of(digits.begin(), digits.end(), is_hex_digit);
  if (parsed.has_value() != colour) fail(colour ? "a colour refused" : "no colour accepted", value, "");
  if (parsed) {
    if (*parsed != digits) fail("the colour is not the value's digits", value, *parsed);
  } else {
    if (parsed.error() != std::string(documents::kRgbColorError) + std::string(digits)) {
      fail("the error does not name the value", value, parsed.error());
    }
    if (tarvo::common::is_valid_utf8(value) && !tarvo::common::is_valid_utf8(parsed.error())) {
      fail("an error not UTF-8", value, parsed.error());
    }
  }
  if (documents::parse_rgb_color(value) != parsed) fail("parse_rgb_color reads otherwise", value, "");

  // Letter case changes nothing but the digits kept.
  const auto lowered = documents::parse_rgb_hex(tarvo::common::ascii_lower(value));
  const auto raised = documents::parse_rgb_hex(ascii_upper(value));
  if (lowered.has_value() != colour || raised.has_value() != colour) fail("letter case decides", value, "");
}

void check_pair(std::string_view first, std::string_view second) {
  namespace documents = tarvo::documents;
  const double ratio = documents::contrast_ratio(first, second);
  if (!(ratio >= 1.0 && ratio <= 21.0 + 1e-9)) fail("a contrast outside 1 to 21", first, std::to_string(ratio));
  if (std::abs(documents::contrast_ratio(second, first) - ratio) > 1e-12) fail("contrast not symmetric", first, second);
  const auto as_colour = [](std::string_view value) {
    return std::string(documents::parse_rgb_hex(value).value_or(std::string(documents::kBlackText)));
  };
  if (std::abs(documents::contrast_ratio(as_colour(first), as_colour(second)) - ratio) > 1e-12) {
    fail("a refused value is not black", first, second);
  }
  const std::string upper = ascii_upper(first);
  if (std::abs(documents::contrast_ratio(upper, second) - ratio) > 1e-12) {
    fail("letter case changes contrast", first, "");
  }

  const std::string_view text = documents::text_color_against(first);
  if (text != documents::kLightText && text != documents::kDarkText && text != documents::kWhiteText &&
      text != documents::kBlackText) {
    fail("a text colour of no theme", first, text);
  }
  if (documents::contrast_ratio(text, first) < documents::kReadableContrast) {
    fail("the text colour does not read", first, text);
  }
}

void check_linear(std::string_view value) {
  std::string little;
  while (little.size() < (std::size_t{1} << 14)) little += value;
  const std::string large = little + little + little + little + little + little + little + little;
  const double t_little = processor_seconds_of([&] { (void)tarvo::documents::parse_rgb_hex(little); }, 3);
  const double t_large = processor_seconds_of([&] { (void)tarvo::documents::parse_rgb_hex(large); });
  if (t_large > 32 * t_little + 0.05) {
    fail("time grows faster than the value", value, std::to_string(t_little) + " s, then " + std::to_string(t_large));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_value(input);
  // A first line and the rest as two colours side by side.
  const std::size_t line = std::min(input.find('\n'), input.size());
  const std::string_view first = input.substr(0, line);
  const std::string_view second = input.substr(std::min(line + 1, input.size()));
  check_value(first);
  check_value(second);
  check_pair(first, second);
  if (size > 0 && std::hash<std::string_view>()(input) % 16 == 0) check_linear(input);
  return 0;
}
