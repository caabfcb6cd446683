/*
 * Turns broken deck values into readable sentences, one fault to a line. Each element kind has a
 * rule function that gives back its first fault, or an empty optional when the element passes.
 * check_slide runs those functions over one slide, puts the slide and element number in front and
 * appends to a list shared by the whole run. validate_deck_elements settles the deck-wide rules
 * first, since the box checks compare against the canvas size, and joins the list at the end.
 * Nothing is kept between calls.
 */
#include "documents/presentation/model/deck_validation.hpp"

#include "common/text/unicode.hpp"
#include "documents/presentation/chart/native_chart.hpp"
#include "documents/presentation/model/image_fit.hpp"
#include "documents/presentation/model/number_text.hpp"
#include "documents/presentation/model/rgb_color.hpp"
#include "documents/presentation/model/text_fit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tarvo::documents {
namespace {

using Check = std::optional<std::string>;

constexpr double kEdgeTolerance = 0.01;
constexpr std::string_view kShapeNames[] = {"rect",    "round_rect", "ellipse",    "line",       "arrow",
                                            "up_arrow", "down_arrow", "left_arrow", "right_arrow"};

// An absent colour is no fault. A present one is parsed only for its error; the parsed value is
// dropped.
Check color_fault(const std::optional<std::string>& color) {
  if (!color) return std::nullopt;
  if (auto parsed = parse_rgb_hex(*color); !parsed) return parsed.error();
  return std::nullopt;
}

// Wrapping the string makes it a present colour, so it is parsed even when empty.
Check color_fault(const std::string& color) { return color_fault(std::optional<std::string>(color)); }

Check text_fault(std::string_view text, double size) {
  if (auto valid = validate_text_content(text, size); !valid) return valid.error();
  return std::nullopt;
}

bool blank(const std::string& text) { return common::trim_white_space_view(text).empty(); }

// Stops at the first broken rule, so a text element with two faults shows the second only after
// the first is repaired.
Check text_rules(const TextElement& e) {
  // NaN compares false with both bounds and would slip through, hence the isfinite test in front.
  if (!std::isfinite(e.line_spacing) || e.line_spacing < 0.5 || e.line_spacing > 3.0) {
    return "line_spacing must be 0.5..3.0";
  }
  if (e.font && blank(*e.font)) return "font must not be blank";
  if (e.vertical_align && *e.vertical_align != "top" && *e.vertical_align != "middle" && *e.vertical_align != "bottom") {
    return "vertical_align must be top, middle or bottom";
  }
  if (auto fault = text_fault(e.text, e.size)) return fault;
  if (auto fault = color_fault(e.color)) return fault;
  if (e.align && *e.align != "left" && *e.align != "center" && *e.align != "right") {
    return "align must be left, center or right";
  }
  return std::nullopt;
}

Check image_rules(const ImageElement& e) {
  if (e.crop) {
    if (auto valid = validate_crop_insets(*e.crop); !valid) return valid.error();
  }
  // The fit names are matched exactly and must stay the two that fit_image_in_frame accepts.
  if (blank(e.alt) || (e.fit != "contain" && e.fit != "cover")) {
    return "image requires meaningful alt text and contain/cover fit";
  }
  return std::nullopt;
}

Check table_rules(const TableElement& e) {
  for (const auto* fill : {&e.header_fill, &e.body_fill, &e.header_color}) {
    if (auto fault = color_fault(*fill)) return fault;
  }
  // The first row sets the column count. An empty table counts as 0 here, because front() on an
  // empty vector is undefined; the row check below then refuses it.
  const std::size_t columns = e.rows.empty() ? 0 : e.rows.front().size();
  if (e.column_widths) {
    const auto& widths = *e.column_widths;
    double sum = 0;
    for (double w : widths) sum += w;
    const bool each = std::all_of(widths.begin(), widths.end(), [](double w) { return std::isfinite(w) && w > 8; });
    // The sum may be off by 0.1pt: widths 100 and 95.25 suit a table 195.25pt wide, while 100 and
    // 95 miss it by 0.25 and fail. The negated comparison also refuses a NaN sum.
    if (widths.size() != columns || !each || !(std::fabs(sum - e.geometry.width) <= 0.1)) {
      return fmt::format(
          "column_widths must match {} columns, each exceed 8pt, and sum to table width {}pt; received {} (sum "
          "{}pt). Repair this table's column_widths; reuse_draft alone cannot fix invalid geometry",
          columns, display_number(e.geometry.width), number_list_text(widths), display_number(sum));
    }
  }
  if (auto fault = color_fault(e.color)) return fault;
  const bool rectangular = std::all_of(e.rows.begin(), e.rows.end(), [&](const auto& row) { return row.size() == columns; });
  // Must come before the divisions below: a floating-point division by zero columns gives
  // infinity, which would pass the "greater than 8" test.
  if (e.rows.empty() || e.rows.size() > 100 || columns < 1 || columns > 30 || !rectangular) {
    return "table must have rectangular, nonempty rows";
  }
  // Uses the average cell, and exactly 8pt is refused: 240pt over 30 columns leaves nothing
  // between two 4pt margins. The negated form also catches NaN, which can get here because a bad
  // box does not stop the kind rules.
  if (!(e.geometry.width / static_cast<double>(columns) > 8) || !(e.geometry.height / static_cast<double>(e.rows.size()) > 8)) {
    return "table cells must have positive content space after 4pt margins";
  }
  // The first bad cell ends the search; its row and column are counted from 1 in the message.
  for (std::size_t r = 0; r < e.rows.size(); ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      if (auto fault = text_fault(e.rows[r][c], e.size)) return fmt::format("table row {}, column {}: {}", r + 1, c + 1, *fault);
    }
  }
  return std::nullopt;
}

Check chart_rules(const ChartElement& e) {
  if (auto valid = validate_chart_spec(e.chart); !valid) return valid.error();
  return std::nullopt;
}

Check shape_rules(const ShapeElement& e) {
  if (std::find(std::begin(kShapeNames), std::end(kShapeNames), e.shape) == std::end(kShapeNames)) {
    return "shape must be rect, round_rect, ellipse, line or arrow";
  }
  if (auto fault = color_fault(e.fill)) return fault;
  if (auto fault = color_fault(e.stroke)) return fault;
  if (!std::isfinite(e.stroke_width) || e.stroke_width < 0 || e.stroke_width > 20) return "stroke_width must be 0..20pt";
  // An empty optional means "not drawn", so a shape lacking both fill and stroke would be
  // invisible.
  if (!e.fill && !e.stroke) return "shape needs fill or stroke";
  return std::nullopt;
}

// The case numbers follow the order of the alternatives in the Element variant. Reordering them
// there without changing this switch makes std::get throw.
Check kind_rules(const Element& element) {
  switch (element.index()) {
    case 0: return text_rules(std::get<TextElement>(element));
    case 1: return image_rules(std::get<ImageElement>(element));
    case 2: return table_rules(std::get<TableElement>(element));
    case 3: return chart_rules(std::get<ChartElement>(element));
    default: return shape_rules(std::get<ShapeElement>(element));
  }
}

// The finite tests keep NaN and infinity out before the sums; zero width or height is refused too,
// even for a line.
bool inside_canvas(const ElementGeometry& g, double width, double height) {
  return std::isfinite(g.x) && std::isfinite(g.y) && std::isfinite(g.width) && std::isfinite(g.height) && g.x >= 0 &&
         g.y >= 0 && g.width > 0 && g.height > 0 && g.x + g.width <= width + kEdgeTolerance &&
         g.y + g.height <= height + kEdgeTolerance;
}

// "slide {n}", and for a slide a split added the model's slide it came from.
std::string slide_name(std::size_t n, std::span<const SplitSlide> split) {
  const auto added = std::find_if(split.begin(), split.end(), [&](const SplitSlide& s) { return s.slide == n; });
  if (added == split.end()) return fmt::format("slide {}", n);
  return fmt::format("slide {} (part {} of the table split from slide {})", n, added->part, added->sent);
}

// `index` counts from 1 and must not exceed the slide count, as it is used unchecked to reach the
// slide. Faults are appended to `problems`, which may already hold those of earlier slides.
void check_slide(const PresentationSpec& deck, std::size_t index, std::span<const SplitSlide> split,
                 std::vector<std::string>& problems) {
  const DeckSlide& slide = deck.slides[index - 1];
  const std::string n = slide_name(index, split);
  // A slide with a wrong element count gets this one line; its background, elements and sources
  // are not looked at.
  if (slide.elements.empty() || slide.elements.size() > 200) {
    problems.push_back(fmt::format("{} needs 1..200 elements", n));
    return;
  }
  if (auto fault = color_fault(slide.background)) problems.push_back(fmt::format("{}: {}", n, *fault));
  for (std::size_t m = 1; m <= slide.elements.size(); ++m) {
    const Element& element = slide.elements[m - 1];
    const ElementGeometry& g = element_geometry(element);
    // A box fault does not skip the kind rules, so one element can add two lines.
    if (!inside_canvas(g, deck.width, deck.height)) {
      problems.push_back(fmt::format(
          "{}, element {}: element lies outside canvas or has invalid dimensions (x={}, y={}, width={}, "
          "height={}; canvas {}x{})",
          n, m, display_number(g.x), display_number(g.y), display_number(g.width), display_number(g.height),
          display_number(deck.width), display_number(deck.height)));
    }
    if (auto fault = kind_rules(element)) problems.push_back(fmt::format("{}, element {}: {}", n, m, *fault));
  }
  // A slide with no sources passes, since all_of is true for an empty list. Several bad sources
  // still give a single line.
  const bool public_sources = std::all_of(slide.sources.begin(), slide.sources.end(), [](const std::string& source) {
    return source.starts_with("https://") || source.starts_with("http://");
  });
  if (!public_sources) problems.push_back(fmt::format("{}: sources must be ordinary public URLs", n));
}

}  // namespace

tl::expected<void, std::string> validate_deck_elements(const PresentationSpec& deck, std::span<const SplitSlide> split) {
  if (deck.slides.empty() || deck.slides.size() > kMaxDeckSlides) return tl::unexpected(std::string("use 1..100 slides"));
  // The finite test refuses NaN, which would otherwise make the later edge comparisons
  // meaningless.
  auto canvas = [](double side) { return std::isfinite(side) && side >= 100 && side <= 3000; };
  if (!canvas(deck.width) || !canvas(deck.height)) return tl::unexpected(std::string("invalid canvas dimensions"));
  if (auto fault = color_fault(deck.background)) return tl::unexpected(*fault);
  std::vector<std::string> problems;
  for (std::size_t n = 1; n <= deck.slides.size(); ++n) check_slide(deck, n, split, problems);
  if (problems.empty()) return {};
  std::string text;
  // The newline goes before each problem but the first, so the text has no trailing newline.
  for (const auto& problem : problems) text += (text.empty() ? "" : "\n") + problem;
  return tl::unexpected(std::move(text));
}

}  // namespace tarvo::documents
