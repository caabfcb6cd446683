/*
 * Splits each newline-separated paragraph into tokens, lays them greedily into lines by summed
 * character widths, and turns the line count into a height that is compared with the box. The text
 * and its size are never changed; a shortage becomes a finding appended to the caller's collector,
 * whose slide and element counters must be set before the call. The check of size and citation
 * tokens is separate and measures nothing.
 */
#include "documents/presentation/model/text_fit.hpp"

#include "common/text/unicode.hpp"
#include "documents/text/citation_tokens.hpp"

#include <fmt/format.h>

#include <cmath>

namespace tarvo::documents {
namespace {

// From this scalar up a character counts a full font size wide and is a token of its own, so a
// line may break between two of them without a space.
constexpr char32_t kWideScripts = 0x2E80;

// The result is a fraction of the font size, so 'm' at 20 points counts 16.4 points. The order of
// the tests matters: the combining marks and variation selectors must return 0 before the range
// tests give them a width, and 'M', 'W' and 'I' must be caught before the A to Z range.
double width_factor(char32_t c) {
  if ((c >= 0x300 && c <= 0x36F) || (c >= 0xFE00 && c <= 0xFE0F) || c == 0x200D) return 0;
  if (c == 'M' || c == 'W' || c == 'm' || c == 'w') return 0.82;
  switch (c) {
    case '\t': case ' ': case '!': case ',': case '.': case ':': case ';': case 'I': case 'i': case 'l':
    case 0x2018: case 0x2019: case 0x201C: case 0x201D:
      return 0.28;
    default:
      break;
  }
  if (c >= 'A' && c <= 'Z') return 0.64;
  if (c >= '0' && c <= '9') return 0.56;
  if (c < 0x80) return 0.5;
  if (c < kWideScripts) return 0.55;
  return 1.0;
}

struct Token {
  std::u32string chars;
  bool white_space = false;
};

std::vector<Token> tokens_of(std::string_view paragraph) {
  std::vector<Token> tokens;
  bool open_run = false;
  for (std::size_t i = 0; i < paragraph.size();) {
    const char32_t c = common::next_scalar(paragraph, i);
    const bool space = common::is_white_space(c);
    // Either kind of character stands alone and ends the current word, so "ab cd" gives "ab", " "
    // and "cd". The last token may be extended only while open_run is set.
    if (space || c >= kWideScripts) {
      tokens.push_back({std::u32string(1, c), space});
      open_run = false;
    } else if (open_run) {
      tokens.back().chars.push_back(c);
    } else {
      tokens.push_back({std::u32string(1, c), false});
      open_run = true;
    }
  }
  return tokens;
}

}  // namespace

TextLayoutEstimate estimate_text_lines(std::string_view text, std::string_view font_family, double font_size,
                                       double available_width) {
  const double size = std::isfinite(font_size) && font_size > 0 ? font_size : 24;
  const double width = std::isfinite(available_width) && available_width > 0 ? available_width : 1;
  TextLayoutEstimate estimate{{}, size, std::string(kMeasurementBackend), std::string(font_family), {}};
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string_view paragraph = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    while (paragraph.ends_with('\r')) paragraph.remove_suffix(1);
    EstimatedLine line;
    auto close = [&] {
      estimate.lines.push_back(std::move(line));
      line = {};
    };
    for (const Token& token : tokens_of(paragraph)) {
      double token_width = 0;
      for (char32_t c : token.chars) token_width += width_factor(c) * size;
      // A word that does not fit the rest of the line moves down whole: at size 10 and width 20,
      // "abc " takes 17.8 and "def" needs 15 more, so it starts line two. A word wider than a full
      // line is then broken by character below. Testing for a width above 0 avoids closing blank
      // lines and lets a character wider than the box still be placed.
      if (line.width > 0 && line.width + token_width > width && !token.white_space) close();
      for (char32_t c : token.chars) {
        const double w = width_factor(c) * size;
        const bool space = common::is_white_space(c);
        if (line.width > 0 && line.width + w > width && !space) close();
        // White space at the start of a line is dropped, while white space past the right edge
        // stays on its line, so neither causes a wrap by itself.
        if (line.width == 0 && space) continue;
        common::append_utf8(line.text, c);
        line.width += w;
      }
    }
    // Closing unconditionally makes a blank paragraph count as a line: "a\n\nb" gives three lines
    // and an empty text gives one.
    close();
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return estimate;
}

void text_overflow_diagnostic(LayoutCollector& collector, std::string_view text, double font_size,
                              std::string_view font_family, double line_factor, double available_width,
                              double available_height, std::optional<TableCellPosition> cell) {
  TextLayoutEstimate estimate = estimate_text_lines(text, font_family, font_size, available_width);
  // Three lines at 20 points with a factor of 1.2 need 72 points. The tolerance is 3, so a box of
  // 70 passes and one of 68 is reported.
  const double required = static_cast<double>(estimate.lines.size()) * estimate.font_size * line_factor;
  if (available_height + 0.15 * font_size >= required) return;
  const std::string box = cell ? fmt::format("table row {}, column {}", cell->row, cell->column) : "text box";
  LayoutMeasurement finding;
  finding.code = std::string(kTextOverflowCode);
  finding.slide = collector.slide + 1;
  finding.element = collector.element + 1;
  if (cell) {
    finding.row = cell->row;
    finding.column = cell->column;
  }
  finding.text_preview = std::string(common::scalar_prefix(text, 80));
  finding.font_size = font_size;
  finding.available_width = available_width;
  finding.available_height = available_height;
  finding.estimated_lines = estimate.lines.size();
  finding.estimated_required_height = required;
  finding.measurement_backend = std::string(kMeasurementBackend);
  finding.requested_font_family = std::string(font_family);
  finding.message = fmt::format(
      "Slide {}, element {} ({}): {} lines measured using {} at {}pt need approximately {:.1f}pt height; {:.1f}pt "
      "available. Office font fallback/line metrics may differ; this is advisory. Render and inspect this exact "
      "element; enlarge/reflow it or shorten this content if clipping is visible. Do not shrink a different element "
      "or retry an unchanged spec.",
      finding.slide, finding.element, box, finding.estimated_lines, kMeasurementBackend, font_size, required,
      available_height);
  collector.findings.push_back(std::move(finding));
}

tl::expected<void, std::string> validate_text_content(std::string_view text, double font_size) {
  // NaN compares false against both limits, so only the finiteness test refuses it. Exactly 10 and
  // 160 are accepted.
  if (!std::isfinite(font_size) || font_size < 10 || font_size > 160) return tl::unexpected(std::string(kFontSizeError));
  if (!parse_memory_citations(text).citations.empty()) return tl::unexpected(std::string(kCitationTokenError));
  return {};
}

}  // namespace tarvo::documents
