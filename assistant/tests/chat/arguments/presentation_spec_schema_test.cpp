/*
 * Checks the JSON schemas that describe a presentation, both as data and in use. The first tests
 * pin the crop and colour schemas and their bounds; the later ones examine the deck schema built
 * around them. Sample values go through refusal(), which runs tool_args_validate and turns its
 * outcome into a text that is empty on acceptance, so one comparison covers both outcomes.
 */
#include "documents/presentation/model/presentation_spec_schema.hpp"

#include <gtest/gtest.h>

#include <string>

#include "assistant/chat/arguments/schema_check.hpp"
#include "documents/presentation/model/value_schemas.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// "" when `value` satisfies `schema`, else the checker's text.
std::string refusal(const json& schema, std::string_view value) {
  // "$" names the root of the value; the checker extends it into paths such as
  // $.slides[0].elements[0].
  const auto checked = tool_args_validate(json::parse(value), schema, schema, "$");
  return checked ? std::string() : checked.error();
}

TEST(PresentationValueSchemas, CropAndColourAsTheModelReadsThem) {
  // Compares the serialised text, so a changed bound or an extra key shows up. Object keys come
  // out sorted, whereas the `required` array keeps its own order: left, top, right, bottom. The
  // description is pasted in raw, so the match also requires that it contains nothing JSON would
  // escape.
  EXPECT_EQ(documents::crop_schema_json().dump(),
            R"({"additionalProperties":false,"description":")" + std::string(documents::kCropSchemaDescription) +
                R"(","properties":{"bottom":{"exclusiveMaximum":1,"minimum":0,"type":"number"},)"
                R"("left":{"exclusiveMaximum":1,"minimum":0,"type":"number"},)"
                R"("right":{"exclusiveMaximum":1,"minimum":0,"type":"number"},)"
                R"("top":{"exclusiveMaximum":1,"minimum":0,"type":"number"}},)"
                R"("required":["left","top","right","bottom"],"type":"object"})");
  // The comparison above takes the description from the same constant and cannot notice a
  // rewording; the length catches one that changes the number of bytes.
  EXPECT_EQ(documents::kCropSchemaDescription.size(), 278u);
  EXPECT_EQ(documents::color_schema_json().dump(), R"({"description":")" + std::string(documents::kColorSchemaDescription) +
                                            R"(","pattern":"^[0-9A-Fa-f]{6}$","type":"string"})");
  EXPECT_EQ(documents::kColorSchemaDescription.size(), 121u);
}

TEST(PresentationValueSchemas, BoundsOfCropsAndColours) {
  struct Case {
    json schema;
    const char* value;
    const char* error;  // empty when accepted
  };
  // A crop edge may be 0 but must stay below 1, hence 0.99 passes and 1 does not. The colour
  // pattern is anchored at both ends, so a leading # or two further digits are refused, while
  // lower-case digits pass.
  const Case cases[] = {
      {documents::crop_schema_json(), R"({"left":0,"top":0,"right":0,"bottom":0})", ""},
      {documents::crop_schema_json(), R"({"left":0.99,"top":0,"right":0,"bottom":0})", ""},
      {documents::crop_schema_json(), R"({"left":1,"top":0,"right":0,"bottom":0})", "$.left: number violates exclusiveMaximum=1"},
      {documents::crop_schema_json(), R"({"left":0,"top":-0.1,"right":0,"bottom":0})", "$.top: number violates minimum=0"},
      {documents::crop_schema_json(), R"({"left":0,"top":0,"right":0})", "$.bottom: required field is missing"},
      {documents::color_schema_json(), R"("07090b")", ""},
      {documents::color_schema_json(), R"("#07090B")", "$: string must match ^[0-9A-Fa-f]{6}$"},
      {documents::color_schema_json(), R"("07090BFF")", "$: string must match ^[0-9A-Fa-f]{6}$"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.schema, c.value), c.error) << c.value;
}

TEST(PresentationSpecSchema, ShapeOfTheDeckTree) {
  const json deck = documents::presentation_spec_schema_json();
  // A second call must give an equal tree.
  EXPECT_EQ(deck, documents::presentation_spec_schema_json());
  EXPECT_EQ(deck.at("required"), json::array({"title", "slides"}));
  const json& slide = deck.at("properties").at("slides").at("items");
  EXPECT_EQ(slide.at("required"), json::array({"elements"}));
  const json& elements = slide.at("properties").at("elements").at("items");
  // The element schema holds `anyOf` and nothing else, so whatever limits an element stands in its
  // alternatives.
  ASSERT_EQ(elements.size(), 1u);
  const json& alternatives = elements.at("anyOf");
  // Fatal, because the loop and the checks below address the alternatives by index.
  ASSERT_EQ(alternatives.size(), 5u);

  struct Alternative {
    const char* kind;
    json required;
    const char* properties;  // serialised keys, in byte order
  };
  // In the order of `anyOf`, which the test pins too: 0 text, 1 image, 2 table, 3 chart, 4 shape.
  const Alternative expected[] = {
      {"text",
       {"type", "x", "y", "width", "height", "text"},
       "align bold color font height italic line_spacing size text type vertical_align width x y"},
      {"image", {"type", "x", "y", "width", "height", "path", "alt"}, "alt crop fit height path type width x y"},
      {"table",
       {"type", "x", "y", "width", "height", "rows"},
       "body_fill color column_widths header_color header_fill height rows size type width x y"},
      {"chart", {"type", "x", "y", "width", "height", "chart"}, "chart height type width x y"},
      {"shape", {"type", "x", "y", "width", "height", "shape"}, "fill height shape stroke stroke_width type width x y"},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    const json& alternative = alternatives.at(i);
    // Each alternative admits a single type name. That value is what tells the kinds apart.
    EXPECT_EQ(alternative.at("properties").at("type"), json({{"type", "string"}, {"enum", {expected[i].kind}}}));
    EXPECT_EQ(alternative.at("required"), expected[i].required) << expected[i].kind;
    EXPECT_EQ(alternative.at("additionalProperties"), false);
    std::string keys;
    // Joins the keys with single spaces. Iteration follows the sorted keys, so the result can be
    // compared with the fixed lists above.
    for (const auto& [key, value] : alternative.at("properties").items()) keys += (keys.empty() ? "" : " ") + key;
    EXPECT_EQ(keys, expected[i].properties);
  }
  // One schema per field, shared by every kind that carries it.
  EXPECT_EQ(alternatives[0].at("properties").at("color"), documents::color_schema_json());
  EXPECT_EQ(alternatives[2].at("properties").at("header_fill"), documents::color_schema_json());
  EXPECT_EQ(alternatives[1].at("properties").at("crop"), documents::crop_schema_json());
  EXPECT_EQ(alternatives[0].at("properties").at("size"), alternatives[2].at("properties").at("size"));
  EXPECT_EQ(alternatives[3].at("properties").at("chart").at("required"), json::array({"kind", "categories", "series"}));
  EXPECT_EQ(alternatives[3].at("properties").at("chart").at("properties").at("series").at("items").at("required"),
            json::array({"name", "values"}));

  // Only the crop, the colours and the text of a text element describe
  // themselves; the tree serialises to about 6 KB.
  const std::string text = deck.dump();
  // Counts the quoted word in the serialised text, which finds descriptions at any depth without
  // walking the tree.
  std::size_t descriptions = 0;
  for (std::size_t at = text.find("\"description\""); at != std::string::npos;
       at = text.find("\"description\"", at + 1))
    ++descriptions;
  // The sum is 1 + 1 + 1 + 4 + 1 + 1 + 2. The crop and the text of a text element add one each, so
  // 13 descriptions are expected.
  const std::size_t colours = 11;  // deck, slide, text, 4 of table, chart, series, 2 of shape
  EXPECT_EQ(descriptions, colours + 1 + 1);
  // A loose range, not an exact size: small edits pass, but a lost branch or a large growth of the
  // schema is noticed.
  EXPECT_GT(text.size(), 5000u);
  EXPECT_LT(text.size(), 8000u);
}

TEST(PresentationSpecSchema, WhatADeckMayHold) {
  const json deck = documents::presentation_spec_schema_json();
  // Wraps one element in an otherwise valid deck, so an error can only come from the element and
  // its path starts with $.slides[0].elements[0].
  const auto with_element = [](const std::string& element) {
    return R"({"title":"T","slides":[{"elements":[)" + element + "]}]}";
  };
  const std::string kNoVariant = std::string(kNoAllowedVariant);
  struct Case {
    std::string value;
    std::string error;  // the start of the checker's text, empty when accepted
  };
  // For an element with a known type the checker reports the fault within that kind, such as an
  // unknown `fill` on a text. Without a type it can only say that no alternative fits. The crop
  // refused on the text element is itself valid, and the same one passes on an image. For the
  // unknown shape only the start of the message is given, which leaves the list of shapes
  // unpinned.
  const Case cases[] = {
      {R"({"title":"T","slides":[{"elements":[]}]})", ""},
      {R"({"title":"T","width":1280,"height":720,"background":"0A0B0C","slides":[]})", ""},
      {R"({"slides":[]})", "$.title: required field is missing"},
      {R"({"title":"T"})", "$.slides: required field is missing"},
      {with_element(R"({"type":"text","x":0,"y":0,"width":10,"height":10,"text":"a","size":300})"), ""},
      {with_element(R"({"type":"text","x":0,"y":0,"width":10,"height":10,"text":"a","fill":"FFFFFF"})"),
       "$.slides[0].elements[0].fill: unknown field; remove it"},
      {with_element(R"({"type":"text","x":0,"y":0,"width":10,"height":10,"text":"a",)"
                    R"("crop":{"left":0,"top":0,"right":0,"bottom":0}})"),
       "$.slides[0].elements[0].crop: unknown field; remove it"},
      {with_element(R"({"x":0,"y":0,"width":10,"height":10,"text":"a"})"), "$.slides[0].elements[0]: " + kNoVariant},
      {with_element(R"({"type":"image","x":0,"y":0,"width":10,"height":10,"path":"a.png","alt":"",)"
                    R"("crop":{"left":0,"top":0,"right":0,"bottom":0}})"),
       ""},
      {with_element(R"({"type":"image","x":0,"y":0,"width":10,"height":10,"path":"a.png","alt":"",)"
                    R"("crop":{"left":1,"top":0,"right":0,"bottom":0}})"),
       "$.slides[0].elements[0].crop.left: number violates exclusiveMaximum=1"},
      {with_element(R"({"type":"chart","x":0,"y":0,"width":10,"height":10,"chart":{"kind":"pie",)"
                    R"("categories":["a"],"series":[{"name":"s","values":[1]}]}})"),
       ""},
      {with_element(R"({"type":"shape","x":0,"y":0,"width":10,"height":10,"shape":"hexagon"})"),
       "$.slides[0].elements[0].shape: expected one of "},
  };
  for (const Case& c : cases) {
    const std::string error = refusal(deck, c.value);
    // Compares as many characters as the expected text has. An empty expectation needs the whole
    // error instead: cutting to length 0 would let a refused value pass as accepted.
    EXPECT_EQ(error.substr(0, c.error.empty() ? std::string::npos : c.error.size()), c.error) << c.value;
  }
}

}  // namespace
}  // namespace tarvo::assistant
