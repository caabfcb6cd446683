#include "assistant/chat/catalogue/presentation_tools.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "assistant/chat/catalogue/office_tools.hpp"
#include "documents/presentation/compact/compact_pages_schema.hpp"
#include "assistant/chat/arguments/schema_check.hpp"
#include "assistant/offer/tool_offer.hpp"
#include "documents/presentation/model/presentation_spec_schema.hpp"
#include "documents/presentation/model/value_schemas.hpp"
#include "documents/presentation/package/object_edits_schema.hpp"
#include "assistant/tests/chat/arguments/schema_refusal.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

TEST(PresentationTools, NamesDescriptionsAndClosedSchemas) {
  struct Case {
    ToolDefinition tool;
    const char* name;
    std::size_t bytes;
    const char* required;
  };
  const Case cases[] = {
      {create_presentation_tool_definition(), "create_presentation", 1750, R"(["path","presentation"])"},
      {inspect_presentation_tool_definition(), "inspect_presentation", 734, R"(["path"])"},
      {edit_presentation_objects_tool_definition(), "edit_presentation_objects", 907,
       R"(["source","path","fingerprint","edits"])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.tool.name, c.name);
    EXPECT_EQ(c.tool.description.size(), c.bytes) << c.name;
    EXPECT_EQ(c.tool.description.find('\n'), std::string::npos) << c.name;
    EXPECT_EQ(c.tool.parameters->dump().rfind(R"({"additionalProperties":false,"properties":{)", 0), 0u) << c.name;
    EXPECT_EQ(c.tool.parameters->at("required").dump(), c.required) << c.name;
    ASSERT_NE(c.tool.handler, nullptr) << c.name;
  }
  EXPECT_TRUE(kCreatePresentationDescription.starts_with("Create an editable PPTX. Prefer compact pages"));
  EXPECT_NE(kCreatePresentationDescription.find("Coordinates/font sizes are POINTS; default canvas 960x540."),
            std::string::npos);
  EXPECT_TRUE(kEditPresentationObjectsDescription.starts_with(
      "Surgically edit existing/imported PPTX objects without rebuilding the deck."));
  EXPECT_EQ(kReuseDraftDescription.size(), 119u);
  EXPECT_EQ(documents::kObjectEditsFingerprintDescription.size(), 89u);
  EXPECT_EQ(documents::kObjectEditObjectIdDescription.size(), 72u);
}

TEST(PresentationTools, CreateOffersThreeFormsOfADeck) {
  const json parameters = create_presentation_tool_definition().parameters;
  EXPECT_EQ(parameters.at("properties").at("path").at("description"), "Destination .pptx in an authorized root.");
  EXPECT_EQ(parameters.at("properties").at("overwrite"), json({{"type", "boolean"}}));
  const json& presentation = parameters.at("properties").at("presentation");
  ASSERT_EQ(presentation.size(), 1u);
  const json& forms = presentation.at("anyOf");
  ASSERT_EQ(forms.size(), 3u);
  EXPECT_EQ(forms[0], documents::compact_presentation_schema());
  EXPECT_EQ(forms[1], documents::presentation_spec_schema_json());
  EXPECT_EQ(forms[2].dump(), R"({"additionalProperties":false,"properties":{"reuse_draft":{"description":")" +
                                 std::string(kReuseDraftDescription) +
                                 R"(","type":"boolean"}},"required":["reuse_draft"],"type":"object"})");
  // Presentation-related catalogue entries stay equal from build to build.
  EXPECT_EQ(*create_presentation_tool_definition().parameters, parameters);
  EXPECT_EQ(*edit_presentation_objects_tool_definition().parameters, documents::edit_presentation_objects_schema());
  EXPECT_EQ(documents::edit_presentation_objects_schema().at("properties").at("edits").at("items").at("properties").at("crop"),
            documents::crop_schema_json());
  // inspect_presentation pages exactly as inspect_office does.
  EXPECT_EQ(*inspect_presentation_tool_definition().parameters, *inspect_office_tool_definition().parameters);
}

TEST(PresentationTools, SchemasBoundTheArguments) {
  const auto create = [](const std::string& presentation) {
    return R"({"path":"deck.pptx","presentation":)" + presentation + "}";
  };
  const auto objects = [](const std::string& edits) {
    return R"({"source":"a.pptx","path":"b.pptx","fingerprint":"ab","edits":)" + edits + "}";
  };
  const auto many = [](int count) {
    std::string list = "[";
    for (int i = 0; i < count; ++i)
      list += std::string(i ? "," : "") + R"({"part":"ppt/slides/slide1.xml","object_id":")" + std::to_string(i) +
              R"(","x":1})";
    return list + "]";
  };
  const auto edit = [](const std::string& fields) {
    return R"([{"part":"ppt/slides/slide1.xml","object_id":"4",)" + fields + "}]";
  };
  const std::string no_variant = "$.presentation: " + std::string(kNoAllowedVariant);
  struct Case {
    std::function<ToolDefinition()> tool;
    std::string arguments;
    std::string error;  // the checker's text, empty when accepted
  };
  const Case cases[] = {
      {create_presentation_tool_definition,
       create(R"({"title":"T","pages":[{"heading":"H","body":"B","notes":"","sources":[]}]})"), ""},
      {create_presentation_tool_definition, create(R"({"title":"T","slides":[{"elements":[]}]})"), ""},
      {create_presentation_tool_definition, create(R"({"reuse_draft":true})"), ""},
      // Not forced to true by the schema.
      {create_presentation_tool_definition, create(R"({"reuse_draft":false})"), ""},
      {create_presentation_tool_definition, create(R"({"reuse_draft":true,"title":"x"})"), no_variant},
      {create_presentation_tool_definition, create(R"({"title":"T","pages":[]})"), no_variant},
      {create_presentation_tool_definition, R"({"presentation":{"reuse_draft":true}})",
       "$.path: required field is missing"},
      {inspect_presentation_tool_definition, R"({"path":"a.pptx","limit":100,"offset":0})", ""},
      {inspect_presentation_tool_definition, R"({"path":"a.pptx","limit":0})", "$.limit: number violates minimum=1"},
      {edit_presentation_objects_tool_definition, objects(many(1)), ""},
      {edit_presentation_objects_tool_definition, objects(many(100)), ""},
      {edit_presentation_objects_tool_definition, objects("[]"), "$.edits: array violates minItems=1"},
      {edit_presentation_objects_tool_definition, objects(many(101)), "$.edits: array violates maxItems=100"},
      {edit_presentation_objects_tool_definition, objects(edit(R"("rotation":-360)")), ""},
      {edit_presentation_objects_tool_definition, objects(edit(R"("rotation":361)")),
       "$.edits[0].rotation: number violates maximum=360"},
      {edit_presentation_objects_tool_definition, objects(edit(R"("rotation":-361)")),
       "$.edits[0].rotation: number violates minimum=-360"},
      {edit_presentation_objects_tool_definition, objects(edit(R"("width":-1)")),
       "$.edits[0].width: number violates minimum=0"},
      {edit_presentation_objects_tool_definition, objects(edit(R"("crop":{"left":0,"top":0,"right":0,"bottom":0})")),
       ""},
      {edit_presentation_objects_tool_definition, objects(edit(R"("crop":{"left":0,"top":1,"right":0,"bottom":0})")),
       "$.edits[0].crop.top: number violates exclusiveMaximum=1"},
      {edit_presentation_objects_tool_definition, R"({"source":"a.pptx","path":"b.pptx","edits":[]})",
       "$.fingerprint: required field is missing"},
  };
  for (const Case& c : cases) {
    const ToolDefinition tool = c.tool();
    EXPECT_EQ(schema_refusal(tool, c.arguments), c.error) << tool.name << " " << c.arguments.substr(0, 120);
  }
}

TEST(PresentationTools, RequestFormsAreStrict) {
  const json create = tool_definitions_json(create_presentation_tool_definition());
  EXPECT_EQ(create.at("type"), "function");
  EXPECT_EQ(create.at("strict"), true);
  EXPECT_EQ(create.at("description"), std::string(kCreatePresentationDescription));
  const json& parameters = create.at("parameters");
  EXPECT_EQ(parameters.at("required"), json::array({"overwrite", "path", "presentation"}));
  EXPECT_EQ(parameters.at("properties").at("overwrite"),
            json::parse(R"({"anyOf":[{"type":"boolean"},{"type":"null"}]})"));
  const json& forms = parameters.at("properties").at("presentation").at("anyOf");
  ASSERT_EQ(forms.size(), 3u);
  // The model sends null for a theme, a layout or a crop it leaves out.
  EXPECT_EQ(forms[0].at("required"), json::array({"pages", "theme", "title"}));
  EXPECT_EQ(forms[0].at("properties").at("theme").at("anyOf").at(1), json({{"type", "null"}}));
  const json& image =
      forms[1].at("properties").at("slides").at("items").at("properties").at("elements").at("items").at("anyOf")[1];
  EXPECT_EQ(image.at("required"), json::array({"alt", "crop", "fit", "height", "path", "type", "width", "x", "y"}));
  EXPECT_EQ(image.at("properties").at("crop").at("anyOf").at(1), json({{"type", "null"}}));
  EXPECT_EQ(forms[2].at("required"), json::array({"reuse_draft"}));

  const json inspect = tool_definitions_json(inspect_presentation_tool_definition());
  EXPECT_EQ(inspect.at("parameters").at("required"), json::array({"limit", "offset", "part", "path"}));

  const json objects = tool_definitions_json(edit_presentation_objects_tool_definition());
  EXPECT_EQ(objects.at("name"), "edit_presentation_objects");
  EXPECT_EQ(objects.at("strict"), true);
  const json& item = objects.at("parameters").at("properties").at("edits").at("items");
  EXPECT_EQ(item.at("required"),
            json::array({"alt", "crop", "height", "object_id", "part", "rotation", "width", "x", "y"}));
  EXPECT_EQ(item.at("properties").at("part").at("type"), "string");
  EXPECT_EQ(item.at("properties").at("rotation").at("anyOf").at(0),
            json::parse(R"({"maximum":360,"minimum":-360,"type":"number"})"));
}

}  // namespace
}  // namespace tarvo::assistant
