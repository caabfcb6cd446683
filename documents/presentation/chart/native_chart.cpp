// libxlsxwriter 1.1.4 saves to a file only, so the workbook goes through a
// file in a private temporary folder and is read back whole.

#include "documents/presentation/chart/native_chart.hpp"

#include "common/files/regular_file.hpp"
#include "common/files/zip.hpp"
#include "common/text/replace_all.hpp"
#include "common/text/unicode.hpp"
#include "common/text/xml_escape.hpp"
#include "documents/office/workbook_handle.hpp"
#include "documents/presentation/model/rgb_color.hpp"
#include "platform/files/private_temp_dir.hpp"

#include <cmath>
#include <memory>

namespace tarvo::documents {
namespace {

// Used in turn for series without a colour of their own: the sixth series (k = 5) takes the first
// colour again.
constexpr std::string_view kSeriesColors[] = {"167D8D", "C27C3B", "725BB5", "497A54", "C25168"};
constexpr std::string_view kDefaultValueFormat = "0.##";
constexpr std::string_view kChartEntry = "xl/charts/chart1.xml";
// At most 1001 rows of 21 columns and one chart: far below this.
constexpr std::size_t kWorkbookLimit = 64u << 20;
constexpr std::size_t kChartPartLimit = 64u << 20;
// The id names a relationship of the chart part, so whoever stores the part must add one called
// rIdWorkbook that points to the workbook.
constexpr std::string_view kExternalData =
    R"(<c:externalData r:id="rIdWorkbook"><c:autoUpdate val="1"/></c:externalData>)";

tl::unexpected<std::string> writer_error(lxw_error error) { return xlsx_writer_error(error); }

// Six digits that the colour rule accepted, as the writer's colour value
// (black has its own value there, since 0 means "not set").
lxw_color_t writer_color(std::string_view text) {
  // Text that does not parse ends up black instead of failing, which is why validate_chart_spec
  // checks the chart's own colours beforehand.
  const auto digits = parse_rgb_hex(text).value_or("000000");
  const auto value = static_cast<lxw_color_t>(std::stoul(digits, nullptr, 16));
  return value == 0 ? static_cast<lxw_color_t>(LXW_COLOR_BLACK) : value;
}

tl::expected<void, std::string> check_color(const std::optional<std::string>& color) {
  if (!color) return {};
  if (auto parsed = parse_rgb_hex(*color); !parsed) return tl::unexpected(parsed.error());
  return {};
}

// Any kind not named here becomes a pie, so the kind must have been validated first.
uint8_t chart_type(std::string_view kind) {
  if (kind == "bar") return LXW_CHART_BAR;
  if (kind == "column") return LXW_CHART_COLUMN;
  if (kind == "line") return LXW_CHART_LINE;
  return LXW_CHART_PIE;
}

// Lays the data out with headings in row 0, categories in column 0 and series k in column k + 1,
// then points the chart at those cells. Expects a validated spec, because values are indexed by
// category without a bounds check.
tl::expected<std::string, std::string> write_workbook(const ChartSpec& chart, std::string_view font_family,
                                                      std::string_view background) {
  auto folder = platform::PrivateTempDir::create();
  if (!folder) return tl::unexpected(folder.error());
  const auto file = folder->path() / "chart.xlsx";
  // Declared after the folder, so on an early return the handle is destroyed while the folder
  // object still exists.
  WorkbookHandle workbook(workbook_new(file.c_str()));
  if (workbook == nullptr) return tl::unexpected(std::string("the chart workbook could not be created"));
  const std::string sheet_name(kChartDataSheet);
  lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), sheet_name.c_str());
  if (sheet == nullptr) return tl::unexpected(std::string("the chart data sheet could not be added"));
  // Success is 0 in lxw_error, so the branch is taken on failure only.
  if (lxw_error error = worksheet_write_string(sheet, 0, 0, "Category", nullptr)) return writer_error(error);
  const auto n = static_cast<lxw_row_t>(chart.categories.size());
  for (lxw_row_t i = 0; i < n; ++i) {
    const std::string category = common::xml_fit_text(chart.categories[i]);
    if (lxw_error error = worksheet_write_string(sheet, i + 1, 0, category.c_str(), nullptr)) {
      return writer_error(error);
    }
  }
  const std::string number_format =
      common::xml_fit_text(chart.value_format.value_or(std::string(kDefaultValueFormat)));
  lxw_format* values_format = workbook_add_format(workbook.get());
  format_set_num_format(values_format, number_format.c_str());
  lxw_chart* native = workbook_add_chart(workbook.get(), chart_type(chart.kind));
  if (native == nullptr) return tl::unexpected(std::string("the chart could not be added"));
  for (std::size_t k = 0; k < chart.series.size(); ++k) {
    const ChartSeries& series = chart.series[k];
    const auto column = static_cast<lxw_col_t>(k + 1);
    const std::string name = common::xml_fit_text(series.name);
    if (lxw_error error = worksheet_write_string(sheet, 0, column, name.c_str(), nullptr)) return writer_error(error);
    for (lxw_row_t i = 0; i < n; ++i) {
      if (lxw_error error = worksheet_write_number(sheet, i + 1, column, series.values[i], values_format)) {
        return writer_error(error);
      }
    }
    // The ranges are passed as null here and set by row and column below, so no cell formula has
    // to be built or quoted. With 3 categories, series 0 takes its categories from A2:A4 and its
    // values from B2:B4.
    lxw_chart_series* added = chart_add_series(native, nullptr, nullptr);
    if (added == nullptr) return tl::unexpected(std::string("the chart series could not be added"));
    chart_series_set_name_range(added, sheet_name.c_str(), 0, column);
    chart_series_set_categories(added, sheet_name.c_str(), 1, 0, n, 0);
    chart_series_set_values(added, sheet_name.c_str(), 1, column, n, column);
    const lxw_color_t color = writer_color(series.color.value_or(std::string(kSeriesColors[k % 5])));
    lxw_chart_fill fill{.color = color, .none = 0, .transparency = 0};
    lxw_chart_line line{.color = color, .none = 0, .width = 2.5, .dash_type = 0, .transparency = 0};
    // Fill and line get the same colour because a line chart shows the line while bars and columns
    // show the fill.
    chart_series_set_fill(added, &fill);
    chart_series_set_line(added, &line);
  }
  // The font structure wants a writable name pointer, so the view is copied into a string that
  // must outlive the uses of font below.
  std::string font_name(font_family);
  lxw_chart_font font{};
  font.name = font_name.data();
  font.size = 14;
  // Without a chosen colour, the text colour is derived from the background.
  font.color = writer_color(chart.color.value_or(std::string(text_color_against(background))));
  chart_axis_set_num_font(native->x_axis, &font);
  chart_axis_set_num_font(native->y_axis, &font);
  chart_legend_set_font(native, &font);
  if (chart.title) {
    chart_title_set_name(native, common::xml_fit_text(*chart.title).c_str());
    chart_title_set_name_font(native, &font);
  }
  // The bars of a bar chart run sideways, so its values are on the x axis; the other kinds with
  // axes have them on y.
  chart_axis_set_num_format(chart.kind == "bar" ? native->x_axis : native->y_axis, number_format.c_str());
  // Chart and plot area are both painted in the background colour and lose their borders, so the
  // chart shows no frame of its own.
  lxw_chart_fill area{.color = writer_color(background), .none = 0, .transparency = 0};
  lxw_chart_line no_line{.color = 0, .none = 1, .width = 0, .dash_type = 0, .transparency = 0};
  chart_chartarea_set_fill(native, &area);
  chart_chartarea_set_line(native, &no_line);
  chart_plotarea_set_fill(native, &area);
  chart_plotarea_set_line(native, &no_line);
  // The library writes out a chart only once it has been inserted in a sheet. With 2 series the
  // data fills columns 0 to 2 and the chart goes to column 4, clear of the data.
  if (lxw_error error = worksheet_insert_chart(sheet, 0, static_cast<lxw_col_t>(chart.series.size() + 2), native)) {
    return writer_error(error);
  }
  // Closing is what writes the file, and it frees the workbook even when it fails. The handle
  // therefore gives up ownership first, as a second close would touch freed memory; sheet, native
  // and the formats are invalid from here on.
  if (lxw_error error = workbook_close(workbook.release())) return writer_error(error);
  auto bytes = common::read_regular_file(file, kWorkbookLimit);
  if (!bytes) return tl::unexpected(bytes.error().message);
  return std::move(*bytes);
}

}  // namespace

// Establishes what write_workbook takes for granted: a known kind, as many values as categories in
// each series, and colours that parse.
tl::expected<void, std::string> validate_chart_spec(const ChartSpec& chart) {
  if (chart.kind != "bar" && chart.kind != "column" && chart.kind != "line" && chart.kind != "pie") {
    return tl::unexpected(std::string("chart kind must be bar, column, line or pie"));
  }
  if (chart.categories.empty() || chart.categories.size() > 1000 || chart.series.empty() || chart.series.size() > 20) {
    return tl::unexpected(std::string("chart needs 1..1000 categories and 1..20 series"));
  }
  const bool pie = chart.kind == "pie";
  if (pie && chart.series.size() != 1) return tl::unexpected(std::string("pie chart needs one series"));
  if (auto valid = check_color(chart.color); !valid) return valid;
  for (const ChartSeries& series : chart.series) {
    const bool named = !common::trim_white_space_view(series.name).empty();
    // An empty value list passes this test, but the size comparison below rejects it because there
    // is at least one category.
    const bool finite = std::all_of(series.values.begin(), series.values.end(), [](double v) { return std::isfinite(v); });
    if (!named || series.values.size() != chart.categories.size() || !finite) {
      return tl::unexpected(std::string("chart series need names and finite values matching categories"));
    }
    if (pie) {
      double total = 0;
      bool nonnegative = true;
      for (double v : series.values) {
        nonnegative = nonnegative && v >= 0;
        total += v;
      }
      // Shares of a pie need a total to divide by: the values 0 and 0 are refused, while 3 and 0
      // pass.
      if (!nonnegative || !(total > 0)) return tl::unexpected(std::string("pie values must be nonnegative with a positive total"));
    }
    if (auto valid = check_color(series.color); !valid) return valid;
  }
  return {};
}

tl::expected<std::string, std::string> open_xlsx_chart_part(std::string workbook) {
  auto archive = common::ZipArchive::open_bytes(std::move(workbook));
  if (!archive) return tl::unexpected(archive.error().message);
  // The workbook is written with a single chart, and the library numbers charts from 1, so this
  // name is the one to expect.
  const auto index = archive->find(kChartEntry);
  if (!index) return tl::unexpected(std::string("the workbook has no entry ") + std::string(kChartEntry));
  auto text = archive->read_entry(*index, kChartPartLimit);
  if (!text) return tl::unexpected(text.error().message);
  if (!common::is_valid_utf8(*text)) return tl::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*text);
}

tl::expected<NativeChartPart, std::string> build_native_chart_part(const ChartSpec& chart, std::string_view font_family,
                                                                   std::string_view background) {
  if (auto valid = validate_chart_spec(chart); !valid) return tl::unexpected(valid.error());
  auto workbook = write_workbook(chart, font_family, background);
  if (!workbook) return tl::unexpected(workbook.error());
  // Passes a copy, because the function consumes its argument and the workbook bytes are still
  // needed for the result.
  auto xml = open_xlsx_chart_part(*workbook);
  if (!xml) return tl::unexpected(xml.error());
  // Asks for straight segments between points. The schema puts c:smooth at the end of a line
  // series, hence the insertion right before each closing tag.
  if (chart.kind == "line") *xml = common::replace_all(*xml, "</c:ser>", R"(<c:smooth val="0"/></c:ser>)");
  // The schema wants c:externalData ahead of c:printSettings; if there are no print settings, the
  // end of the chart space is the right place.
  const std::string anchor = xml->find("<c:printSettings>") != std::string::npos ? "<c:printSettings>" : "</c:chartSpace>";
  const auto at = xml->find(anchor);
  if (at != std::string::npos) xml->insert(at, kExternalData);
  return NativeChartPart{std::move(*xml), std::move(*workbook)};
}

}  // namespace tarvo::documents
