#pragma once

// How a workbook shows the numbers it stores: a cell whose style names a
// date or time format holds a day count of the workbook's date system, which
// a reader of the sheet sees as a date, not as the serial number.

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

enum class SerialKind { Number, Date, DateTime, Time };

// The cell styles of one workbook and its date system.
struct CellFormats {
  // By cell style index ("s" of a cell): what its number format shows.
  std::vector<SerialKind> style_kinds;
  // Day 0 is 1904-01-01 rather than 1899-12-31.
  bool date1904 = false;

  SerialKind kind_of(const pugi::xml_node& cell) const;
};

// From "xl/styles.xml" and "xl/workbook.xml"; a part that is absent or does
// not parse leaves plain numbers and the 1900 system. Fails only on a read
// error of either part.
tl::expected<CellFormats, ExtractionError> read_cell_formats(const common::ZipArchive& archive);

// Whether a number format shows a date, a time, both or neither: the
// built-in formats by id, a custom one by the date and time letters outside
// its quoted texts, escapes and bracketed colours or locales.
SerialKind serial_kind(std::uint32_t format_id, std::string_view format_code);

// The serial as "2023-03-15", "2023-03-15 10:30:00" or "10:30:00"; nothing
// when it is no number or lies outside the years 1900 to 9999.
std::optional<std::string> serial_text(std::string_view serial, SerialKind kind, bool date1904);

// A stored number as the sheet shows it in a general format: the shortest
// text that reads back as the same double ("0.103", not the
// "0.10299999999999999" a workbook may store); nothing when it is no number
// or when that text is no shorter than the stored one.
std::optional<std::string> shortest_number_text(std::string_view number);

}  // namespace tarvo::extract
