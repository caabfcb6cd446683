/*
 * Checks that the schema offered for presentation edits agrees with the two sources it has to
 * follow. The fields of an edit are compared with the shared colour and crop schemas, and appended
 * elements with the element schema of the full specification, so a change on one side alone fails
 * here. The last test joins the schema to the list of editable fields for each kind: a field that
 * can be edited must also appear in the schema. The tests share no state and can run in any order.
 */
#include "documents/presentation/edits/edit_schema.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/presentation/edits/editable_fields.hpp"
#include "documents/presentation/model/presentation_spec_schema.hpp"
#include "documents/presentation/model/value_schemas.hpp"

namespace tarvo::documents {
namespace {

using nlohmann::json;

TEST(EditSchema, FieldPoolHoldsThePatchFieldsOnly) {
  const json schema = edit_presentation_parameters_schema();
  // Neither list is required, so a request may carry edits, additions or both.
  EXPECT_EQ(schema.at("required"), json::array());
  EXPECT_EQ(schema.at("additionalProperties"), false);
  const json& pool = schema.at("properties").at("edits").at("items").at("properties");
  // JSON objects iterate in sorted key order, so the joined names form one stable string, and an
  // added, lost or renamed field changes it. Selectors such as slide and target are absent from
  // this pool.
  std::string keys;
  for (const auto& [key, value] : pool.items()) keys += (keys.empty() ? "" : " ") + key;
  EXPECT_EQ(keys,
            "align alt body_fill bold color column_widths crop fill fit font header_color header_fill height italic "
            "line_spacing path shape size stroke stroke_width text vertical_align width x y");
  for (const char* colour : {"color", "fill", "stroke", "header_fill", "body_fill", "header_color"})
    EXPECT_EQ(pool.at(colour), color_schema_json()) << colour;
  EXPECT_EQ(pool.at("crop"), crop_schema_json());
  // Equality with the whole object means that width has no description and no bounds.
  EXPECT_EQ(pool.at("width"), json({{"type", "number"}}));
  // The lengths, in bytes, stand in for the full wording; rewording a description means updating
  // the number here.
  EXPECT_EQ(pool.at("text").at("description").get<std::string>().size(), 171u);
  EXPECT_EQ(pool.at("path").at("description").get<std::string>().size(), 95u);
  EXPECT_EQ(pool.at("shape").at("enum").size(), 9u);
}

TEST(EditSchema, AppendedElementsUseTheSpecificationsElementSchema) {
  // The value is copied because the schema it comes from is a temporary that ends with this
  // statement. The references below point into the copy.
  const json groups = edit_presentation_parameters_schema().at("properties").at("append_elements");
  EXPECT_EQ(groups.at("type"), "array");
  const json& group = groups.at("items");
  EXPECT_EQ(group.at("required"), json::array({"slide", "elements"}));
  EXPECT_EQ(group.at("additionalProperties"), false);
  EXPECT_EQ(group.at("properties").at("slide"), json({{"type", "integer"}, {"minimum", 1}}));
  const json& elements = group.at("properties").at("elements");
  EXPECT_EQ(elements.at("minItems"), 1);
  EXPECT_EQ(elements.at("maxItems"), 100);
  // The whole element schema is compared, so an appended element is described exactly as one in a
  // new deck.
  EXPECT_EQ(elements.at("items"), presentation_spec_schema_json()
                                      .at("properties")
                                      .at("slides")
                                      .at("items")
                                      .at("properties")
                                      .at("elements")
                                      .at("items"));
}

TEST(EditableFields, PerKindAndNoneForTheRest) {
  using Fields = std::optional<std::vector<std::string_view>>;
  const std::vector<std::string_view> geometry = {"x", "y", "width", "height"};
  struct Case {
    std::string_view kind;
    Fields fields;
  };
  // The comparison includes the order of the names, and the four geometry fields come first for
  // every kind that has a list. No value, as opposed to an empty list, marks a kind without
  // editable fields: a chart is changed through the geometry kind, and delete takes no fields.
  // Names are case-sensitive, so "Text" is unknown.
  const Case cases[] = {
      {"geometry", geometry},
      {"text", Fields({"x", "y", "width", "height", "text", "size", "font", "color", "bold", "italic", "align",
                       "vertical_align", "line_spacing"})},
      {"image", Fields({"x", "y", "width", "height", "path", "alt", "fit", "crop"})},
      {"shape", Fields({"x", "y", "width", "height", "shape", "fill", "stroke", "stroke_width"})},
      {"table", Fields({"x", "y", "width", "height", "column_widths", "header_fill", "body_fill", "header_color"})},
      {"chart", std::nullopt},
      {"delete", std::nullopt},
      {"Text", std::nullopt},
      {"", std::nullopt},
  };
  // The pool is built once and used for every case below.
  const json pool = edit_presentation_parameters_schema().at("properties").at("edits").at("items").at("properties");
  for (const Case& c : cases) {
    EXPECT_EQ(element_editable_fields(c.kind), c.fields) << c.kind;
    // Every editable field has a schema to offer.
    for (std::string_view field : c.fields.value_or(std::vector<std::string_view>{}))
      EXPECT_TRUE(pool.contains(field)) << c.kind << "." << field;
  }
}

}  // namespace
}  // namespace tarvo::documents
