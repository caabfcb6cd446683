// Date, time and scientific number formats of workbooks, and serial day
// counts as ISO dates in the 1900 and 1904 date systems, with the clock in
// 12-hour form where the format asks for AM/PM.

#include "extract/packages/cell_formats.hpp"

#include "common/text/ascii.hpp"
#include "common/try.hpp"
#include "extract/packages/number_format_code.hpp"
#include "extract/packages/package_xml.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <map>

namespace tarvo::extract {

namespace {

constexpr std::string_view kStylesPart = "xl/styles.xml";
constexpr std::string_view kWorkbookPart = "xl/workbook.xml";
// Cell styles past this many read as plain numbers.
constexpr std::size_t kMaxCellStyles = std::size_t{1} << 16;
// 9999-12-31 in the 1900 system.
constexpr double kLastSerial = 2958465.0;
constexpr double kSecondsPerDay = 86400.0;

// The built-in number formats that show dates or times (ids 27 to 36 and
// 50 to 58 are the East Asian date formats).
SerialKind builtin_kind(std::uint32_t id) {
  if (id == 14 || id == 15 || id == 16 || id == 17) return SerialKind::Date;
  if (id == 22) return SerialKind::DateTime;
  if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47)) return SerialKind::Time;
  if ((id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return SerialKind::Date;
  if (id == 11 || id == 48) return SerialKind::Scientific;
  return SerialKind::Number;
}

// Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar).
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  return {static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// 1899-12-31 and 1904-01-01 as days since 1970-01-01.
constexpr std::int64_t kDay0Of1900 = -25568;
constexpr std::int64_t kDay0Of1904 = -24107;

std::string date_text(std::int64_t serial_day, bool date1904) {
  if (date1904) {
    const CivilDate date = civil_from_days(kDay0Of1904 + serial_day);
    return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
  }
  // The 1900 system counts a 29 February 1900 that never was: serial 60.
  if (serial_day == 60) return "1900-02-29";
  const CivilDate date = civil_from_days(kDay0Of1900 + serial_day - (serial_day > 60 ? 1 : 0));
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

// The whole seconds of a day's fraction; a time that rounds up to midnight
// stays in its day, as the sheet shows it.
std::int64_t seconds_of_day(double fraction) {
  auto seconds = static_cast<std::int64_t>(std::llround(fraction * kSecondsPerDay));
  if (seconds >= static_cast<std::int64_t>(kSecondsPerDay)) seconds = static_cast<std::int64_t>(kSecondsPerDay) - 1;
  return seconds;
}

std::string time_text(double fraction) {
  const std::int64_t seconds = seconds_of_day(fraction);
  return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

bool starts_with_ascii_case(std::string_view text, std::size_t at, std::string_view prefix) {
  return text.size() - at >= prefix.size() && common::ascii_iequals(text.substr(at, prefix.size()), prefix);
}

// Where the format's first section names the half of the day: "AM/PM" (in
// any case), or "A/P", which the sheet shows in small letters.
std::optional<std::size_t> half_day_marker(std::string_view code) {
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const std::size_t end = code.find('"', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      i = end;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      const std::size_t end = code.find(']', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      i = end;
    } else if (c == ';') {
      return std::nullopt;
    } else if (starts_with_ascii_case(code, i, "am/pm") || starts_with_ascii_case(code, i, "a/p")) {
      return i;
    }
  }
  return std::nullopt;
}

// How many times the letter at `at` repeats from there, in either case.
std::size_t run_length(std::string_view code, std::size_t at) {
  std::size_t end = at;
  while (end < code.size() && common::ascii_lower(code[end]) == common::ascii_lower(code[at])) ++end;
  return end - at;
}

// The clock in 12-hour form as the format's first section lays it out, from
// its first hour field on: the hours, minutes and seconds it names, its
// separators and quoted texts, and the half of the day. Date fields before
// the hours are the caller's.
std::string twelve_hour_clock(double fraction, std::string_view code) {
  const std::int64_t seconds = seconds_of_day(fraction);
  const std::int64_t hour24 = seconds / 3600;
  const std::int64_t hour12 = hour24 % 12 == 0 ? 12 : hour24 % 12;
  const bool afternoon = hour24 >= 12;
  std::size_t i = 0;
  while (i < code.size() && code[i] != 'h' && code[i] != 'H') ++i;
  std::string text;
  for (; i < code.size(); ++i) {
    const char c = code[i];
    const char lower = common::ascii_lower(c);
    if (c == ';') break;
    if (take_format_literal(code, i, text)) {
      continue;
    } else if (starts_with_ascii_case(code, i, "am/pm")) {
      text += afternoon ? "PM" : "AM";
      i += 4;
    } else if (starts_with_ascii_case(code, i, "a/p")) {
      text += afternoon ? "p" : "a";
      i += 2;
    } else if (lower == 'h' || lower == 'm' || lower == 's') {
      const std::size_t run = run_length(code, i);
      const std::int64_t value = lower == 'h' ? hour12 : lower == 'm' ? seconds / 60 % 60 : seconds % 60;
      text += run > 1 ? fmt::format("{:02}", value) : fmt::format("{}", value);
      i += run - 1;
    } else if (lower != 'y' && lower != 'd') {
      text.push_back(c);
    }
  }
  return text;
}

// The time of day as the format shows it: in 12-hour form where it names
// the half of the day, else as "10:30:00".
std::string clock_text(double fraction, std::string_view code) {
  if (half_day_marker(code)) return twelve_hour_clock(fraction, code);
  return time_text(fraction);
}

std::optional<std::uint32_t> decimal_attribute(const pugi::xml_node& element, std::string_view name) {
  const pugi::xml_attribute attribute = first_attribute(element, name);
  if (!attribute) return std::nullopt;
  return parse_decimal_u32(attribute.value());
}

std::vector<NumberFormat> read_style_formats(const XmlPart& styles) {
  std::map<std::uint32_t, std::string> custom;
  std::vector<NumberFormat> formats;
  for_each_descendant(styles.document(), [&](const pugi::xml_node& element) {
    if (is_element(element, "numFmt")) {
      const auto id = decimal_attribute(element, "numFmtId");
      const pugi::xml_attribute code = first_attribute(element, "formatCode");
      if (id && code) custom.insert_or_assign(*id, code.value());
      return;
    }
    // Only the cell formats count; the "xf" of cellStyleXfs are the named
    // styles they derive from.
    if (!is_element(element, "xf") || !is_element(element.parent(), "cellXfs")) return;
    if (formats.size() >= kMaxCellStyles) return;
    const std::uint32_t id = decimal_attribute(element, "numFmtId").value_or(0);
    const auto custom_code = custom.find(id);
    const std::string_view code =
        custom_code == custom.end() ? builtin_format_code(id) : std::string_view(custom_code->second);
    const SerialKind kind = serial_kind(id, code);
    // Only the formats whose code changes what they show keep it.
    const bool coded = kind == SerialKind::Scientific || half_day_marker(code).has_value();
    formats.push_back({.kind = kind, .code = coded ? std::string(code) : std::string()});
  });
  return formats;
}

// Whether the "m" at `at` is followed, past separators, by seconds ("mm:ss").
bool minutes_before_seconds(std::string_view code, std::size_t at) {
  for (std::size_t i = at + 1; i < code.size(); ++i) {
    const char c = code[i];
    if (c == 's' || c == 'S') return true;
    if (c == 'm' || c == 'M' || c == ':' || c == '.' || c == ' ') continue;
    return false;
  }
  return false;
}

bool reads_as_true(std::string_view value) { return value == "1" || value == "true"; }

}  // namespace

const NumberFormat& CellFormats::format_of(const pugi::xml_node& cell) const {
  static const NumberFormat kGeneral;
  const pugi::xml_attribute style = first_attribute(cell, "s");
  if (!style) return kGeneral;
  const std::optional<std::uint32_t> index = parse_decimal_u32(style.value());
  if (!index || *index >= style_formats.size()) return kGeneral;
  return style_formats[*index];
}

std::string_view builtin_format_code(std::uint32_t format_id) {
  switch (format_id) {
    case 11:
      return "0.00E+00";
    case 18:
      return "h:mm AM/PM";
    case 19:
      return "h:mm:ss AM/PM";
    case 48:
      return "##0.0E+0";
    default:
      return {};
  }
}

SerialKind serial_kind(std::uint32_t format_id, std::string_view code) {
  if (code.empty()) return builtin_kind(format_id);
  bool date = false;
  bool time = false;
  bool scientific = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const std::size_t end = code.find('"', i + 1);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      const std::size_t end = code.find(']', i + 1);
      if (end == std::string_view::npos) break;
      // Elapsed hours, minutes or seconds ("[h]") are a time; colours,
      // conditions and locales are not.
      const std::string_view inside = code.substr(i + 1, end - i - 1);
      if (!inside.empty() && inside.find_first_not_of("hHmMsS") == std::string_view::npos) time = true;
      i = end;
    } else if (c == ';') {
      // The first section is the one positive numbers show.
      break;
    } else if (c == 'y' || c == 'Y' || c == 'd' || c == 'D') {
      date = true;
    } else if (c == 'h' || c == 'H' || c == 's' || c == 'S') {
      time = true;
    } else if ((c == 'E' || c == 'e') && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
      scientific = true;
    } else if (c == 'm' || c == 'M') {
      // Minutes after hours or before seconds, months otherwise.
      if (time || minutes_before_seconds(code, i)) {
        time = true;
      } else {
        date = true;
      }
    }
  }
  if (date && time) return SerialKind::DateTime;
  if (date) return SerialKind::Date;
  if (time) return SerialKind::Time;
  if (scientific) return SerialKind::Scientific;
  return SerialKind::Number;
}

std::optional<std::string> serial_text(std::string_view serial, const NumberFormat& format, bool date1904) {
  const SerialKind kind = format.kind;
  if (kind != SerialKind::Date && kind != SerialKind::DateTime && kind != SerialKind::Time) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(serial.data(), serial.data() + serial.size(), value);
  if (error != std::errc() || end != serial.data() + serial.size() || !std::isfinite(value)) return std::nullopt;
  if (value < 0 || value > kLastSerial) return std::nullopt;
  const double day = std::floor(value);
  const double fraction = value - day;
  const auto serial_day = static_cast<std::int64_t>(day);
  switch (kind) {
    case SerialKind::Date:
      return date_text(serial_day, date1904);
    case SerialKind::Time:
      if (serial_day == 0) return clock_text(fraction, format.code);
      return date_text(serial_day, date1904) + " " + clock_text(fraction, format.code);
    case SerialKind::DateTime:
      return date_text(serial_day, date1904) + " " + clock_text(fraction, format.code);
    case SerialKind::Number:
    case SerialKind::Scientific:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> shortest_number_text(std::string_view number) {
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
  std::array<char, 32> shortest{};
  const auto written = std::to_chars(shortest.data(), shortest.data() + shortest.size(), value);
  // Never longer than what is stored: digits past a double's precision stay
  // as written rather than turn into others.
  if (written.ec != std::errc() || static_cast<std::size_t>(written.ptr - shortest.data()) >= number.size()) {
    return std::nullopt;
  }
  return std::string(shortest.data(), written.ptr);
}

tl::expected<CellFormats, ExtractionError> read_cell_formats(const common::ZipArchive& archive) {
  CellFormats formats;
  if (const std::optional<std::string> text = TRY(read_package_part(archive, kStylesPart))) {
    if (const auto styles = parse_xml_part(*text)) formats.style_formats = read_style_formats(*styles);
  }
  if (const std::optional<std::string> text = TRY(read_package_part(archive, kWorkbookPart))) {
    if (const auto workbook = parse_xml_part(*text)) {
      const pugi::xml_node properties = first_descendant(workbook->document(), "workbookPr");
      const pugi::xml_attribute system = first_attribute(properties, "date1904");
      formats.date1904 = system && reads_as_true(system.value());
    }
  }
  return formats;
}

}  // namespace tarvo::extract
