#pragma once

// How a text wraps in its box, estimated from per-character width factors
// rather than real font metrics: boxes are written at fixed sizes with no
// automatic fitting, so text that needs more height than its box has is
// reported to the model as advisory findings, never as an error. Also the
// rule check of a text box's or table cell's text and size.

#include "documents/records/tool_results.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

inline constexpr std::string_view kMeasurementBackend = "character_estimate";
inline constexpr std::string_view kTextOverflowCode = "estimated_text_overflow";
inline constexpr std::string_view kFontSizeError = "font size must be 10..160 points; cut content instead of shrinking it";
inline constexpr std::string_view kCitationTokenError = "replace tool citation tokens with source URLs";

struct EstimatedLine {
  std::string text;
  double width = 0;  // points
};

struct TextLayoutEstimate {
  std::vector<EstimatedLine> lines;
  double font_size = 0;
  std::string measurement_backend;
  std::string requested_font_family;
  std::vector<std::string> resolved_font_families;
};

using LayoutMeasurement = LayoutWarning;

// The findings of one sweep and where it stands (both counted from 0).
struct LayoutCollector {
  std::vector<LayoutMeasurement> findings;
  std::size_t slide = 0;
  std::size_t element = 0;
};

struct TableCellPosition {
  std::size_t row = 0;  // counted from 1
  std::size_t column = 0;
};

// A size that is not finite and positive counts as 24 points, a width that
// is not as 1 point.
TextLayoutEstimate estimate_text_lines(std::string_view text, std::string_view font_family, double font_size,
                                       double available_width);

// Appends one "estimated_text_overflow" finding when the estimated lines
// need more than the available height plus 0.15 of the font size.
void text_overflow_diagnostic(LayoutCollector& collector, std::string_view text, double font_size,
                              std::string_view font_family, double line_factor, double available_width,
                              double available_height, std::optional<TableCellPosition> cell);

tl::expected<void, std::string> validate_text_content(std::string_view text, double font_size);

}  // namespace tarvo::documents
