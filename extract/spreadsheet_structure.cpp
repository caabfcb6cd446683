// XLSX and ODS workbooks as sheet units whose bodies list the non-empty cells
// one line each, "{reference}: {value}", in document order.

#include "extract/spreadsheet_structure.hpp"

#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "extract/cell_formats.hpp"
#include "extract/package_order.hpp"
#include "extract/package_xml.hpp"
#include "extract/word_structure.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::extract {

namespace {

constexpr std::string_view kSheetKind = "sheet";
constexpr std::string_view kUntitledSheet = "Sheet {}";
constexpr std::string_view kSharedStringsPart = "xl/sharedStrings.xml";
constexpr std::string_view kOdsContentPart = "content.xml";
constexpr std::string_view kNoOdsContent = "ODS has no content.xml";
// Cells naming a shared string past this many drop out.
constexpr std::size_t kMaxSharedStrings = std::size_t{1} << 20;

// The sheets so far, numbered consecutively as they are added.
class SheetUnits {
 public:
  // Nothing for `name` titles the sheet by its number; an empty name stays
  // an empty title. False once the budget is spent: the sheet is left out.
  bool add(const std::optional<std::string>& name, const std::vector<std::string>& lines) {
    std::size_t bytes = 0;
    for (const std::string& line : lines) bytes += line.size() + 1;
    if (!budget_.admit(bytes)) return false;
    StructuredUnit unit;
    unit.number = static_cast<std::uint32_t>(units_.size() + 1);
    unit.label = unit_label(kSheetKind, unit.number);
    unit.title = name ? *name : fmt::format(kUntitledSheet, unit.number);
    for (const std::string& line : lines) {
      if (!unit.body.empty()) unit.body += '\n';
      unit.body += line;
    }
    units_.push_back(std::move(unit));
    return true;
  }

  bool full() const { return budget_.full(); }
  // What the next sheet's lines may hold.
  std::uint64_t bytes_left() const { return budget_.bytes_left(); }

  tl::expected<StructuredDocument, ExtractionError> build() && {
    std::vector<SectionCandidate> candidates = unit_sections(units_, section_source::kSheet);
    return build_structured_document(kSheetKind, std::move(units_), std::move(candidates));
  }

 private:
  std::vector<StructuredUnit> units_;
  UnitBudget budget_;
};

// Adds a cell's line while the sheet's lines stay within `room` bytes.
bool add_line(std::vector<std::string>& lines, std::uint64_t& room, std::string line) {
  if (line.size() + 1 > room) {
    room = 0;
    return false;
  }
  room -= line.size() + 1;
  lines.push_back(std::move(line));
  return true;
}

std::string cell_line(std::string_view reference, std::string_view value) {
  return fmt::format("{}{}{}", reference, kCellSeparator, value);
}

// A shared strings part that does not parse leaves the table empty, so its
// cells drop out while the sheets are still read.
tl::expected<std::vector<std::string>, ExtractionError> read_shared_strings(const common::ZipArchive& archive) {
  std::vector<std::string> strings;
  const std::optional<std::string> text = TRY(read_package_part(archive, kSharedStringsPart));
  if (!text) return strings;
  const auto part = parse_xml_part(*text);
  if (!part) return strings;
  for_each_descendant(part->document(), [&](const pugi::xml_node& element) {
    if (is_element(element, "si") && strings.size() < kMaxSharedStrings) {
      strings.push_back(office_run_text(element, "t"));
    }
  });
  return strings;
}

constexpr std::string_view kTrue = "TRUE";
constexpr std::string_view kFalse = "FALSE";

// What the workbook shows for a value it stores: a boolean as TRUE or FALSE,
// a number in a date or time format as the ISO date or time, any other
// number in its shortest form.
std::string shown_value(std::string raw, std::string_view type_name, const pugi::xml_node& cell,
                        const CellFormats& formats) {
  if (type_name == "b") {
    if (raw == "1") return std::string(kTrue);
    if (raw == "0") return std::string(kFalse);
    return raw;
  }
  if (!type_name.empty() && type_name != "n") return raw;
  if (auto date = serial_text(raw, formats.kind_of(cell), formats.date1904)) return std::move(*date);
  if (auto number = shortest_number_text(raw)) return std::move(*number);
  return raw;
}

// Nothing for a cell that drops out: an empty value, or a shared-string
// index that is malformed or outside the table.
std::optional<std::string> xlsx_cell_value(const pugi::xml_node& cell, const std::vector<std::string>& shared,
                                           const CellFormats& formats) {
  const pugi::xml_attribute type = first_attribute(cell, "t");
  const std::string_view type_name = type ? type.value() : "";
  std::string raw = office_run_text(cell, type_name == "inlineStr" ? "t" : "v");
  if (type_name == "s") {
    const std::optional<std::uint64_t> index = parse_decimal_u64(raw);
    if (!index || *index >= shared.size()) return std::nullopt;
    raw = shared[*index];
  }
  if (raw.empty()) return std::nullopt;
  return shown_value(std::move(raw), type_name, cell, formats);
}

// The lines stop where they would pass `room` bytes.
std::vector<std::string> xlsx_cell_lines(const XmlPart& sheet, const std::vector<std::string>& shared,
                                         const CellFormats& formats, std::uint64_t room) {
  std::vector<std::string> lines;
  for_each_descendant(sheet.document(), [&](const pugi::xml_node& element) {
    if (room == 0 || !is_element(element, "c")) return;
    const std::optional<std::string> value = xlsx_cell_value(element, shared, formats);
    if (!value) return;
    const pugi::xml_attribute reference = first_attribute(element, "r");
    add_line(lines, room, cell_line(reference ? reference.value() : "", *value));
  });
  return lines;
}

std::uint64_t saturating_add(std::uint64_t left, std::uint64_t right) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return right > kMax - left ? kMax : left + right;
}

// A missing, malformed, overflowing or zero count is 1.
std::uint64_t repeat_count(const pugi::xml_node& element, std::string_view attribute_name) {
  const pugi::xml_attribute attribute = first_attribute(element, attribute_name);
  if (!attribute) return 1;
  const std::optional<std::uint64_t> count = parse_decimal_u64(attribute.value());
  return count && *count > 0 ? *count : 1;
}

// A repeated row or cell is told as one range, never expanded.
std::string ods_reference(std::uint64_t row, std::uint64_t rows, std::uint64_t column, std::uint64_t columns) {
  const std::uint64_t last_row = saturating_add(row, rows - 1);
  const std::uint64_t last_column = saturating_add(column, columns - 1);
  if (rows == 1 && columns == 1) return fmt::format("R{}C{}", row, column);
  if (rows == 1) return fmt::format("R{} C{}-C{}", row, column, last_column);
  if (columns == 1) return fmt::format("R{}-R{} C{}", row, last_row, column);
  return fmt::format("R{}-R{} C{}-C{}", row, last_row, column, last_column);
}

// The cell's paragraphs and its comment's, one a line as the text reader
// parts them, the comment's author and date left out.
std::string ods_cell_text(const pugi::xml_node& cell) {
  std::string text;
  for (const OdtParagraph& paragraph : read_odt_paragraphs(cell)) {
    if (common::trim_white_space_view(paragraph.text).empty()) continue;
    if (!text.empty()) text.push_back('\n');
    text += paragraph.text;
  }
  return text;
}

// Every row below the table, those of a table nested in one of its cells
// included; covered cells have another name and take no column.
std::vector<std::string> ods_cell_lines(const pugi::xml_node& table, std::uint64_t room) {
  std::vector<std::string> lines;
  std::uint64_t row = 1;
  for_each_descendant(table, [&](const pugi::xml_node& element) {
    if (room == 0 || !is_element(element, "table-row")) return;
    const std::uint64_t rows = repeat_count(element, "number-rows-repeated");
    std::uint64_t column = 1;
    for (const pugi::xml_node& cell : element.children()) {
      if (!is_element(cell, "table-cell")) continue;
      const std::uint64_t columns = repeat_count(cell, "number-columns-repeated");
      const std::string text = ods_cell_text(cell);
      if (!common::trim_white_space_view(text).empty() &&
          !add_line(lines, room, cell_line(ods_reference(row, rows, column, columns), text))) {
        return;
      }
      column = saturating_add(column, columns);
    }
    row = saturating_add(row, rows);
  });
  return lines;
}

}  // namespace

tl::expected<StructuredDocument, ExtractionError> extract_xlsx_units(const std::filesystem::path& path) {
  const common::ZipArchive archive = TRY(open_package(path));
  const std::vector<std::string> shared = TRY(read_shared_strings(archive));
  const CellFormats formats = TRY(read_cell_formats(archive));
  const std::vector<OrderedPart> sheets = TRY(package_part_order(archive, kWorkbookListing));
  SheetUnits units;
  // A sheet the workbook lists again is read once; nothing for one the
  // archive lacks, which is skipped and takes no number.
  std::map<std::string, std::optional<std::vector<std::string>>> read;
  for (const OrderedPart& sheet : sheets) {
    if (units.full()) break;
    auto known = read.find(sheet.path);
    if (known == read.end()) {
      std::optional<std::vector<std::string>> lines;
      if (const std::optional<std::string> text = TRY(read_package_part(archive, sheet.path))) {
        const XmlPart part = TRY(parse_xml_part(*text));
        lines = xlsx_cell_lines(part, shared, formats, units.bytes_left());
      }
      known = read.emplace(sheet.path, std::move(lines)).first;
    }
    if (!known->second) continue;
    if (!units.add(sheet.name, *known->second)) break;
  }
  return std::move(units).build();
}

tl::expected<StructuredDocument, ExtractionError> extract_ods_units(const std::filesystem::path& path) {
  const common::ZipArchive archive = TRY(open_package(path));
  const std::optional<std::string> text = TRY(read_package_part(archive, kOdsContentPart));
  if (!text) return tl::unexpected(ExtractionError::parse(std::string(kNoOdsContent)));
  const XmlPart content = TRY(parse_xml_part(*text));
  SheetUnits units;
  for_each_descendant(content.document(), [&](const pugi::xml_node& element) {
    if (units.full() || !is_element(element, "table")) return;
    std::optional<std::string> name;
    if (const pugi::xml_attribute attribute = first_attribute(element, "name")) name = attribute.value();
    units.add(name, ods_cell_lines(element, units.bytes_left()));
  });
  return std::move(units).build();
}

}  // namespace tarvo::extract
