#include "documents/presentation/model/table_fitting.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::documents {
namespace {

using nlohmann::json;

PresentationSpec deck_of(const json& elements) {
  return deserialize_presentation_slides(json{{"title", "t"}, {"slides", {{{"elements", elements}}}}}).value();
}

json table(double width, json widths, json rows = json::array({json::array({"a", "b"})})) {
  return {{"type", "table"}, {"x", 10}, {"y", 10}, {"width", width}, {"height", 90}, {"rows", rows}, {"column_widths", widths}};
}

TEST(TableFitting, ExplicitWidthsAreScaledToTheFrame) {
  struct Case {
    json table;
    std::string_view finding;
    std::vector<double> widths;
  };
  const Case cases[] = {
      {table(300, json::array({100, 100})),
       "Slide 1, table element 1: column proportions [100.0, 100.0] (sum 200pt) fitted to the authored 300pt frame: "
       "[150.0, 150.0]. Inspect the rendered column wrapping.",
       {150, 150}},
      {table(300, json::array({150, 150.05})), "", {150, 150.05}},
      {table(300, json::array({150, 150.2})),
       "Slide 1, table element 1: column proportions [150.0, 150.2] (sum 300.2pt) fitted to the authored 300pt frame: "
       "[149.90006662225184, 150.0999333777482]. Inspect the rendered column wrapping.",
       {149.90006662225184, 150.0999333777482}},
      // The first fitted width would be about 3.99 points: left for validation.
      {table(300, json::array({4, 297})), "", {4, 297}},
      {table(300, json::array({100, 100, 100})), "", {100, 100, 100}},
      {table(359.5, json::array({1e16, 1e16})),
       "Slide 1, table element 1: column proportions [1e16, 1e16] (sum 20000000000000000pt) fitted to the authored "
       "359.5pt frame: [179.75, 179.75]. Inspect the rendered column wrapping.",
       {179.75, 179.75}},
  };
  for (const auto& c : cases) {
    PresentationSpec deck = deck_of(json::array({c.table}));
    const auto findings = table_column_width_findings(deck);
    EXPECT_EQ(findings.empty() ? std::string() : findings.at(0), c.finding);
    EXPECT_EQ(std::get<TableElement>(deck.slides[0].elements[0]).column_widths, c.widths);
  }
}

TEST(TableFitting, OverflowSweepMeasuresTextBoxesAndCells) {
  const json long_text = std::string(400, 'x');
  const json elements = json::array(
      {{{"type", "text"}, {"x", 10}, {"y", 10}, {"width", 100}, {"height", 30}, {"text", long_text}, {"size", 20}},
       {{"type", "table"}, {"x", 10}, {"y", 100}, {"width", 300}, {"height", 90},
        {"rows", json::array({json::array({"a", "b", "c"}), json::array({"d", "e", long_text}), json::array({"g", "h", "i"})})}, {"size", 12}}});
  const auto findings = deck_text_overflow_findings(deck_of(elements));
  ASSERT_TRUE(findings) << findings.error();
  ASSERT_EQ(findings->size(), 2u);
  EXPECT_EQ((*findings)[0].requested_font_family, "Arial");
  EXPECT_FALSE((*findings)[0].row);
  const auto& cell = (*findings)[1];
  EXPECT_EQ(cell.element, 2u);
  EXPECT_EQ(cell.row, 2u);
  EXPECT_EQ(cell.column, 3u);
  EXPECT_DOUBLE_EQ(cell.available_width, 92);
  EXPECT_DOUBLE_EQ(cell.available_height, 22);

  const json outside = json::array({{{"type", "text"}, {"x", 900}, {"y", 10}, {"width", 100}, {"height", 30}, {"text", "a"}}});
  EXPECT_EQ(deck_text_overflow_findings(deck_of(outside)).error(),
            "slide 1, element 1: element lies outside canvas or has invalid dimensions (x=900, y=10, width=100, "
            "height=30; canvas 960x540)");
}

}  // namespace
}  // namespace tarvo::documents
