/*
 * Feeds small JSON texts to read_image_crop and compares the outcome, flattened to one string,
 * with a table. A crop may come as an object or as an array in the order left, top, right, bottom,
 * and edges left out become 0. Null gives no crop at all, while a refused value gives the reader's
 * message.
 */
#include "documents/records/image_crop.hpp"

#include "common/json/json_reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace tarvo::documents;

std::string crop(std::string_view text) {
  // A text that is not valid JSON throws from value() here, so the table holds well-formed JSON
  // and the messages compared are those of the crop reader.
  const auto read = read_image_crop(tarvo::common::parse_json(text).value());
  if (!read) return read.error().message();
  // The result has two layers: the outer one tells failure from success, the inner one tells an
  // absent crop from a given one.
  if (!*read) return "no crop";
  return fmt::format("{} {} {} {}", (*read)->left, (*read)->top, (*read)->right, (*read)->bottom);
}

TEST(ImageCrop, ReadsEdgesByNameOrPosition) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"null", "no crop"},
      // Given but empty is a crop of zeros, which replaces the automatic fit.
      {"{}", "0 0 0 0"},
      {"[]", "0 0 0 0"},
      {R"({"left": 0.1})", "0.1 0 0 0"},
      {R"({"bottom": 0.4, "right": 0, "top": 0.2})", "0 0.2 0 0.4"},
      {"[0.1, 0.2]", "0.1 0.2 0 0"},
      {"[0.1, 0.2, 0.3, 0.4]", "0.1 0.2 0.3 0.4"},
      // The range is checked by the user of the crop, not here.
      {R"({"left": 0.6, "right": 1.5})", "0.6 0 1.5 0"},
      {"[0.1, 0.2, 0.3, 0.4, 0.5]", "invalid length 5, expected 4 elements in sequence"},
      {"[0.1, null]", "invalid type: unit value, expected f64"},
      {R"({"left": null})", "invalid type: unit value, expected f64"},
      {R"({"left": "0.1"})", R"(invalid type: string "0.1", expected f64)"},
      {R"({"x": 0})", "unknown field `x`, expected one of `left`, `top`, `right`, `bottom`"},
      {R"("0.1")", R"(invalid type: string "0.1", expected struct ImageCrop)"},
      {"0", "invalid type: integer `0`, expected struct ImageCrop"},
  };
  for (const auto& c : cases) EXPECT_EQ(crop(c.text), c.expected) << c.text;
}

}  // namespace
