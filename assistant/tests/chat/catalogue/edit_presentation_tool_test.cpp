/*
 * Checks the edit_presentation tool from its definition to its handler. The parameter schema is
 * compared with the documents' own edit schema, except for the edit item, which is one closed
 * variant per edit kind. Sample calls then go through the schema checker with exact refusal texts,
 * and the request form is checked for nullable optional fields. The last test runs the handler
 * beside the one for creating presentations and expects the same failure from both.
 */
#include "assistant/chat/catalogue/edit_presentation_tool.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "assistant/chat/catalogue/presentation_tools.hpp"
#include "assistant/chat/arguments/schema_check.hpp"
#include "assistant/offer/tool_offer.hpp"
#include "documents/presentation/model/value_schemas.hpp"
#include "documents/presentation/edits/edit_schema.hpp"
#include "assistant/tests/chat/arguments/schema_refusal.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Joins an object's keys with single spaces. They come out in byte order because nlohmann's json
// stores them sorted, so expected lists must be written that way; an empty object gives an empty
// string.
std::string keys_of(const json& object) {
  std::string keys;
  for (const auto& [key, value] : object.items()) keys += (keys.empty() ? "" : " ") + key;
  return keys;
}

TEST(EditPresentationTool, NameDescriptionAndTopLevel) {
  const ToolDefinition tool = edit_presentation_tool_definition();
  EXPECT_EQ(tool.name, "edit_presentation");
  EXPECT_EQ(tool.description.size(), 878u);
  EXPECT_EQ(tool.description.find('\n'), std::string::npos);
  EXPECT_EQ(kEditTargetDescription.size(), 139u);
  EXPECT_EQ(keys_of(tool.parameters), "additionalProperties properties required type");
  EXPECT_EQ(keys_of(tool.parameters->at("properties")), "overwrite path presentation");
  EXPECT_EQ(tool.parameters->at("required"), json::array({"path", "presentation"}));
  EXPECT_EQ(tool.parameters->at("properties").at("path"), json({{"type", "string"}}));

  // Apart from the edit item, "presentation" is the edit schema as built.
  json presentation = tool.parameters->at("properties").at("presentation");
  json expected = documents::edit_presentation_parameters_schema();
  // Erasing works on local copies and on both sides alike, so all else in the two schemas,
  // including the rest of edits, still has to match.
  presentation["properties"]["edits"].erase("items");
  expected["properties"]["edits"].erase("items");
  EXPECT_EQ(presentation, expected);
}

TEST(EditPresentationTool, OneVariantPerEditKind) {
  const json variants = edit_presentation_tool_definition()
                            .parameters->at("properties")
                            .at("presentation")
                            .at("properties")
                            .at("edits")
                            .at("items");
  // The item schema holds anyOf and nothing else; a shared key beside it would make this 2.
  ASSERT_EQ(variants.size(), 1u);
  struct Case {
    const char* kind;
    const char* properties;  // serialised keys, in byte order
  };
  // The order matters: the loop pairs entry i with variant i, and the checks after it take index 2
  // as image and 3 as shape.
  const Case cases[] = {
      {"geometry", "height kind slide target width x y"},
      {"text", "align bold color font height italic kind line_spacing size slide target text vertical_align width x y"},
      {"image", "alt crop fit height kind path slide target width x y"},
      {"shape", "fill height kind shape slide stroke stroke_width target width x y"},
      {"table", "body_fill column_widths header_color header_fill height kind slide target width x y"},
      {"delete", "kind slide target"},
  };
  ASSERT_EQ(variants.at("anyOf").size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const json& variant = variants.at("anyOf")[i];
    const json& properties = variant.at("properties");
    // The kind is a one-value enum and a required field, which is what lets a call match one
    // variant only.
    EXPECT_EQ(properties.at("kind"), json({{"type", "string"}, {"enum", {cases[i].kind}}}));
    EXPECT_EQ(keys_of(properties), cases[i].properties);
    EXPECT_EQ(variant.at("required"), json::array({"slide", "target", "kind"}));
    EXPECT_EQ(variant.at("additionalProperties"), false);
    // Not all kinds have these fields: delete has none and shape lacks size, so absent ones are
    // skipped. The bound is exclusive, so a width of 0 is refused and 0.5 passes.
    for (const char* positive : {"width", "height", "size", "line_spacing"}) {
      if (properties.contains(positive)) {
        EXPECT_EQ(properties.at(positive).at("exclusiveMinimum"), 0) << positive;
      }
    }
    // Equality with the bare type leaves no room for a bound: a position may be negative and a
    // stroke width 0.
    for (const char* free : {"x", "y", "stroke_width"}) {
      if (properties.contains(free)) {
        EXPECT_EQ(properties.at(free), json({{"type", "number"}})) << free;
      }
    }
  }
  EXPECT_EQ(variants.at("anyOf")[2].at("properties").at("crop"), documents::crop_schema_json());
  EXPECT_EQ(variants.at("anyOf")[3].at("properties").at("fill"), documents::color_schema_json());
}

TEST(EditPresentationTool, SchemaBoundsTheEdits) {
  // Wraps one edit in an otherwise complete call. It is the list's only entry, so its errors are
  // reported under index 0, the prefix held in at.
  const auto call = [](const std::string& edit) {
    return R"({"path":"deck.pptx","presentation":{"edits":[)" + edit + "]}}";
  };
  const std::string at = "$.presentation.edits[0]";
  struct Case {
    std::string arguments;
    std::string error;  // the checker's text, empty when accepted
  };
  // A known kind gets its refusal from that variant, down to the field: geometry with text fails
  // at .text. An unknown kind such as chart fits no variant and is refused at the edit itself. A
  // target may be a non-empty string or a whole number from 1, so an empty string, 0 and 2.5 all
  // end in the no-variant text at .target.
  const Case cases[] = {
      {call(R"({"slide":1,"target":"s1e1_0123456789abcdef","kind":"geometry","x":-5,"y":0})"), ""},
      {call(R"({"slide":1,"target":1,"kind":"shape","stroke_width":0})"), ""},
      {call(R"({"slide":1,"target":"t","kind":"geometry","text":"moved"})"), at + ".text: unknown field; remove it"},
      {call(R"({"slide":1,"target":"t","kind":"geometry","width":0})"),
       at + ".width: number violates exclusiveMinimum=0"},
      {call(R"({"slide":1,"target":"t","kind":"text","size":0})"), at + ".size: number violates exclusiveMinimum=0"},
      {call(R"({"slide":1,"target":"t","kind":"text","line_spacing":0})"),
       at + ".line_spacing: number violates exclusiveMinimum=0"},
      {call(R"({"slide":1,"target":"t","kind":"delete"})"), ""},
      {call(R"({"slide":1,"target":"t","kind":"delete","x":1})"), at + ".x: unknown field; remove it"},
      {call(R"({"slide":1,"target":"t","kind":"delete","match_text":"a"})"),
       at + ".match_text: unknown field; remove it"},
      {call(R"({"slide":1,"target":"t","kind":"text","target_id":"t"})"), at + ".target_id: unknown field; remove it"},
      {call(R"({"slide":1,"target":"","kind":"delete"})"), at + ".target: " + std::string(kNoAllowedVariant)},
      {call(R"({"slide":1,"target":0,"kind":"delete"})"), at + ".target: " + std::string(kNoAllowedVariant)},
      {call(R"({"slide":1,"target":2.5,"kind":"delete"})"), at + ".target: " + std::string(kNoAllowedVariant)},
      {call(R"({"slide":0,"target":1,"kind":"delete"})"), at + ".slide: number violates minimum=1"},
      {call(R"({"slide":1,"target":1,"kind":"chart"})"), at + ": " + std::string(kNoAllowedVariant)},
      {R"({"path":"deck.pptx","presentation":{"append_elements":[{"slide":1,"elements":[]}]}})",
       "$.presentation.append_elements[0].elements: array violates minItems=1"},
      {R"({"path":"deck.pptx","presentation":{"append_elements":[{"slide":1,"elements":[)"
       R"({"type":"shape","x":0,"y":0,"width":10,"height":10,"shape":"rect"}]}]}})",
       ""},
      {R"({"path":"deck.pptx","presentation":{}})", ""},
      {R"({"path":"deck.pptx"})", "$.presentation: required field is missing"},
      {R"({"presentation":{}})", "$.path: required field is missing"},
  };
  const ToolDefinition tool = edit_presentation_tool_definition();
  for (const Case& c : cases) EXPECT_EQ(schema_refusal(tool, c.arguments), c.error) << c.arguments;
}

TEST(EditPresentationTool, RequestFormMakesUnchangedFieldsNullable) {
  const json offered = tool_definitions_json(edit_presentation_tool_definition());
  EXPECT_EQ(offered.at("type"), "function");
  EXPECT_EQ(offered.at("name"), "edit_presentation");
  EXPECT_EQ(offered.at("strict"), true);
  const json& presentation = offered.at("parameters").at("properties").at("presentation");
  // The request form lists required fields sorted, and both lists are in it although a call may
  // leave them out: the checker accepts an empty presentation.
  EXPECT_EQ(presentation.at("required"), json::array({"append_elements", "edits"}));
  // With no edits of either sort, the model sends null for the list.
  const json& edits = presentation.at("properties").at("edits").at("anyOf");
  EXPECT_EQ(edits.at(1), json({{"type", "null"}}));
  const json& variants = edits.at(0).at("items").at("anyOf");
  ASSERT_EQ(variants.size(), 6u);
  const json& deletion = variants[5];
  // The definition has the same three fields as slide, target, kind; here they are sorted. A
  // delete has no optional field, so nothing in it becomes nullable.
  EXPECT_EQ(deletion.at("required"), json::array({"kind", "slide", "target"}));
  EXPECT_EQ(deletion.at("properties").at("slide"), json({{"type", "integer"}, {"minimum", 1}}));
  EXPECT_EQ(deletion.at("properties").at("kind"), json::parse(R"({"enum":["delete"],"type":"string"})"));
  EXPECT_EQ(deletion.at("properties").at("target").at("anyOf").size(), 2u);
  // The two branches are the target's own choice of string or number. A required field must not
  // gain a null branch.
  EXPECT_EQ(deletion.at("properties").at("target").at("anyOf").dump().find("null"), std::string::npos);
  const json& geometry = variants[0];
  // x, y, width and height are optional in the definition, yet they join the required list here.
  // Width shows how null is let in as a second branch while the bound stays on the number.
  EXPECT_EQ(geometry.at("required"), json::array({"height", "kind", "slide", "target", "width", "x", "y"}));
  EXPECT_EQ(geometry.at("properties").at("width"),
            json::parse(R"({"anyOf":[{"exclusiveMinimum":0,"type":"number"},{"type":"null"}]})"));
}

TEST(EditPresentationTool, CallsRunTheCreatePresentationExecutor) {
  tarvo::testing::TempDir dir;
  auto connection = store::Connection::open(dir / "tarvo.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(connection) << connection.error().message();
  const ToolDefinition edit = edit_presentation_tool_definition();
  const ToolDefinition create = create_presentation_tool_definition();
  // Each entry holds a handler of its own, and both reach one executor.
  EXPECT_NE(edit.handler, create.handler);
  const json arguments = {{"path", "deck.pptx"}, {"presentation", json::object()}};
  const auto from_edit = (*edit.handler)(*connection, arguments);
  const auto from_create = (*create.handler)(*connection, arguments);
  // Fatal, since error() may only be read on a result that failed.
  ASSERT_FALSE(from_edit);
  ASSERT_FALSE(from_create);
  // This database has no tables: both stop where the executor loads the roots.
  EXPECT_EQ(from_edit.error(), "no such table: roots");
  EXPECT_EQ(from_edit.error(), from_create.error());
}

}  // namespace
}  // namespace tarvo::assistant
