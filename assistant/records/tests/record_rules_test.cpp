#include "assistant/records/record_rules.hpp"

#include "common/json/json_reader.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace tarvo::assistant;

nlohmann::json parsed(std::string_view text) { return tarvo::common::parse_json(text).value(); }

TEST(RecordRules, CalculatorBindsTheLastValueOfEachId) {
  const auto bindings = calculator_bindings(parsed(
      R"([{"id": "rate", "value": 3, "min": 0, "max": 10, "step": 1}, {"id": "years", "value": 2.5},
          {"id": "rate", "value": 4.25}])"));
  EXPECT_EQ(bindings, (std::map<std::string, double>{{"rate", 4.25}, {"years", 2.5}}));
  EXPECT_EQ(calculator_bindings(parsed(R"([{"id": "n", "value": 7}])")).at("n"),
            calculator_bindings(parsed(R"([{"id": "n", "value": 7.0}])")).at("n"));
}

TEST(RecordRules, PatchAddsPresentationOnlyForAnAddedPptx) {
  struct Case {
    std::string_view changes;
    bool expected;
  };
  const Case cases[] = {
      {R"([{"op": "add", "path": "deck/Q3.PPTX"}])", true},
      {R"([3, {"op": "update", "path": "a.pptx"}, {"op": "add", "path": "b.pptx"}])", true},
      {R"([{"op": "Add", "path": "a.pptx"}])", false},
      {R"([{"op": "update", "path": "a.pptx"}])", false},
      {R"([{"op": "add", "path": "a.pptx "}])", false},
      {R"([{"op": "add", "path": "pptx"}])", false},
      {R"([{"op": "add", "path": ".pptx"}])", true},
      {R"([{"op": "add"}, {"path": "a.pptx"}, {"op": "add", "path": 5}])", false},
      {R"([])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(patch_adds_presentation(parsed(c.changes)), c.expected) << c.changes;
}

TEST(RecordRules, ImageTotalsCountOnlyWholeNonNegativeNumbers) {
  const auto totals = image_totals(parsed(
      R"([{"images": 2, "embedded_images": 1}, {"images": 3}, {}, {"images": 1.0, "embedded_images": -2},
          {"images": "4"}, 7, {"embedded_images": 5}])"));
  EXPECT_EQ(totals.image_instances, 5u);
  EXPECT_EQ(totals.embedded_image_instances, 6u);
}

TEST(RecordRules, SingleValueCellTakesOnlyValue) {
  EXPECT_TRUE(check_single_value_cell_field("value"));
  EXPECT_EQ(check_single_value_cell_field("format").error().message(), "unknown field `format`, expected `value`");
}

}  // namespace
