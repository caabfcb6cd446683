// XLSX and ODS workbooks as sheet units whose bodies list the non-empty cells
// one line each, "{reference}: {value}", in document order.

#include "extract/packages/spreadsheet_structure.hpp"

#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "extract/extraction_deadline.hpp"
#include "extract/packages/cell_formats.hpp"
#include "extract/packages/scientific_number.hpp"
#include "extract/packages/package_order.hpp"
#include "extract/packages/package_xml.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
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

// The bytes a workbook's text takes for one line of a sheet: each part of
// it between line feeds as workbook_text_of_line keeps it, and a line feed.
std::size_t kept_text_bytes(std::string_view line) {
  std::size_t bytes = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(line.find('\n', start), line.size());
    bytes += workbook_text_of_line(line.substr(start, end - start)).size() + 1;
    if (end == line.size()) return bytes;
    start = end + 1;
  }
}

std::size_t skip_digits(std::string_view text, std::size_t at) {
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  return at;
}

// "R{row}" or "C{column}" from `at`, or a range of two joined by "-";
// where it ends, or nothing.
std::optional<std::size_t> skip_ods_index(std::string_view text, std::size_t at, char letter) {
  for (int part = 0; part < 2; ++part) {
    if (at >= text.size() || text[at] != letter) return std::nullopt;
    const std::size_t end = skip_digits(text, at + 1);
    if (end == at + 1) return std::nullopt;
    at = end;
    if (at >= text.size() || text[at] != '-') break;
    ++at;
  }
  return at;
}

// What the sheet reader writes before a cell's value: an XLSX reference
// ("B12", or nothing for a cell without one) or an OpenDocument one
// ("R2C3", "R1-R3 C1-C2").
bool is_cell_reference(std::string_view text) {
  if (text.empty()) return true;
  std::size_t letters = 0;
  while (letters < text.size() && text[letters] >= 'A' && text[letters] <= 'Z') ++letters;
  if (letters > 0 && skip_digits(text, letters) == text.size() && letters < text.size()) return true;
  const std::optional<std::size_t> row_end = skip_ods_index(text, 0, 'R');
  if (!row_end) return false;
  std::size_t at = *row_end;
  if (at < text.size() && text[at] == ' ') ++at;
  return skip_ods_index(text, at, 'C') == text.size();
}

}  // namespace

std::string_view workbook_text_of_line(std::string_view line) {
  const std::size_t colon = line.find(kCellSeparator);
  const bool opens_cell = colon != std::string_view::npos && is_cell_reference(line.substr(0, colon));
  return opens_cell ? line.substr(colon + kCellSeparator.size()) : line;
}

namespace {

// The sheets so far, numbered consecutively as they are added, and how much
// of a workbook's text they give against the most it keeps, when a read is
// bounded by it.
class SheetUnits {
 public:
  explicit SheetUnits(std::optional<std::size_t> text_limit) : text_left_(text_limit) {}

  // Nothing for `name` titles the sheet by its number; an empty name stays
  // an empty title. False once the budget is spent: the sheet is left out.
  bool add(const std::optional<std::string>& name, const std::vector<std::string>& lines) {
    std::size_t bytes = 0;
    for (const std::string& line : lines) bytes += line.size() + 1;
    if (!budget_.admit(bytes)) return false;
    StructuredUnit unit;
    unit.number = static_cast<std::uint32_t>(units_.size() + 1);
    unit.label = unit_label(kSheetKind, unit.number);
    unit.title = next_title(name);
    if (text_left_) take_text(unit.title.size() + 1);
    for (const std::string& line : lines) {
      if (!unit.body.empty()) unit.body += '\n';
      unit.body += line;
      if (text_left_) take_text(kept_text_bytes(line));
    }
    units_.push_back(std::move(unit));
    return true;
  }

  // The kept text is reached too: no later sheet adds to it.
  bool full() const { return budget_.full() || text_left_ == std::size_t{0}; }
  // What the next sheet's lines may hold.
  std::uint64_t bytes_left() const { return budget_.bytes_left(); }
  // What the kept text takes of the next sheet's lines, its title aside.
  std::optional<std::size_t> text_left_after(const std::optional<std::string>& name) const {
    if (!text_left_) return std::nullopt;
    const std::size_t title = next_title(name).size() + 1;
    return *text_left_ > title ? *text_left_ - title : 0;
  }

  tl::expected<StructuredDocument, ExtractionError> build() && {
    std::vector<SectionCandidate> candidates = unit_sections(units_, section_source::kSheet);
    auto document = build_structured_document(kSheetKind, std::move(units_), std::move(candidates));
    if (document) document->cut = budget_.spent();
    return document;
  }

 private:
  std::string next_title(const std::optional<std::string>& name) const {
    return name ? *name : fmt::format(kUntitledSheet, units_.size() + 1);
  }
  void take_text(std::size_t bytes) { *text_left_ -= std::min(*text_left_, bytes); }

  std::vector<StructuredUnit> units_;
  UnitBudget budget_;
  std::optional<std::size_t> text_left_;
};

// What one sheet's lines may still hold: `bytes` of lines, and `text` of
// the workbook's text when the read is bounded by it; no line is added once
// either is spent.
struct LineRoom {
  std::uint64_t bytes = 0;
  std::optional<std::size_t> text;

  bool spent() const { return bytes == 0 || text == std::size_t{0}; }
};

// Adds a cell's line while the sheet's lines stay within their room; the
// line that reaches the text's room is the last one.
bool add_line(std::vector<std::string>& lines, LineRoom& room, std::string line) {
  if (line.size() + 1 > room.bytes) {
    room.bytes = 0;
    return false;
  }
  room.bytes -= line.size() + 1;
  if (room.text) *room.text -= std::min(*room.text, kept_text_bytes(line));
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
// a number in a date or time format as the ISO date or the time (in 12-hour
// form for an AM/PM format), in a scientific format as that format lays it
// out, any other number in its shortest form.
std::string shown_value(std::string raw, std::string_view type_name, const pugi::xml_node& cell,
                        const CellFormats& formats) {
  if (type_name == "b") {
    if (raw == "1") return std::string(kTrue);
    if (raw == "0") return std::string(kFalse);
    return raw;
  }
  if (!type_name.empty() && type_name != "n") return raw;
  const NumberFormat& format = formats.format_of(cell);
  if (auto date = serial_text(raw, format, formats.date1904)) return std::move(*date);
  if (format.kind == SerialKind::Scientific) {
    if (auto scientific = scientific_text(raw, format.code)) return std::move(*scientific);
  }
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

// The lines stop where they would pass their room.
std::vector<std::string> xlsx_cell_lines(const XmlPart& sheet, const std::vector<std::string>& shared,
                                         const CellFormats& formats, LineRoom room) {
  std::vector<std::string> lines;
  for_each_descendant(sheet.document(), [&](const pugi::xml_node& element) {
    if (room.spent() || !is_element(element, "c")) return;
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

// Tables nested deeper than this are read as the text of the cell that holds
// them, not as sheets or rows of their own: each table reads the rows of the
// tables inside it, so unbounded nesting would read the rows once per level.
constexpr std::size_t kMaxTableDepth = 32;
// The longest run of spaces one spacing element gives.
constexpr unsigned kMaxSpaceRun = 1024;

bool is_table(const pugi::xml_node& node) { return is_element(node, "table"); }

// The tables and cell texts of content.xml, gathered in one pass: a cell's
// text (every text node below it) is a run of the document's text, so each
// cell keeps where its run starts and ends instead of reading its subtree
// again for every table around it.
class OdsContent {
 public:
  struct Table {
    pugi::xml_node element;
    std::size_t depth = 0;  // 1 for a table no other table holds
  };

  explicit OdsContent(const pugi::xml_node& document) {
    std::size_t depth = 0;
    std::vector<std::size_t> open_cells;  // indexes into cells_
    // Where the last text node holding more than white space began: a cell
    // holds one when that lies inside its run.
    std::optional<std::size_t> last_visible;
    // A paragraph begun after visible text of the same cell starts a line of
    // its own, as the text reader parts paragraphs; a comment's author and
    // date are no text of the cell.
    bool new_paragraph = false;
    std::size_t metadata_depth = 0;
    DeadlineWatch deadline;
    const auto is_comment_metadata = [](const pugi::xml_node& node) {
      const std::string_view name = node.name();
      return name == "dc:creator" || name == "dc:date";
    };
    walk_subtree(
        document,
        [&](const pugi::xml_node& node) {
          if (deadline.passed()) {
            given_up_ = true;
            return false;
          }
          // The element's name is read once for every test below.
          const std::string_view name = node.type() == pugi::node_element ? local_name(node) : std::string_view();
          if (name == "table" && ++depth <= kMaxTableDepth) tables_.push_back({node, depth});
          if (name == "table-cell" && depth >= 1 && depth <= kMaxTableDepth) {
            open_cells.push_back(cells_.size());
            cells_.push_back({node.internal_object(), text_.size(), text_.size(), false});
            new_paragraph = false;
          }
          if (name == "p" || name == "h") new_paragraph = true;
          if (is_comment_metadata(node)) ++metadata_depth;
          if (open_cells.empty() || metadata_depth > 0) return true;
          // The spacing elements of a paragraph: runs of spaces, tabs, breaks.
          if (name == "s") {
            const unsigned count = std::clamp(node.attribute("text:c").as_uint(1), 1u, kMaxSpaceRun);
            text_.append(count, ' ');
          } else if (name == "tab") {
            text_ += '\t';
          } else if (name == "line-break") {
            text_ += '\n';
          }
          if (!is_text_node(node)) return true;
          const std::string_view value = node.value();
          const bool visible = !common::trim_white_space_view(value).empty();
          if (visible && new_paragraph && last_visible && *last_visible >= cells_[open_cells.front()].begin) {
            // Outside the cells that have only just begun: none of them
            // starts with the break.
            const std::size_t at = text_.size();
            text_ += '\n';
            for (const std::size_t open : open_cells) {
              if (cells_[open].begin == at) cells_[open].begin = at + 1;
            }
          }
          if (visible) {
            new_paragraph = false;
            last_visible = text_.size();
          }
          text_ += value;
          return true;
        },
        [&](const pugi::xml_node& node) {
          if (is_comment_metadata(node)) --metadata_depth;
          if (is_table(node)) --depth;
          if (!open_cells.empty() && cells_[open_cells.back()].node == node.internal_object()) {
            Cell& cell = cells_[open_cells.back()];
            cell.end = text_.size();
            cell.visible = last_visible && *last_visible >= cell.begin && *last_visible < cell.end;
            open_cells.pop_back();
          }
        });
    std::sort(cells_.begin(), cells_.end(), [](const Cell& a, const Cell& b) { return a.node < b.node; });
  }

  // In document order.
  const std::vector<Table>& tables() const { return tables_; }
  // The walk stopped at the extraction deadline: what it gathered is partial.
  bool given_up() const { return given_up_; }

  // The cell's text when it holds more than white space.
  std::optional<std::string_view> visible_text(const pugi::xml_node& cell) const {
    const auto found = std::lower_bound(cells_.begin(), cells_.end(), cell.internal_object(),
                                        [](const Cell& a, const pugi::xml_node_struct* node) { return a.node < node; });
    if (found == cells_.end() || found->node != cell.internal_object() || !found->visible) return std::nullopt;
    return std::string_view(text_).substr(found->begin, found->end - found->begin);
  }

 private:
  struct Cell {
    const pugi::xml_node_struct* node;
    std::size_t begin;
    std::size_t end;
    bool visible;
  };
  std::vector<Table> tables_;
  std::vector<Cell> cells_;
  std::string text_;
  bool given_up_ = false;
};

// Calls `visit` for every row below `table` in document order, those of the
// tables nested in its cells included down to kMaxTableDepth, until it
// answers false or the extraction deadline passes.
template <typename Visit>
void for_each_row(const OdsContent::Table& table, DeadlineWatch& deadline, Visit&& visit) {
  std::size_t depth = table.depth;
  pugi::xml_node at = table.element.first_child();
  while (at && !deadline.passed()) {
    const bool deeper_table = is_table(at);
    if (is_element(at, "table-row") && !visit(at)) return;
    if (at.first_child() && !(deeper_table && depth == kMaxTableDepth)) {
      if (deeper_table) ++depth;
      at = at.first_child();
      continue;
    }
    while (!at.next_sibling()) {
      at = at.parent();
      if (at == table.element) return;
      if (is_table(at)) --depth;
    }
    at = at.next_sibling();
  }
}

// Every row below the table, those of a table nested in one of its cells
// included; covered cells have another name and take no column.
std::vector<std::string> ods_cell_lines(const OdsContent& content, const OdsContent::Table& table, LineRoom room,
                                        DeadlineWatch& deadline) {
  std::vector<std::string> lines;
  std::uint64_t row = 1;
  for_each_row(table, deadline, [&](const pugi::xml_node& element) {
    if (room.spent()) return false;
    const std::uint64_t rows = repeat_count(element, "number-rows-repeated");
    std::uint64_t column = 1;
    for (const pugi::xml_node& cell : element.children()) {
      if (!is_element(cell, "table-cell")) continue;
      const std::uint64_t columns = repeat_count(cell, "number-columns-repeated");
      if (const std::optional<std::string_view> text = content.visible_text(cell)) {
        const std::string reference = ods_reference(row, rows, column, columns);
        // Measured before it is built: a cell holding a deep table holds all of its text.
        if (reference.size() + 2 + text->size() + 1 > room.bytes) return false;
        add_line(lines, room, cell_line(reference, *text));
        if (room.spent()) return false;
      }
      column = saturating_add(column, columns);
    }
    row = saturating_add(row, rows);
    return !room.spent();
  });
  return lines;
}

tl::expected<StructuredDocument, ExtractionError> read_xlsx_units(const std::filesystem::path& path,
                                                                  std::optional<std::size_t> text_limit) {
  const common::ZipArchive archive = TRY(open_package(path));
  const std::vector<std::string> shared = TRY(read_shared_strings(archive));
  const CellFormats formats = TRY(read_cell_formats(archive));
  const std::vector<OrderedPart> sheets = TRY(package_part_order(archive, kWorkbookListing));
  SheetUnits units(text_limit);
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
        lines = xlsx_cell_lines(part, shared, formats, {units.bytes_left(), units.text_left_after(sheet.name)});
      }
      known = read.emplace(sheet.path, std::move(lines)).first;
    }
    if (!known->second) continue;
    if (!units.add(sheet.name, *known->second)) break;
  }
  return std::move(units).build();
}

tl::expected<StructuredDocument, ExtractionError> read_ods_units(const std::filesystem::path& path,
                                                                 std::optional<std::size_t> text_limit) {
  const common::ZipArchive archive = TRY(open_package(path));
  const std::optional<std::string> text = TRY(read_package_part(archive, kOdsContentPart));
  if (!text) return tl::unexpected(ExtractionError::parse(std::string(kNoOdsContent)));
  const XmlPart part = TRY(parse_xml_part(*text));
  const OdsContent content(part.document());
  if (content.given_up()) return tl::unexpected(ExtractionError::deadline());
  DeadlineWatch deadline;
  SheetUnits units(text_limit);
  for (const OdsContent::Table& table : content.tables()) {
    if (units.full()) break;
    std::optional<std::string> name;
    if (const pugi::xml_attribute attribute = first_attribute(table.element, "name")) name = attribute.value();
    std::vector<std::string> lines =
        ods_cell_lines(content, table, {units.bytes_left(), units.text_left_after(name)}, deadline);
    if (deadline.passed()) return tl::unexpected(ExtractionError::deadline());
    units.add(name, lines);
  }
  return std::move(units).build();
}

}  // namespace

tl::expected<StructuredDocument, ExtractionError> extract_xlsx_units(const std::filesystem::path& path) {
  return read_xlsx_units(path, std::nullopt);
}

tl::expected<StructuredDocument, ExtractionError> extract_ods_units(const std::filesystem::path& path) {
  return read_ods_units(path, std::nullopt);
}

tl::expected<StructuredDocument, ExtractionError> extract_xlsx_units(const std::filesystem::path& path,
                                                                     std::size_t text_limit) {
  return read_xlsx_units(path, text_limit);
}

tl::expected<StructuredDocument, ExtractionError> extract_ods_units(const std::filesystem::path& path,
                                                                    std::size_t text_limit) {
  return read_ods_units(path, text_limit);
}

}  // namespace tarvo::extract
