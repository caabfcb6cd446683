/*
 * Turns a workbook description into XLSX bytes through libxlsxwriter, and can save them to a
 * destination. Each sheet is checked, its cells written, its columns sized and its charts added,
 * in that order, with one format cache shared by all the sheets. The library writes its file only
 * on closing, so the bytes are read back after that and, if a formula is a dynamic array, passed
 * through one more step. The first error ends the build as a message, before the destination is
 * touched. Row 0 of a sheet is treated as its header throughout.
 */
#include "documents/office/workbook_file.hpp"

#include "common/files/atomic_file.hpp"
#include "common/files/regular_file.hpp"
#include "common/text/unicode.hpp"
#include "common/text/xml_escape.hpp"
#include "documents/office/dynamic_array_cells.hpp"
#include "documents/office/formula_text.hpp"
#include "documents/office/workbook_handle.hpp"
#include "documents/writers/document_bytes.hpp"
#include "platform/files/private_temp_dir.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using Result = tl::expected<void, std::string>;

constexpr std::size_t kMaxSheets = 50;
// The row and column bounds lie well inside Excel's own, and they keep the later casts to the
// library's row and column types from losing digits. The refusal messages spell these numbers out,
// so change both together.
constexpr std::size_t kMaxRows = 100000;
constexpr std::size_t kMaxColumns = 1000;
constexpr std::size_t kMaxCharts = 20;
constexpr lxw_color_t kHeaderBackground = 0xEEF1F4;
// Fitted widths: the longest text plus a little room, within what a column takes.
constexpr double kFitPadding = 2.0;
constexpr double kFitMaximum = 100.0;
// The XLSX file is written beside nothing else; the tool's limits bound it.
constexpr std::size_t kWorkbookFileLimit = std::size_t{1} << 31;

tl::unexpected<std::string> writer_error(lxw_error error) { return xlsx_writer_error(error); }

// Formats are made once per header/body and number format.
class Formats {
 public:
  // The formats belong to the workbook, which frees them; this cache only points at them and must
  // not be used once the workbook is closed.
  explicit Formats(lxw_workbook* workbook) : workbook_(workbook) {}
  lxw_format* get(bool header, const std::optional<std::string>& number_format) {
    // An absent number format and an empty one make the same key.
    auto key = std::pair{header, number_format.value_or("")};
    auto found = cache_.find(key);
    if (found != cache_.end()) return found->second;
    lxw_format* format = nullptr;
    // A body cell without a number format gets null, which the library takes as its default style.
    // That null is cached as well, which is why a hit is told by the iterator and not by the
    // pointer.
    if (header || number_format) {
      format = workbook_add_format(workbook_);
      if (header) {
        format_set_bold(format);
        format_set_bg_color(format, kHeaderBackground);
      }
      if (number_format) format_set_num_format(format, common::xml_fit_text(*number_format).c_str());
    }
    cache_.emplace(std::move(key), format);
    return format;
  }

 private:
  lxw_workbook* workbook_;
  std::map<std::pair<bool, std::string>, lxw_format*> cache_;
};

// Gives the same limits in both countings, because callers tend to mix them: a sheet of 5 rows
// allows 1..=4 here, which are Excel rows 2..=5. The subtractions need at least one row and one
// column, which add_sheet has made sure of.
std::string range_message(const WorksheetSpec& sheet, const SheetChart& chart, std::size_t rows, std::size_t columns) {
  return fmt::format(
      "Sheet {}: chart ranges use ZERO-BASED rows/columns, inclusive. first_row/last_row must be within 1..={} "
      "(Excel rows 2..={}); category/value columns must be 0..={}. Received rows {}..={}, category {}, values [{}]. "
      "Exclude the header; four data rows after one header use first_row:1,last_row:4, not 2..5. No file was "
      "written.",
      sheet.name, rows - 1, rows, columns - 1, chart.first_row, chart.last_row, chart.categories_column,
      fmt::join(chart.values_columns, ", "));
}

// Both the ranges and the kind are settled before the chart is created, so a refused chart adds
// nothing to the workbook.
Result add_chart(lxw_workbook* workbook, lxw_worksheet* worksheet, const WorksheetSpec& sheet, const SheetChart& chart,
                 std::size_t rows, std::size_t columns) {
  // Row 0 is the header, so data starts at 1; last_row is inclusive and must stay below the row
  // count. With 5 rows, 1 to 4 passes and 1 to 5 is refused.
  const bool in_range = chart.first_row >= 1 && chart.first_row <= chart.last_row && chart.last_row < rows &&
                        chart.categories_column < columns && !chart.values_columns.empty() &&
                        std::all_of(chart.values_columns.begin(), chart.values_columns.end(),
                                    [&](std::uint16_t column) { return column < columns; });
  if (!in_range) return tl::unexpected(range_message(sheet, chart, rows, columns));
  std::uint8_t type = 0;
  // A pie with several value columns matches no branch and ends in the same refusal as an unknown
  // kind.
  if (chart.kind == "bar") type = LXW_CHART_BAR;
  else if (chart.kind == "column") type = LXW_CHART_COLUMN;
  else if (chart.kind == "line") type = LXW_CHART_LINE;
  else if (chart.kind == "pie" && chart.values_columns.size() == 1) type = LXW_CHART_PIE;
  else return tl::unexpected(std::string("chart kind must be line, bar, column or single-series pie"));
  lxw_chart* native = workbook_add_chart(workbook, type);
  chart_title_set_name(native, common::xml_fit_text(chart.title).c_str());
  // The series refer to the sheet by name, so the name must go through the same fitting that
  // add_sheet applies when it creates the sheet.
  const std::string sheet_name = common::xml_fit_text(sheet.name);
  for (std::uint16_t column : chart.values_columns) {
    // The series starts without ranges; they are set below from row and column numbers, so no
    // range text has to be put together and quoted.
    lxw_chart_series* series = chart_add_series(native, nullptr, nullptr);
    // The series takes its name from the header cell of its value column.
    chart_series_set_name_range(series, sheet_name.c_str(), 0, column);
    chart_series_set_categories(series, sheet_name.c_str(), chart.first_row, chart.categories_column, chart.last_row,
                                chart.categories_column);
    chart_series_set_values(series, sheet_name.c_str(), chart.first_row, column, chart.last_row, column);
  }
  if (lxw_error error = worksheet_insert_chart(worksheet, chart.anchor_row, chart.anchor_column, native)) {
    return writer_error(error);
  }
  return {};
}

// Used only to estimate a column's width: 1234.5 counts as 6 characters. The cell's number format,
// which may show more or fewer, is not considered.
std::string number_text(double value) { return fmt::format("{}", value); }

// Writes the cells that exist, so short rows leave gaps, and raises each column's entry in fit to
// its widest cell. The fit vector must have a slot for every column of the longest row, since it
// is indexed without a check.
Result write_cells(lxw_worksheet* worksheet, const WorksheetSpec& sheet, Formats& formats, std::vector<double>& fit) {
  for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
    const auto row = static_cast<lxw_row_t>(r);
    for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
      const auto column = static_cast<lxw_col_t>(c);
      lxw_error error = LXW_NO_ERROR;
      double width = 0;
      const Cell& cell = sheet.rows[r][c];
      if (const auto* text = std::get_if<TextCell>(&cell)) {
        error = worksheet_write_string(worksheet, row, column, common::ooxml_escaped_text(text->value).c_str(),
                                       formats.get(r == 0, std::nullopt));
        // Counted in Unicode scalars of the unescaped text, not in bytes: "é" is 1 although it
        // takes 2 bytes in UTF-8.
        width = static_cast<double>(common::scalar_count(text->value));
      } else if (const auto* number = std::get_if<NumberCell>(&cell)) {
        // A worksheet's number cell cannot hold NaN or an infinity, so the whole build is refused.
        if (!std::isfinite(number->value)) return tl::unexpected(std::string("numeric cells must be finite"));
        error = worksheet_write_number(worksheet, row, column, number->value, formats.get(r == 0, number->format));
        width = static_cast<double>(number_text(number->value).size());
      } else if (const auto* formula = std::get_if<FormulaCell>(&cell)) {
        // A lone "=" is refused too, as it has nothing to calculate.
        if (!formula->expression.starts_with('=') || formula->expression.size() == 1) {
          return tl::unexpected(std::string("formula expression must begin with ="));
        }
        // The result of a formula is not known here, so its width stays 0 and the column is sized
        // by its other cells, such as the header.
        const FormulaText stored = prepare_formula_text(common::xml_fit_text(formula->expression));
        lxw_format* format = formats.get(r == 0, formula->format);
        // Dynamic array formulas need their own call, because the library stores them differently
        // from ordinary ones.
        error = stored.dynamic_array ? worksheet_write_dynamic_formula(worksheet, row, column, stored.text.c_str(), format)
                                     : worksheet_write_formula_str(worksheet, row, column, stored.text.c_str(), format, "");
      } else if (const auto* boolean = std::get_if<BooleanCell>(&cell)) {
        error = worksheet_write_boolean(worksheet, row, column, boolean->value ? 1 : 0, formats.get(r == 0, std::nullopt));
        // The lengths of TRUE and FALSE as Excel shows them.
        width = boolean->value ? 4 : 5;
      }
      // One check serves every kind of cell; the error starts as LXW_NO_ERROR, so a cell that no
      // branch wrote passes.
      if (error != LXW_NO_ERROR) return writer_error(error);
      fit[c] = std::max(fit[c], width);
    }
  }
  return {};
}

// The order matters: the widths asked for come after the fitted ones so that they win, and the
// charts come last, checked against the sheet's full extent.
Result add_sheet(lxw_workbook* workbook, const WorksheetSpec& sheet, Formats& formats) {
  if (sheet.rows.empty() || sheet.rows.size() > kMaxRows ||
      std::any_of(sheet.rows.begin(), sheet.rows.end(), [](const auto& row) { return row.size() > kMaxColumns; })) {
    return tl::unexpected(std::string("sheet needs 1..100000 rows and at most 1000 columns"));
  }
  std::size_t columns = 0;
  for (const auto& row : sheet.rows) columns = std::max(columns, row.size());
  // Rows may exist and all be empty. Stopping here also keeps columns - 1 further down from
  // wrapping round to a huge number.
  if (columns == 0) return tl::unexpected(std::string("sheet has no cells"));
  if (sheet.charts.size() > kMaxCharts) return tl::unexpected(std::string("at most 20 charts per sheet"));
  const std::string name = common::xml_fit_text(sheet.name);
  // Validating first gives the library's reason, such as a name that is too long or already used;
  // adding the sheet would report only a null.
  if (lxw_error error = workbook_validate_sheet_name(workbook, name.c_str())) return writer_error(error);
  lxw_worksheet* worksheet = workbook_add_worksheet(workbook, name.c_str());
  if (worksheet == nullptr) return tl::unexpected(std::string("worksheet could not be added"));
  std::vector<double> fit(columns, 0.0);
  if (auto written = write_cells(worksheet, sheet, formats, fit); !written) return written;
  for (std::size_t c = 0; c < columns; ++c) {
    // A column with no measured width, for example one of formulas alone, keeps the library's
    // default. Otherwise a longest text of 12 gives 14, and one of 120 is held at 100.
    if (fit[c] > 0) {
      worksheet_set_column(worksheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                           std::min(fit[c] + kFitPadding, kFitMaximum), nullptr);
    }
  }
  for (std::size_t i = 0; i < sheet.column_widths.size(); ++i) {
    const double width = sheet.column_widths[i];
    // NaN would pass both comparisons, so finiteness is tested on its own. There may be fewer
    // widths than columns, but not more.
    if (i >= columns || !std::isfinite(width) || width < 3.0 || width > 100.0) {
      return tl::unexpected(std::string("column_widths need 3..100 character widths within existing columns"));
    }
    worksheet_set_column(worksheet, static_cast<lxw_col_t>(i), static_cast<lxw_col_t>(i), width, nullptr);
  }
  // Freezes one row and no columns, so the header stays in view while scrolling.
  worksheet_freeze_panes(worksheet, 1, 0);
  // The corners are zero-based and inclusive: 5 rows by 3 columns filter from 0,0 to 4,2.
  if (lxw_error error = worksheet_autofilter(worksheet, 0, 0, static_cast<lxw_row_t>(sheet.rows.size() - 1),
                                             static_cast<lxw_col_t>(columns - 1))) {
    return writer_error(error);
  }
  worksheet_set_landscape(worksheet);
  // One page wide and, with 0, as many pages tall as the rows need.
  worksheet_fit_to_pages(worksheet, 1, 0);
  // Repeats the header row on each printed page.
  if (lxw_error error = worksheet_repeat_rows(worksheet, 0, 0)) return writer_error(error);
  for (const SheetChart& chart : sheet.charts) {
    if (auto added = add_chart(workbook, worksheet, sheet, chart, sheet.rows.size(), columns); !added) return added;
  }
  return {};
}

// Stops at the first dynamic array formula, since workbook_build needs only a yes or no to decide
// on its extra step.
bool has_dynamic_array_formula(const WorkbookSpec& workbook) {
  for (const WorksheetSpec& sheet : workbook.sheets) {
    for (const auto& row : sheet.rows) {
      for (const Cell& cell : row) {
        const auto* formula = std::get_if<FormulaCell>(&cell);
        if (formula != nullptr && prepare_formula_text(formula->expression).dynamic_array) return true;
      }
    }
  }
  return false;
}

}  // namespace

// Sorts the texts by how the build treats them: text cells are escaped, while names, number
// formats, formulas and chart titles go through xml_fit_text. A new text field in the description
// must be added here under the group that matches how it is written.
WorkbookUnfitText workbook_unfit_text(const WorkbookSpec& workbook) {
  WorkbookUnfitText found;
  for (const WorksheetSpec& sheet : workbook.sheets) {
    found.dropped.add(sheet.name);
    for (const auto& row : sheet.rows) {
      for (const Cell& cell : row) {
        if (const auto* text = std::get_if<TextCell>(&cell)) found.escaped.add(text->value);
        if (const auto* number = std::get_if<NumberCell>(&cell)) found.dropped.add(number->format.value_or(""));
        if (const auto* formula = std::get_if<FormulaCell>(&cell)) {
          found.dropped.add(formula->expression);
          found.dropped.add(formula->format.value_or(""));
        }
      }
    }
    for (const SheetChart& chart : sheet.charts) found.dropped.add(chart.title);
  }
  return found;
}

tl::expected<std::string, std::string> workbook_build(const WorkbookSpec& workbook) {
  if (workbook.sheets.empty() || workbook.sheets.size() > kMaxSheets) {
    return tl::unexpected(std::string("workbook needs 1..50 sheets"));
  }
  // The writer saves to a file only: one in a private folder, read back.
  auto folder = platform::PrivateTempDir::create();
  if (!folder) return tl::unexpected(folder.error());
  const fs::path file = folder->path() / "workbook.xlsx";
  // Declared after the folder and so destroyed before it: on an early return the workbook is
  // released while its folder still exists.
  WorkbookHandle handle(workbook_new(file.c_str()));
  if (handle == nullptr) return tl::unexpected(std::string("the workbook could not be created"));
  Formats formats(handle.get());
  for (const WorksheetSpec& sheet : workbook.sheets) {
    if (auto added = add_sheet(handle.get(), sheet, formats); !added) return tl::unexpected(added.error());
  }
  // Closing writes the file and also frees the workbook, even on an error. The handle gives it up
  // first so that it is not freed twice.
  if (lxw_error error = workbook_close(handle.release())) return writer_error(error);
  auto bytes = common::read_regular_file(file, kWorkbookFileLimit);
  if (!bytes) return tl::unexpected(bytes.error().message);
  // Workbooks without such formulas are returned just as the library wrote them.
  if (!has_dynamic_array_formula(workbook)) return std::move(*bytes);
  return empty_dynamic_array_results(std::move(*bytes));
}

// Returns the number of bytes saved. The bytes are built in full first, so a refused workbook
// neither creates folders nor changes a file that is already there.
tl::expected<std::uint64_t, std::string> save_xlsx_file(const fs::path& destination, const WorkbookSpec& workbook) {
  auto bytes = workbook_build(workbook);
  if (!bytes) return tl::unexpected(bytes.error());
  // A bare file name has no parent, and there is then no folder to create.
  if (destination.has_parent_path()) {
    std::error_code error;
    fs::create_directories(destination.parent_path(), error);
    if (error) return tl::unexpected(document_save_failure(error.value(), destination.parent_path()));
  }
  // The file is replaced in one step, so a reader finds the old content or the new, not a
  // half-written mix.
  if (auto written = common::replace_file_atomically(destination, *bytes); !written) {
    return tl::unexpected(document_save_failure(written.error(), destination.parent_path()));
  }
  return bytes->size();
}

}  // namespace tarvo::documents
