#include "documents/presentation/model/table_fitting.hpp"

#include "documents/presentation/model/deck_validation.hpp"
#include "documents/presentation/model/number_text.hpp"

#include <fmt/format.h>

#include <cmath>

namespace tarvo::documents {
namespace {

constexpr double kCellMargins = 8;  // 4 points on each side
constexpr double kCellLineFactor = 1.1;

bool positive(double value) { return std::isfinite(value) && value > 0; }

std::optional<std::string> fit_table(TableElement& table, std::size_t slide, std::size_t element) {
  if (!table.column_widths) return std::nullopt;
  std::vector<double>& widths = *table.column_widths;
  const double width = table.geometry.width;
  double sum = 0;
  for (double w : widths) sum += w;
  if (table.rows.empty() || table.rows.front().size() != widths.size() || !positive(width) || !positive(sum)) {
    return std::nullopt;
  }
  for (double w : widths) {
    if (!positive(w) || !(w * width / sum > 8)) return std::nullopt;
  }
  if (std::fabs(sum - width) <= 0.1) return std::nullopt;
  const std::vector<double> requested = widths;
  for (double& w : widths) w = w * width / sum;
  return fmt::format(
      "Slide {}, table element {}: column proportions {} (sum {}pt) fitted to the authored {}pt frame: {}. Inspect "
      "the rendered column wrapping.",
      slide, element, number_list_text(requested), display_number(sum), display_number(width), number_list_text(widths));
}

void measure_table(LayoutCollector& collector, const TableElement& table, const std::string& font) {
  const std::size_t rows = table.rows.size();
  const std::size_t columns = table.rows.front().size();
  const double row_height = table.geometry.height / static_cast<double>(rows);
  const double column_width = table.geometry.width / static_cast<double>(columns);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < table.rows[r].size(); ++c) {
      const double width = table.column_widths ? (*table.column_widths)[c] : column_width;
      text_overflow_diagnostic(collector, table.rows[r][c], table.size, font, kCellLineFactor, width - kCellMargins,
                               row_height - kCellMargins, TableCellPosition{r + 1, c + 1});
    }
  }
}

}  // namespace

std::vector<std::string> table_column_width_findings(PresentationSpec& deck) {
  std::vector<std::string> findings;
  for (std::size_t s = 0; s < deck.slides.size(); ++s) {
    auto& elements = deck.slides[s].elements;
    for (std::size_t e = 0; e < elements.size(); ++e) {
      auto* table = std::get_if<TableElement>(&elements[e]);
      if (table == nullptr) continue;
      if (auto finding = fit_table(*table, s + 1, e + 1)) findings.push_back(std::move(*finding));
    }
  }
  return findings;
}

tl::expected<std::vector<LayoutMeasurement>, std::string> deck_text_overflow_findings(const PresentationSpec& deck) {
  if (auto valid = validate_deck_elements(deck); !valid) return tl::unexpected(valid.error());
  LayoutCollector collector;
  for (std::size_t s = 0; s < deck.slides.size(); ++s) {
    collector.slide = s;
    const auto& elements = deck.slides[s].elements;
    for (std::size_t e = 0; e < elements.size(); ++e) {
      collector.element = e;
      if (const auto* text = std::get_if<TextElement>(&elements[e])) {
        text_overflow_diagnostic(collector, text->text, text->size, text->font.value_or(deck.font), text->line_spacing,
                                 text->geometry.width, text->geometry.height, std::nullopt);
      } else if (const auto* table = std::get_if<TableElement>(&elements[e])) {
        measure_table(collector, *table, deck.font);
      }
    }
  }
  return std::move(collector.findings);
}

}  // namespace tarvo::documents
