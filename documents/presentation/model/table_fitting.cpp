#include "documents/presentation/model/table_fitting.hpp"

#include "documents/presentation/model/deck_validation.hpp"
#include "documents/presentation/model/number_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <vector>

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

// The smallest size a table's text is set at to keep it on its slide, the
// smallest the deck's rules allow.
constexpr double kSmallestTableSize = 10;
// A cell's line as LibreOffice draws it: the fonts' own line height at the
// cells' line spacing, taller than the advisory measure assumes.
constexpr double kDrawnCellLine = 1.35;

// How tall each row is drawn: as tall as its authored share of the frame,
// or taller where a cell's wrapped lines need it.
std::vector<double> drawn_row_heights(const TableElement& table, double size, const std::string& font) {
  const std::size_t columns = table.rows.front().size();
  const double row_height = table.geometry.height / static_cast<double>(table.rows.size());
  const double column_width = table.geometry.width / static_cast<double>(columns);
  std::vector<double> heights;
  for (const auto& row : table.rows) {
    double tallest = row_height;
    for (std::size_t c = 0; c < row.size(); ++c) {
      const bool given = table.column_widths && c < table.column_widths->size();
      const double width = given ? (*table.column_widths)[c] : column_width;
      const TextLayoutEstimate lines = estimate_text_lines(row[c], font, size, width - kCellMargins);
      tallest = std::max(tallest, static_cast<double>(lines.lines.size()) * size * kDrawnCellLine + kCellMargins);
    }
    heights.push_back(tallest);
  }
  return heights;
}

double drawn_table_height(const TableElement& table, double size, const std::string& font) {
  double height = 0;
  for (const double row : drawn_row_heights(table, size, font)) height += row;
  return height;
}

// The body rows of each slide a table is split over, each part as many rows
// as fit below the header row, which every part repeats; nothing when even
// the header and one row do not fit.
std::optional<std::vector<std::size_t>> split_rows(const std::vector<double>& heights, double room) {
  std::vector<std::size_t> parts;
  double used = heights.front();
  std::size_t count = 0;
  for (std::size_t r = 1; r < heights.size(); ++r) {
    if (heights.front() + heights[r] > room) return std::nullopt;
    if (used + heights[r] > room) {
      parts.push_back(count);
      used = heights.front();
      count = 0;
    }
    used += heights[r];
    ++count;
  }
  parts.push_back(count);
  return parts;
}

// The slides a table does not fit on at its smallest size: the table keeps
// the rows that fit on its own slide, and slides of the table alone follow,
// each with the header row, the rest of the rows, the table's place and its
// rows' authored height, and the slide's background and sources. They go in
// after slide `s` and the `placed` slides its other tables were split onto
// already. The count of slides added, or nothing when no split fits or the
// deck would pass its slide limit.
std::optional<std::size_t> split_table(PresentationSpec& deck, std::size_t s, std::size_t e, double size,
                                       std::size_t placed) {
  const auto& table = std::get<TableElement>(deck.slides[s].elements[e]);
  if (table.rows.size() < 3) return std::nullopt;
  const double room = deck.height - table.geometry.y;
  const std::vector<double> heights = drawn_row_heights(table, size, deck.font);
  const auto parts = split_rows(heights, room);
  if (!parts || parts->size() < 2 || deck.slides.size() + parts->size() - 1 > kMaxDeckSlides) return std::nullopt;
  const TableElement whole = table;
  // Each part's frame is the authored one shared by the rows it holds, and
  // never shorter than those rows' lines drawn: a part keeping the whole
  // table's row height would give its rows no room for a line.
  const auto part_table = [&](std::size_t first, std::size_t count) {
    TableElement part = whole;
    part.size = size;
    part.rows.assign(1, whole.rows.front());
    part.rows.insert(part.rows.end(), whole.rows.begin() + static_cast<std::ptrdiff_t>(first),
                     whole.rows.begin() + static_cast<std::ptrdiff_t>(first + count));
    double drawn = heights.front();
    for (std::size_t r = first; r < first + count; ++r) drawn += heights[r];
    part.geometry.height = std::max(std::min(whole.geometry.height, room), drawn);
    return part;
  };
  std::vector<DeckSlide> added;
  std::size_t next = 1 + (*parts)[0];
  for (std::size_t p = 1; p < parts->size(); ++p) {
    DeckSlide slide;
    slide.background = deck.slides[s].background;
    slide.sources = deck.slides[s].sources;
    slide.elements.emplace_back(part_table(next, (*parts)[p]));
    added.push_back(std::move(slide));
    next += (*parts)[p];
  }
  deck.slides[s].elements[e] = part_table(1, (*parts)[0]);
  deck.slides.insert(deck.slides.begin() + static_cast<std::ptrdiff_t>(s + 1 + placed), std::make_move_iterator(added.begin()),
                     std::make_move_iterator(added.end()));
  return added.size();
}

}  // namespace

std::vector<std::string> fit_tables_to_slides(PresentationSpec& deck, std::vector<SplitSlide>* split) {
  std::vector<std::string> findings;
  // the slides added before slide `s`, so that s - added + 1 is the model's
  std::size_t added_before = 0;
  for (std::size_t s = 0; s < deck.slides.size(); ++s) {
    std::size_t placed = 0;
    for (std::size_t e = 0; e < deck.slides[s].elements.size(); ++e) {
      auto* table = std::get_if<TableElement>(&deck.slides[s].elements[e]);
      if (table == nullptr || table->rows.empty() || table->rows.front().empty()) continue;
      const double room = deck.height - table->geometry.y;
      const double drawn = drawn_table_height(*table, table->size, deck.font);
      if (!positive(room) || drawn <= room) continue;
      double size = std::floor(table->size);
      while (size > kSmallestTableSize && drawn_table_height(*table, size, deck.font) > room) size -= 1;
      size = std::max(size, kSmallestTableSize);
      const std::string reach = fmt::format("Slide {}, table element {}: its {} rows at {}pt reach about {:.0f}pt, past the {}pt slide; ",
                                            s + 1, e + 1, table->rows.size(), display_number(table->size),
                                            table->geometry.y + drawn, display_number(deck.height));
      if (drawn_table_height(*table, size, deck.font) <= room) {
        findings.push_back(reach + fmt::format("its text is set at {}pt so every row stays on the slide. Inspect the "
                                               "rendered table.",
                                               display_number(size)));
        if (size < table->size) table->size = size;
        continue;
      }
      const std::size_t rows = table->rows.size();
      if (const auto added = split_table(deck, s, e, size, placed)) {
        const std::size_t first = s + 2 + placed;
        const std::size_t last = first + *added - 1;
        findings.push_back(reach + fmt::format("even at {}pt it would leave the slide, so its text is set at {}pt and "
                                               "its {} rows are split: the rows that fit stay here and the rest go on "
                                               "{} {}, each with the header row. Later slides are numbered on from "
                                               "there; inspect the rendered tables.",
                                               display_number(kSmallestTableSize), display_number(size), rows - 1,
                                               first == last ? "slide" : "slides",
                                               first == last ? std::to_string(first)
                                                             : fmt::format("{} to {}", first, last)));
        if (split) {
          for (std::size_t p = 0; p < *added; ++p) split->push_back({first + p, s - added_before + 1, p + 2});
        }
        placed += *added;
        continue;
      }
      findings.push_back(reach + fmt::format("even at {}pt rows would leave the slide, so split the table over two "
                                             "slides or cut rows.",
                                             display_number(size)));
      if (size < table->size) table->size = size;
    }
    s += placed;
    added_before += placed;
  }
  return findings;
}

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

tl::expected<std::vector<LayoutMeasurement>, std::string> deck_text_overflow_findings(const PresentationSpec& deck,
                                                                                      std::span<const SplitSlide> split) {
  if (auto valid = validate_deck_elements(deck, split); !valid) return tl::unexpected(valid.error());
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
