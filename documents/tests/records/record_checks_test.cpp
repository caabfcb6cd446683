/*
 * Pins down small, independent checks on document data with literal inputs: repeated JSON items,
 * overlapping ranges, the choice of an image, signature parts, control characters and table column
 * widths. The cases sit at the edges where a simpler implementation would differ, such as mixed
 * number kinds, touching ranges, overflowing areas and halves in rounding.
 */
#include "documents/records/record_checks.hpp"

#include "common/json/json_reader.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string_view>

namespace {

using namespace tarvo::documents;

TEST(RecordChecks, DuplicateItemsUseJsonValueEquality) {
  struct Case {
    std::string_view items;
    bool duplicate;
  };
  // Number kinds stay apart: 1 and 1.0 differ, although nlohmann's own == converts between kinds
  // and calls them equal. For the same reason -1 must not match 18446744073709551615, which has
  // the same 64 bits. Member order in objects does not matter, item order in arrays does.
  const Case cases[] = {
      {"[1, 2, 1]", true},
      {"[1, 1.0]", false},
      {"[1.0, 1e0]", true},
      {"[-1, 18446744073709551615]", false},
      {"[3, 3]", true},
      {R"([{"a": 1, "b": [true, null]}, {"b": [true, null], "a": 1}])", true},
      {R"([{"a": 1}, {"a": 1, "b": 2}])", false},
      {R"([[1, 2], [2, 1]])", false},
      {R"(["x", "X"])", false},
      {"[null, false, 0, \"\"]", false},
      {"[7]", false},
      {"[]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_duplicate_items(tarvo::common::parse_json(c.items).value()), c.duplicate) << c.items;
  }
}

TEST(RecordChecks, PatchesOverlapOnlyWhenOneStartsBeforeThePreviousEnds) {
  // The end is exclusive, so a range that ends at 10 and one that starts at 10 only touch.
  EXPECT_FALSE(ranges_overlap({{0, 10, "a"}, {10, 20, "b"}}));
  EXPECT_TRUE(ranges_overlap({{0, 10, "a"}, {9, 20, "b"}}));
  EXPECT_TRUE(ranges_overlap({{0, 5, ""}, {5, 8, ""}, {7, 9, ""}}));
  EXPECT_FALSE(ranges_overlap({{4, 100, "only"}}));
  EXPECT_FALSE(ranges_overlap({}));
}

TEST(RecordChecks, LargestUsableImageNeedsThirtyTwoPixelsAndPrefersTheLaterOnTies) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::vector<ImageCandidate> candidates;
    std::optional<std::size_t> chosen;
  };
  // Both sides must reach 32: 31 by 1000 loses to 32 by 32 despite its larger area. 100 by 50 and
  // 50 by 100 both have area 5000, so index 1 wins. The expected value is an index into the
  // candidates, and nullopt means that none qualifies.
  const Case cases[] = {
      {{{31, 1000}, {32, 32}}, 1},
      {{{100, 50}, {50, 100}}, 1},
      {{{10, 10}}, std::nullopt},
      {{{-64, -64}, {32, 31}}, std::nullopt},
      {{{kMax, 40}, {kMax / 2, 40}, {40, 40}}, 1},  // both areas overflow: equal, the later wins
      {{{200, 200}, {64, 64}}, 0},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(largest_usable_image(c.candidates), c.chosen);
}

TEST(RecordChecks, SignaturePartsAreNamedExactly) {
  // The folder must stand at the package root, in lower case, with a part below it.
  EXPECT_TRUE(package_has_xml_signatures({"[Content_Types].xml", "_xmlsignatures/sig1.xml"}));
  EXPECT_FALSE(package_has_xml_signatures({"_XMLSIGNATURES/sig1.xml"}));
  EXPECT_FALSE(package_has_xml_signatures({"_xmlsignatures", "word/_xmlsignatures/a.xml"}));
  EXPECT_FALSE(package_has_xml_signatures({}));
}

TEST(RecordChecks, ControlCharactersExceptTab) {
  EXPECT_TRUE(has_control_chars("two\nlines"));
  EXPECT_TRUE(has_control_chars("carriage\r"));
  // The explicit length keeps the NUL in the view; built from the bare literal, it would stop
  // after "nul".
  EXPECT_TRUE(has_control_chars(std::string_view("nul\0", 4)));
  EXPECT_FALSE(has_control_chars("tab\tseparated, printable"));
  // Where char is signed, bytes from 0x80 up are negative, so a bare comparison with 0x20 would
  // wrongly flag this UTF-8 text.
  EXPECT_FALSE(has_control_chars("del \x7f and \xc2\x85 (U+0085)"));
  EXPECT_FALSE(has_control_chars(""));
}

TEST(RecordChecks, GridColumnsInEnglishMetricUnits) {
  // Without widths the total is shared equally: 300 / 3 = 100 points, times 12700 EMU per point
  // gives 1270000.
  EXPECT_EQ(table_grid_cols_xml(300, std::nullopt, 3),
            R"(<a:gridCol w="1270000"/><a:gridCol w="1270000"/><a:gridCol w="1270000"/>)");
  // Given widths are converted one by one: 100.5 * 12700 = 1276350. The total plays no part then,
  // as the next case shows with a total of 0.
  EXPECT_EQ(table_grid_cols_xml(300, std::vector<double>{100.5, 99.5, 100}, 3),
            R"(<a:gridCol w="1276350"/><a:gridCol w="1263650"/><a:gridCol w="1270000"/>)");
  // 0.125 pt is exactly 1587.5 EMU: halves go away from zero.
  EXPECT_EQ(table_grid_cols_xml(0, std::vector<double>{0.125, -0.125}, 2),
            R"(<a:gridCol w="1588"/><a:gridCol w="-1588"/>)");
  // NaN becomes 0 and huge values stop at the limits of a signed 64-bit integer; converting such
  // doubles directly would be undefined behaviour in C++.
  EXPECT_EQ(table_grid_cols_xml(std::nan(""), std::nullopt, 1), R"(<a:gridCol w="0"/>)");
  EXPECT_EQ(table_grid_cols_xml(1e300, std::nullopt, 1), R"(<a:gridCol w="9223372036854775807"/>)");
  EXPECT_EQ(table_grid_cols_xml(-1e300, std::nullopt, 1), R"(<a:gridCol w="-9223372036854775808"/>)");
  EXPECT_EQ(table_grid_cols_xml(300, std::nullopt, 0), "");
}

}  // namespace
