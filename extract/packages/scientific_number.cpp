// Scientific number formats as a sheet shows them. The digits come from the
// number's 17 significant decimal digits, rounded half away from zero at
// the format's last place, so 0.25 in "0E+00" shows "3E-01" as it does in
// the sheet.

#include "extract/packages/scientific_number.hpp"

#include "extract/packages/number_format_code.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace tarvo::extract {

namespace {

constexpr int kSignificantDigits = 17;

bool is_digit_place(char c) { return c == '0' || c == '#' || c == '?'; }
bool is_mantissa_place(char c) { return is_digit_place(c) || c == '.' || c == ','; }

// The section of the format that shows negative numbers when it has one
// (after its first ";" outside quoted texts, escapes and brackets), else
// nothing; and the first section.
struct Sections {
  std::string_view first;
  std::optional<std::string_view> negative;
};

Sections sections_of(std::string_view code) {
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"' || c == '[') {
      const std::size_t end = code.find(c == '"' ? '"' : ']', i + 1);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == ';') {
      const std::string_view rest = code.substr(i + 1);
      return {.first = code.substr(0, i), .negative = rest.substr(0, std::min(rest.find(';'), rest.size()))};
    }
  }
  return {.first = code, .negative = std::nullopt};
}

// Where a section's mantissa places begin and its exponent mark stands, and
// what its places ask for.
struct Layout {
  std::size_t mantissa_begin = 0;
  std::size_t exponent_mark = 0;
  std::size_t exponent_end = 0;
  std::string_view integer_places;
  std::string_view decimal_places;
  bool point = false;
  bool grouped = false;
  std::size_t exponent_digits = 0;
};

// The first run of mantissa places, when an exponent mark and its sign
// follow it right away.
std::optional<Layout> layout_of(std::string_view section) {
  for (std::size_t i = 0; i < section.size(); ++i) {
    const char c = section[i];
    if (c == '"' || c == '[') {
      const std::size_t end = section.find(c == '"' ? '"' : ']', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      i = end;
      continue;
    }
    if (c == '\\' || c == '_' || c == '*') {
      ++i;
      continue;
    }
    if (!is_digit_place(c) && c != '.') continue;
    Layout layout;
    layout.mantissa_begin = i;
    std::size_t end = i;
    while (end < section.size() && is_mantissa_place(section[end])) ++end;
    if (end + 1 >= section.size() || (section[end] != 'E' && section[end] != 'e') ||
        (section[end + 1] != '+' && section[end + 1] != '-')) {
      return std::nullopt;
    }
    const std::string_view mantissa = section.substr(i, end - i);
    const std::size_t point = mantissa.find('.');
    layout.point = point != std::string_view::npos;
    layout.integer_places = mantissa.substr(0, layout.point ? point : mantissa.size());
    if (layout.point) layout.decimal_places = mantissa.substr(point + 1);
    layout.grouped = layout.integer_places.find(',') != std::string_view::npos;
    layout.exponent_mark = end;
    std::size_t exponent = end + 2;
    while (exponent < section.size() && is_digit_place(section[exponent])) ++exponent;
    layout.exponent_end = exponent;
    layout.exponent_digits = exponent - end - 2;
    return layout;
  }
  return std::nullopt;
}

std::size_t count_places(std::string_view places) {
  std::size_t count = 0;
  for (const char c : places) count += is_digit_place(c) ? 1 : 0;
  return count;
}

std::size_t count_of(std::string_view places, char place) {
  std::size_t count = 0;
  for (const char c : places) count += c == place ? 1 : 0;
  return count;
}

std::int64_t floor_to_multiple(std::int64_t value, std::int64_t step) {
  const std::int64_t quotient = value / step;
  return (value % step != 0 && value < 0 ? quotient - 1 : quotient) * step;
}

// The first `count` digits, rounded half up; true when rounding carried
// into a new leading digit (then the digits are "1" and zeros).
bool round_digits(std::string& digits, std::size_t count) {
  if (digits.size() <= count) {
    digits.append(count - digits.size(), '0');
    return false;
  }
  const bool up = digits[count] >= '5';
  digits.resize(count);
  if (!up) return false;
  for (std::size_t i = count; i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
  digits.pop_back();
  return true;
}

struct Mantissa {
  std::string integer;
  std::string decimals;
  std::int64_t exponent = 0;
};

// The number's digits laid into `places` integer places (the exponent a
// multiple of their count) and `decimals` decimal places.
Mantissa mantissa_of(double magnitude, std::size_t places, std::size_t decimals) {
  Mantissa mantissa;
  if (magnitude == 0) {
    mantissa.decimals.assign(decimals, '0');
    return mantissa;
  }
  std::array<char, 40> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                     std::chars_format::scientific, kSignificantDigits - 1);
  const std::string_view scientific(buffer.data(), static_cast<std::size_t>(written.ptr - buffer.data()));
  const std::size_t mark = scientific.find('e');
  std::string significant;
  significant.reserve(kSignificantDigits);
  significant.push_back(scientific[0]);
  significant.append(scientific.substr(2, mark - 2));
  std::int64_t exponent = 0;
  std::from_chars(scientific.data() + mark + 1 + (scientific[mark + 1] == '+' ? 1 : 0),
                  scientific.data() + scientific.size(), exponent);
  const auto step = static_cast<std::int64_t>(places);
  while (true) {
    const std::int64_t shown = floor_to_multiple(exponent, step);
    const auto integer_digits = static_cast<std::size_t>(exponent - shown + 1);
    std::string digits = significant;
    if (round_digits(digits, integer_digits + decimals)) {
      // 9.99 shown with one decimal is 10.0: one more integer digit, or
      // the next exponent when the places have no room for it.
      if (integer_digits < places) {
        mantissa.integer.assign(integer_digits + 1, '0');
        mantissa.integer.front() = '1';
        mantissa.decimals.assign(decimals, '0');
        mantissa.exponent = shown;
        return mantissa;
      }
      significant.assign(1, '1');
      ++exponent;
      continue;
    }
    mantissa.integer = digits.substr(0, integer_digits);
    mantissa.decimals = digits.substr(integer_digits);
    mantissa.exponent = shown;
    return mantissa;
  }
}

std::string grouped_by_thousands(const std::string& digits) {
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

std::string mantissa_text(const Mantissa& mantissa, const Layout& layout) {
  // Leading places of "0" and "?" show a zero or a blank where the number
  // has no digit.
  std::string integer = mantissa.integer;
  const std::size_t zeros = count_of(layout.integer_places, '0');
  const std::size_t blanks = count_of(layout.integer_places, '?');
  if (integer.size() < zeros) integer.insert(0, zeros - integer.size(), '0');
  if (integer.size() < zeros + blanks) integer.insert(0, zeros + blanks - integer.size(), ' ');
  if (layout.grouped) integer = grouped_by_thousands(integer);

  // Trailing decimals of "#" drop a zero, of "?" show it as a blank.
  std::string decimals = mantissa.decimals;
  std::string kinds;
  for (const char c : layout.decimal_places) {
    if (is_digit_place(c)) kinds.push_back(c);
  }
  std::size_t places = kinds.size();
  while (places > 0 && decimals[places - 1] == '0' && kinds[places - 1] != '0') {
    if (kinds[places - 1] == '?') {
      decimals[places - 1] = ' ';
    } else {
      decimals.erase(places - 1, 1);
    }
    --places;
  }
  if (!layout.point || decimals.empty()) return integer;
  return integer + "." + decimals;
}

std::string exponent_text(std::int64_t exponent, char sign_place, std::size_t digits) {
  std::string text;
  if (exponent < 0) {
    text.push_back('-');
  } else if (sign_place == '+') {
    text.push_back('+');
  }
  text += fmt::format("{:0{}}", exponent < 0 ? -exponent : exponent, std::max<std::size_t>(digits, 1));
  return text;
}

}  // namespace

std::optional<std::string> scientific_text(std::string_view number, std::string_view code) {
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
  const Sections sections = sections_of(code);
  const bool negative = value < 0;
  const bool own_section = negative && sections.negative.has_value();
  const std::string_view section = own_section ? *sections.negative : sections.first;
  const std::optional<Layout> layout = layout_of(section);
  if (!layout) return std::nullopt;

  const std::size_t places = std::max<std::size_t>(count_places(layout->integer_places), 1);
  const Mantissa mantissa = mantissa_of(std::fabs(value), places, count_places(layout->decimal_places));
  std::string text = negative && !own_section ? "-" : "";
  for (std::size_t i = 0; i < section.size(); ++i) {
    const char c = section[i];
    if (i == layout->mantissa_begin) {
      text += mantissa_text(mantissa, *layout);
      text.push_back(section[layout->exponent_mark]);
      text += exponent_text(mantissa.exponent, section[layout->exponent_mark + 1], layout->exponent_digits);
      i = layout->exponent_end - 1;
    } else if (!take_format_literal(section, i, text)) {
      text.push_back(c);
    }
  }
  return text;
}

}  // namespace tarvo::extract
