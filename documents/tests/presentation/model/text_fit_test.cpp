/*
 * Checks the text measurement that works from character widths alone: how a text is broken into
 * lines, when those lines are reported as too tall for their box, and which sizes and contents are
 * refused. The line estimate is tested directly, while overflow findings gather in a collector
 * that carries the current slide and element. No font file is needed, because the estimate reports
 * no resolved fonts.
 */
#include "documents/presentation/model/text_fit.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::documents {
namespace {

// The brackets make empty lines and trailing spaces visible in the comparison: "a\n" gives
// "[a][]", and "aaaa " keeps its space.
std::string lines_of(std::string_view text, double size, double width) {
  std::string out;
  for (const auto& line : estimate_text_lines(text, "Arial", size, width).lines) out += "[" + line.text + "]";
  return out;
}

TEST(TextFit, LinesWrapByCharacterWidths) {
  struct Case {
    std::string_view text;
    double size;
    double width;
    std::string_view lines;
  };
  // A line takes at least one character even when that character is wider than the box, so MMMM at
  // width 10 gives four lines. A Chinese character counts as wide as the font size: five of 20
  // points fill 100.
  const Case cases[] = {
      {"", 10, 100, "[]"},
      {"a\n", 10, 100, "[a][]"},
      {"a\r\r", 10, 100, "[a]"},
      {"ll ll", 10, 20, "[ll ll]"},
      {"MMMM", 10, 10, "[M][M][M][M]"},
      {"   x", 10, 100, "[x]"},
      {"\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d", 20, 100,
       "[\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d][\u4e2d\u4e2d\u4e2d\u4e2d\u4e2d][\u4e2d\u4e2d]"},
      // A word that does not fit moves to the next line; the space stays behind.
      {"aaaa bbbb", 10, 30, "[aaaa ][bbbb]"},
      // Bad sizes and widths fall back to 24 points and 1 point.
      {"ab", -1, 0, "[a][b]"},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_of(c.text, c.size, c.width), c.lines) << c.text;
  const auto estimate = estimate_text_lines("ll ll", "Deck Font", 10, 20);
  EXPECT_DOUBLE_EQ(estimate.lines.at(0).width, 14);
  EXPECT_EQ(estimate.measurement_backend, "character_estimate");
  EXPECT_EQ(estimate.requested_font_family, "Deck Font");
  EXPECT_TRUE(estimate.resolved_font_families.empty());
}

TEST(TextFit, OverflowFindingsNameTheBox) {
  LayoutCollector collector;
  // The collector counts from 0 and the message from 1, so slide 1 and element 4 are reported as
  // "Slide 2, element 5".
  collector.slide = 1;
  collector.element = 4;
  // Three lines of 20 points at 1.1 need 66 points: 60 + 3 is not enough, 63 + 3 is.
  text_overflow_diagnostic(collector, "a\nb\nc", 20, "Arial", 1.1, 500, 63, std::nullopt);
  EXPECT_TRUE(collector.findings.empty());
  text_overflow_diagnostic(collector, "a\nb\nc", 20, "Arial", 1.1, 500, 60, std::nullopt);
  ASSERT_EQ(collector.findings.size(), 1u);
  const auto& box = collector.findings[0];
  EXPECT_TRUE(box.message.starts_with(
      "Slide 2, element 5 (text box): 3 lines measured using character_estimate at 20pt need approximately "
      "66.0pt height"))
      << box.message;
  EXPECT_NE(box.message.find("need approximately 66.0pt height; 60.0pt available."), std::string::npos);
  EXPECT_FALSE(box.row || box.column);
  EXPECT_EQ(box.code, "estimated_text_overflow");
  EXPECT_EQ(box.estimated_lines, 3u);

  // With the accented letter in front the text has 201 characters. The preview keeps 80 of them,
  // that letter and 79 x, so it is cut by characters and not by bytes; a byte cut would keep one x
  // fewer.
  const std::string long_text(200, 'x');
  // Unlike slide and element, the cell position is passed already counted from 1 and comes out
  // unchanged.
  text_overflow_diagnostic(collector, "\u00e9" + long_text, 10.5, "Arial", 1.1, 5, 1, TableCellPosition{2, 3});
  ASSERT_EQ(collector.findings.size(), 2u);
  const auto& cell = collector.findings[1];
  EXPECT_EQ(cell.row, 2u);
  EXPECT_EQ(cell.column, 3u);
  EXPECT_NE(cell.message.find("(table row 2, column 3)"), std::string::npos);
  EXPECT_NE(cell.message.find("at 10.5pt"), std::string::npos);
  EXPECT_EQ(cell.text_preview, "\u00e9" + long_text.substr(0, 79));
  const auto json = layout_warnings_json(collector.findings);
  // An unset row is left out of the JSON object altogether, not written as null.
  EXPECT_FALSE(json[0].contains("row"));
  EXPECT_EQ(json[1]["row"], 2);
}

TEST(TextFit, ContentRules) {
  struct Case {
    std::string_view text;
    double size;
    std::string_view expected;
  };
  // Sizes 10 and 160 are both accepted, so the range includes its ends. The last text breaks both
  // rules and gets the size error, which shows that the size is checked first.
  const Case cases[] = {
      {"a", 10, ""},
      {"a", 160, ""},
      {"a", 9.5, kFontSizeError},
      {"a", 161, kFontSizeError},
      {"a <duz-mem-citation>m1</duz-mem-citation>", 20, kCitationTokenError},
      {"a <duz-mem-citation>m1</duz-mem-citation>", 5, kFontSizeError},
  };
  for (const auto& c : cases) {
    const auto checked = validate_text_content(c.text, c.size);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.expected) << c.text << " " << c.size;
  }
}

}  // namespace
}  // namespace tarvo::documents
