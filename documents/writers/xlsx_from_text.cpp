// libxlsxwriter saves to a file only, so the workbook is saved in a private
// folder and its bytes are then placed at the destination atomically.

#include "documents/writers/xlsx_from_text.hpp"

#include "common/files/regular_file.hpp"
#include "common/text/unicode.hpp"
#include "common/text/xml_escape.hpp"
#include "documents/writers/csv_records.hpp"
#include "documents/office/workbook_handle.hpp"
#include "documents/writers/document_bytes.hpp"
#include "platform/files/private_temp_dir.hpp"

#include <xlsxwriter.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

// Turns text into a one-sheet workbook with a bold, filterable header row. xlsx_rows_from_text
// reads the text as a pipe table or as CSV records, write_cells picks a cell type for each value,
// and fit_columns sets the widths. xlsx_from_text runs these in order, closes the workbook to get
// a file, reads that file back and hands its bytes to the document writer. The first failing step
// ends the run with its message, so the destination is not touched until the workbook is complete.
constexpr std::size_t kSavedWorkbookLimit = std::size_t{1} << 30;
constexpr double kWidestColumn = 60;

// The lines are views into `text`, which must outlive them. A final line feed adds no empty line
// after it.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// At least one dash is required, so "|:--|--:|" is a separator while "| | |" remains a row of
// empty cells.
bool is_separator_row(std::string_view line) {
  return line.find('-') != std::string_view::npos &&
         std::all_of(line.begin(), line.end(), [](char c) {
           return c == '|' || c == '-' || c == ':' || c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
         });
}

std::vector<std::string> table_cells(std::string_view line) {
  while (!line.empty() && line.front() == '|') line.remove_prefix(1);
  while (!line.empty() && line.back() == '|') line.remove_suffix(1);
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = line.find('|', start);
    // After the last bar `bar` is npos and the length is far too large; substr cuts it to the rest
    // of the line. "| a | | b |" gives "a", "" and "b".
    cells.push_back(common::trim_white_space(line.substr(start, bar - start)));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return cells;
}

// Catches identifiers such as "007", which would lose their zeros as numbers. "0" and "0.5" do not
// match and can still become numbers.
bool is_leading_zero_digits(std::string_view cell) {
  return cell.size() > 1 && cell.front() == '0' &&
         std::all_of(cell.begin(), cell.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The standard floating-point syntax, whole text only (strtod also takes
// hexadecimal forms, which are not numbers to a spreadsheet user), and only
// a finite value a double holds: "inf", "nan" and "1e999" stay text, since
// a sheet has no cell value for them.
std::optional<double> parse_number(const std::string& cell) {
  if (cell.empty() || cell.find_first_of("xX") != std::string::npos) return std::nullopt;
  // strtod skips leading white space, so " 12" would otherwise pass as a number; trailing space is
  // caught by the end check.
  if (std::isspace(static_cast<unsigned char>(cell.front()))) return std::nullopt;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // turn a good number into text.
  errno = 0;
  const double value = std::strtod(cell.c_str(), &end);
  // "12kg" stops at the "k" and stays text.
  if (end != cell.c_str() + cell.size()) return std::nullopt;
  if (!std::isfinite(value) || errno == ERANGE) return std::nullopt;
  return value;
}

std::string writer_error(std::string_view prefix, lxw_error error) { return std::string(prefix) + lxw_strerror(error); }

tl::expected<void, std::string> write_cells(lxw_worksheet* sheet, lxw_format* bold,
                                            const std::vector<std::vector<std::string>>& rows) {
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      // a text cell keeps what XML cannot hold as the format's escapes; a
      // formula has no such form and loses it
      const std::string cell = rows[r][c].starts_with('=') && r != 0 ? common::xml_fit_text(rows[r][c])
                                                                     : common::ooxml_escaped_text(rows[r][c]);
      const auto row = static_cast<lxw_row_t>(r);
      // Without the bound the cast to the 16-bit column type would wrap, and column 65,536 would
      // overwrite column 0. LXW_COL_MAX is one past the last column.
      const auto column = static_cast<lxw_col_t>(std::min<std::size_t>(c, LXW_COL_MAX));
      // Header cells are text whatever they hold, so a "2024" or "=A1" in the first row is neither
      // a number nor a formula.
      if (r == 0) {
        if (lxw_error e = worksheet_write_string(sheet, row, column, cell.c_str(), bold))
          return tl::unexpected(writer_error("xlsx write header failed: ", e));
      } else if (cell.starts_with('=')) {
        // The library does not calculate formulas; the empty string is the stored result until a
        // spreadsheet program recalculates.
        if (lxw_error e = worksheet_write_formula_str(sheet, row, column, cell.c_str(), nullptr, ""))
          return tl::unexpected(writer_error("xlsx formula: ", e));
      } else if (is_leading_zero_digits(cell)) {
        // Must come before the number test, which would accept "007" as 7.
        if (lxw_error e = worksheet_write_string(sheet, row, column, cell.c_str(), nullptr))
          return tl::unexpected(writer_error("", e));
      } else if (auto number = parse_number(cell)) {
        if (lxw_error e = worksheet_write_number(sheet, row, column, *number, nullptr))
          return tl::unexpected(writer_error("xlsx write number failed: ", e));
      } else if (lxw_error e = worksheet_write_string(sheet, row, column, cell.c_str(), nullptr)) {
        // Empty cells come here too, as parse_number refuses them.
        return tl::unexpected(writer_error("xlsx write string failed: ", e));
      }
    }
  }
  return {};
}

// Each column as wide as its longest cell, in characters, within bounds.
void fit_columns(lxw_worksheet* sheet, const std::vector<std::vector<std::string>>& rows, std::size_t columns) {
  for (std::size_t c = 0; c < columns && c < LXW_COL_MAX; ++c) {
    std::size_t widest = 0;
    for (const auto& row : rows)
      if (c < row.size()) widest = std::max(widest, common::scalar_count(row[c]));
    // A longest cell of 10 characters gives a width of 12; from 58 characters on the width stays
    // at 60.
    const double width = std::min(kWidestColumn, static_cast<double>(widest) + 2);
    worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), width, nullptr);
  }
}

}  // namespace

// The first line that is not blank decides for the whole text: a leading "|" means a table,
// anything else goes to csv_records in full. The rows own their strings, so `text` may go away
// after the call.
std::vector<std::vector<std::string>> xlsx_rows_from_text(std::string_view text) {
  const auto lines = text_lines(text);
  bool table = false;
  for (std::string_view line : lines) {
    if (common::trim_white_space_view(line).empty()) continue;
    table = common::trim_white_space_view(line).front() == '|';
    break;
  }
  if (!table) return csv_records(text);
  std::vector<std::vector<std::string>> rows;
  for (std::string_view line : lines) {
    const std::string_view trimmed = common::trim_white_space_view(line);
    if (trimmed.empty()) continue;
    // In a table, lines without a leading bar, such as a caption, are left out along with the
    // separators. A table of separators alone therefore gives no rows.
    if (trimmed.front() == '|' && !is_separator_row(trimmed)) {
      rows.push_back(table_cells(trimmed));
    }
  }
  return rows;
}

tl::expected<std::uint64_t, std::string> xlsx_from_text(const fs::path& path, std::string_view text) {
  // bytes that are not UTF-8 would reach the sheet's XML as they are
  const auto rows = xlsx_rows_from_text(common::lossy_utf8(text));
  if (rows.empty()) return tl::unexpected(std::string(kXlsxNoRows));
  // Declared before the workbook handle, so on an early return the handle is destroyed first,
  // while the folder object still exists.
  auto folder = platform::PrivateTempDir::create();
  if (!folder) return tl::unexpected(folder.error());
  const fs::path saved = folder->path() / "workbook.xlsx";
  WorkbookHandle workbook(workbook_new(saved.c_str()));
  if (!workbook) return tl::unexpected(std::string("xlsx save failed: the workbook could not be created"));
  lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), nullptr);
  lxw_format* bold = workbook_add_format(workbook.get());
  format_set_bold(bold);
  if (auto written = write_cells(sheet, bold, rows); !written) return tl::unexpected(written.error());
  std::size_t columns = 0;
  // Rows may differ in length; the longest one sets how many columns are sized and filtered.
  for (const auto& row : rows) columns = std::max(columns, row.size());
  fit_columns(sheet, rows, columns);
  worksheet_freeze_panes(sheet, 1, 0);
  const auto last_column = static_cast<lxw_col_t>(std::min<std::size_t>(columns - 1, LXW_COL_MAX));
  // Indexes start at zero and include both ends: 3 rows of 4 columns give a filter range from (0,
  // 0) to (2, 3).
  if (lxw_error e = worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(rows.size() - 1), last_column))
    return tl::unexpected(writer_error("", e));
  worksheet_set_landscape(sheet);
  worksheet_fit_to_pages(sheet, 1, 0);
  worksheet_set_print_scale(sheet, 100);
  // The header row is printed again at the top of each page.
  worksheet_repeat_rows(sheet, 0, 0);
  worksheet_set_footer(sheet, "&RPage &P of &N");
  // Closing is what writes the file, and it frees the workbook even when it fails. release() gives
  // up ownership first, so the handle does not free it a second time.
  if (lxw_error e = workbook_close(workbook.release())) return tl::unexpected(writer_error("xlsx save failed: ", e));
  // Possible only after the close above; a saved file over the 1 GiB limit is meant to fail here,
  // before the destination is written.
  auto bytes = common::read_regular_file(saved, kSavedWorkbookLimit);
  if (!bytes) return tl::unexpected("xlsx save failed: " + bytes.error().message);
  if (auto placed = write_document_bytes(path, *bytes); !placed) return tl::unexpected("xlsx save failed: " + placed.error());
  return bytes->size();
}

}  // namespace tarvo::documents
