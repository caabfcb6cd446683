/*
 * Runs small patch lists through the presentation rule and compares the yes or no answer.
 */
#include "assistant/records/record_rules.hpp"

#include "common/json/json_reader.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace tarvo::assistant;

nlohmann::json parsed(std::string_view text) { return tarvo::common::parse_json(text).value(); }

// The path ".pptx" alone counts, as its 5 characters equal the extension's length, while a
// trailing space defeats the match. The leading 3 shows that an element which is no object is
// passed over and the search goes on.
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

}  // namespace
