#pragma once

// How a workbook shows the numbers it stores: a cell whose style names a
// date or time format holds a day count of the workbook's date system, which
// a reader of the sheet sees as a date, not as the serial number; a time
// format with AM/PM shows the clock in 12-hour form, and a scientific format
// shows the number as its mantissa and exponent ("1.00E-012").

#include "common/files/zip.hpp"
#include "extract/extraction_error.hpp"

#include <pugixml.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::extract {

enum class SerialKind { Number, Date, DateTime, Time, Scientific };

// A cell style's number format: what it shows, and its code where the way
// it shows that depends on it (AM/PM, the digits of a mantissa).
struct NumberFormat {
  SerialKind kind = SerialKind::Number;
  std::string code;
};

// The cell styles of one workbook and its date system.
struct CellFormats {
  // By cell style index ("s" of a cell).
  std::vector<NumberFormat> style_formats;
  // Day 0 is 1904-01-01 rather than 1899-12-31.
  bool date1904 = false;

  const NumberFormat& format_of(const pugi::xml_node& cell) const;
};

// From "xl/styles.xml" and "xl/workbook.xml"; a part that is absent or does
// not parse leaves plain numbers and the 1900 system. Fails only on a read
// error of either part.
tl::expected<CellFormats, ExtractionError> read_cell_formats(const common::ZipArchive& archive);

// Whether a number format shows a date, a time, both, a scientific number
// or a plain one: the built-in formats by id, a custom one by the date and
// time letters or the exponent outside its quoted texts, escapes and
// bracketed colours or locales.
SerialKind serial_kind(std::uint32_t format_id, std::string_view format_code);

// The code of a built-in format whose code matters to how it shows (the
// AM/PM times, the scientific formats); empty for the others.
std::string_view builtin_format_code(std::uint32_t format_id);

// The serial as "2023-03-15", "2023-03-15 10:30:00" or "10:30:00", or with
// an AM/PM code as the clock reads in it ("6:00 PM", "2023-03-15 6:00:00
// PM"); nothing when it is no number, lies outside the years 1900 to 9999 or
// the format shows no date or time.
std::optional<std::string> serial_text(std::string_view serial, const NumberFormat& format, bool date1904);

// A stored number as the sheet shows it in a general format: the shortest
// text that reads back as the same double ("0.103", not the
// "0.10299999999999999" a workbook may store); nothing when it is no number
// or when that text is no shorter than the stored one.
std::optional<std::string> shortest_number_text(std::string_view number);

}  // namespace tarvo::extract
