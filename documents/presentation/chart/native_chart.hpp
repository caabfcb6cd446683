#pragma once

// Charts of a deck as editable native charts: the chart rules, and the
// chart part's XML with the bytes of the small "ChartData" workbook that
// holds its data, so that a presentation program can open the data for
// editing. The XLSX writer lays the chart out; its chart part is read back
// out of the saved workbook and adapted for use inside a presentation.

#include "documents/presentation/model/deck.hpp"

#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::documents {

inline constexpr std::string_view kChartDataSheet = "ChartData";
inline constexpr std::string_view kWorkbookRelationshipId = "rIdWorkbook";

struct NativeChartPart {
  std::string chart_xml;
  std::string workbook;  // XLSX bytes
};

// Nothing, or the first rule the chart breaks.
tl::expected<void, std::string> validate_chart_spec(const ChartSpec& chart);

// `background` is the slide's effective background colour; the chart text
// takes a light or a dark colour by its brightness unless the chart names
// one.
tl::expected<NativeChartPart, std::string> build_native_chart_part(const ChartSpec& chart, std::string_view font_family,
                                                                   std::string_view background);

// The chart part "xl/charts/chart1.xml" of a saved workbook, decoded as
// UTF-8; the ZIP reader's text when it is missing or unreadable.
tl::expected<std::string, std::string> open_xlsx_chart_part(std::string workbook);

}  // namespace tarvo::documents
