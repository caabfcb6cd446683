/*
 * Checks the native chart builder through its results: the messages of the validation, then the
 * chart XML and the workbook that comes with it. Most inputs start from a plain generated chart
 * and change a field or two, so a refusal can be traced to that change. The XML is searched for
 * literal fragments and not parsed, so a different attribute order or spacing in the builder's
 * output would fail these tests too.
 */
#include "documents/presentation/chart/native_chart.hpp"

#include "common/files/zip.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tarvo::documents {
namespace {

// Series k holds the value 1 + k in every category, a finite and positive filler, so only the kind
// and the counts decide whether the plain chart is valid.
ChartSpec chart_of(std::string kind, std::size_t categories, std::size_t series) {
  ChartSpec chart;
  chart.kind = std::move(kind);
  for (std::size_t i = 0; i < categories; ++i) chart.categories.push_back("c" + std::to_string(i));
  for (std::size_t k = 0; k < series; ++k) {
    chart.series.push_back({"s" + std::to_string(k), std::vector<double>(categories, 1.0 + static_cast<double>(k)), std::nullopt});
  }
  return chart;
}

// An empty string stands for a valid chart, which lets one table hold both outcomes.
std::string rule(const ChartSpec& chart) {
  const auto valid = validate_chart_spec(chart);
  return valid ? std::string() : valid.error();
}

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// An archive or entry that cannot be read gives empty text, so the caller's search ends in an
// ordinary failed expectation.
std::string entry(const std::string& workbook, std::string_view name) {
  auto archive = common::ZipArchive::open_bytes(workbook);
  if (!archive) return {};
  const auto index = archive->find(name);
  return index ? archive->read_entry(*index, 1 << 24).value_or("") : std::string();
}

TEST(NativeChart, Rules) {
  constexpr std::string_view kCounts = "chart needs 1..1000 categories and 1..20 series";
  constexpr std::string_view kSeries = "chart series need names and finite values matching categories";
  constexpr std::string_view kPie = "pie values must be nonnegative with a positive total";
  auto with = [](ChartSpec chart, auto change) {
    change(chart);
    return chart;
  };
  struct Case {
    ChartSpec chart;
    std::string_view expected;
  };
  // Several rows break two rules at once to fix which is reported. Two pie series with a blank
  // name give the single-series message, a NaN in a pie gives the series message and not the total
  // one, and a bad chart colour is reported before a bad series colour. Negative zero counts as
  // nonnegative, and U+3000, the ideographic space, counts as blank. The message shows a colour
  // without its #.
  const Case cases[] = {
      {chart_of("bar", 1, 1), ""},
      {chart_of("column", 1000, 20), ""},
      {chart_of("bar", 0, 1), kCounts},
      {chart_of("bar", 1001, 1), kCounts},
      {chart_of("bar", 1, 0), kCounts},
      {chart_of("bar", 1, 21), kCounts},
      {chart_of("Bar", 1, 1), "chart kind must be bar, column, line or pie"},
      {chart_of("area", 1, 1), "chart kind must be bar, column, line or pie"},
      {with(chart_of("pie", 2, 2), [](ChartSpec& c) { c.series[0].name = " "; }), "pie chart needs one series"},
      {with(chart_of("pie", 2, 1), [](ChartSpec& c) { c.series[0].values = {0, 0}; }), kPie},
      {with(chart_of("pie", 2, 1), [](ChartSpec& c) { c.series[0].values = {-1, 5}; }), kPie},
      {with(chart_of("pie", 2, 1), [](ChartSpec& c) { c.series[0].values = {-0.0, 3}; }), ""},
      {with(chart_of("pie", 2, 1), [](ChartSpec& c) { c.series[0].values = {NAN, 3}; }), kSeries},
      {with(chart_of("line", 2, 1), [](ChartSpec& c) { c.series[0].name = " \u3000"; }), kSeries},
      {with(chart_of("line", 2, 1), [](ChartSpec& c) { c.series[0].values = {1}; }), kSeries},
      {with(chart_of("line", 2, 1),
            [](ChartSpec& c) {
              c.color = "12";
              c.series[0].color = "34";
            }),
       "expected six-digit RGB color, got 12"},
      {with(chart_of("line", 2, 1), [](ChartSpec& c) { c.series[0].color = "#34"; }), "expected six-digit RGB color, got 34"},
  };
  for (const auto& c : cases) EXPECT_EQ(rule(c.chart), c.expected) << c.chart.kind << c.chart.categories.size();
}

TEST(NativeChart, TextColourFollowsTheBackground) {
  struct Case {
    std::string_view background;
    std::optional<std::string> color;
    std::string_view text;
  };
  const Case cases[] = {
      {"111315", std::nullopt, "F5F3EF"},
      // Neither theme text reaches 4.5 on mid grey: black does (5.3).
      {"808080", std::nullopt, "000000"},
      {"FFFFFF", std::nullopt, "30343B"},
      {"#FFFFFF", std::string("#0A0B0C"), "0A0B0C"},
  };
  for (const auto& c : cases) {
    ChartSpec chart = chart_of("column", 2, 1);
    // A colour set on the chart wins over the one derived from the background, and its # is
    // dropped in the XML.
    chart.color = c.color;
    chart.title = "Sales";
    const auto part = build_native_chart_part(chart, "Deck Sans", c.background);
    ASSERT_TRUE(part) << part.error();
    // Axis numbers, category labels, legend and title all carry it.
    EXPECT_GE(count(part->chart_xml, fmt::format(R"(<a:srgbClr val="{}"/>)", c.text)), 4u) << c.background;
    // DrawingML gives font sizes in hundredths of a point, so this is 14 pt.
    EXPECT_NE(part->chart_xml.find(R"(sz="1400")"), std::string::npos);
    EXPECT_NE(part->chart_xml.find(R"(typeface="Deck Sans")"), std::string::npos);
  }
}

TEST(NativeChart, WorkbookAndAdaptedChartPart) {
  ChartSpec line = chart_of("line", 3, 6);
  line.value_format = "0.0%";
  const auto part = build_native_chart_part(line, "Arial", "111315");
  ASSERT_TRUE(part) << part.error();
  EXPECT_EQ(count(part->chart_xml, "</c:ser>"), 6u);
  EXPECT_EQ(count(part->chart_xml, R"(<c:smooth val="0"/></c:ser>)"), 6u);
  EXPECT_EQ(count(part->chart_xml, R"(<c:externalData r:id="rIdWorkbook"><c:autoUpdate val="1"/></c:externalData>)"), 1u);
  // The chart schema fixes the order of the children of chartSpace, with externalData before
  // printSettings. The second part may be absent, so npos is accepted for it.
  const auto external = part->chart_xml.find("<c:externalData");
  const auto print = part->chart_xml.find("<c:printSettings>");
  EXPECT_TRUE(print == std::string::npos || external < print);
  EXPECT_LT(external, part->chart_xml.find("</c:chartSpace>"));
  // The sixth series takes the first default colour again.
  EXPECT_EQ(count(part->chart_xml, R"(<a:srgbClr val="167D8D"/>)"), 4u);
  EXPECT_NE(part->chart_xml.find(R"(formatCode="0.0%")"), std::string::npos);
  // Categories take column A, so the first series has its name in B1. The reference resolves only
  // if the workbook's sheet has the same name, which the next check covers.
  EXPECT_NE(part->chart_xml.find("ChartData!$B$1"), std::string::npos);
  EXPECT_NE(entry(part->workbook, "xl/workbook.xml").find(R"(name="ChartData")"), std::string::npos);
  EXPECT_NE(entry(part->workbook, "xl/sharedStrings.xml").find("<t>Category</t>"), std::string::npos);
  // Six series: the chart sits at column index 8.
  EXPECT_NE(entry(part->workbook, "xl/drawings/drawing1.xml").find("<xdr:from><xdr:col>8</xdr:col>"), std::string::npos);

  const auto bar = build_native_chart_part(chart_of("bar", 2, 1), "Arial", "FFFFFF");
  ASSERT_TRUE(bar) << bar.error();
  EXPECT_EQ(count(bar->chart_xml, "<c:smooth"), 0u);
  EXPECT_NE(bar->chart_xml.find(R"(<c:barDir val="bar"/>)"), std::string::npos);
  // The chart's column is the series count plus 2, which clears the category column and the series
  // and leaves one column free: 1 + 2 = 3 here, 6 + 2 = 8 above.
  EXPECT_NE(entry(bar->workbook, "xl/drawings/drawing1.xml").find("<xdr:from><xdr:col>3</xdr:col>"), std::string::npos);
  // The builder applies the validation itself, so a caller that skips it gets the same message.
  EXPECT_EQ(build_native_chart_part(chart_of("pie", 2, 2), "Arial", "FFFFFF").error(), "pie chart needs one series");
}

}  // namespace
}  // namespace tarvo::documents
