#include "assistant/chat/catalogue/render_ui_tool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "assistant/chat/arguments/schema_check.hpp"
#include "assistant/offer/strict_schema.hpp"
#include "assistant/offer/tool_offer.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// "" when `spec` satisfies the UI spec schema, else the checker's text.
std::string schema_error(const json& spec) {
  const json schema = ui_spec_schema();
  const auto checked = tool_args_validate(spec, schema, schema, "$");
  return checked ? std::string() : checked.error();
}

// The JSON object that follows `marker` in the description.
json description_example(std::string_view marker) {
  const std::string_view text = kRenderUiDescription;
  const std::size_t start = text.find(marker);
  if (start == std::string_view::npos) return nullptr;
  std::size_t depth = 0;
  for (std::size_t i = start + marker.size(); i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    if (text[i] == '}' && --depth == 0) {
      const std::size_t from = start + marker.size();
      return json::parse(text.substr(from, i + 1 - from));
    }
  }
  return nullptr;
}

std::string repeated(std::string_view text, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

json calculator_spec() {
  return json::parse(R"({"title":"Study time","summary":"Adjust.","blocks":[{"type":"calculator","title":"Weekly",
    "parameters":[{"id":"sessions","label":"Sessions","min":1,"max":7,"step":1,"value":3}],
    "outputs":[{"label":"Minutes","expression":"sessions*30"}]}]})");
}

// Every keyword the UI spec schema may use; the checker and the strict
// rewrite know these and nothing else matters to them.
void collect_keywords(const json& schema, std::set<std::string>& keywords) {
  if (schema.is_array()) {
    for (const json& element : schema) collect_keywords(element, keywords);
    return;
  }
  if (!schema.is_object()) return;
  for (const auto& [key, value] : schema.items()) {
    keywords.insert(key);
    if (key == "properties") {
      for (const auto& [name, property] : value.items()) collect_keywords(property, keywords);
    } else if (key == "items" || key == "oneOf") {
      collect_keywords(value, keywords);
    }
  }
}

void expect_objects_closed(const json& schema, const std::string& where) {
  if (schema.is_array()) {
    for (const json& element : schema) expect_objects_closed(element, where + "[]");
    return;
  }
  if (!schema.is_object()) return;
  if (schema.value("type", "") == "object") {
    EXPECT_EQ(schema.value("additionalProperties", true), false) << where;
  }
  if (schema.contains("properties")) {
    for (const auto& [name, property] : schema.at("properties").items())
      expect_objects_closed(property, where + "." + name);
  }
  if (schema.contains("items")) expect_objects_closed(schema.at("items"), where + ".items");
  if (schema.contains("oneOf")) expect_objects_closed(schema.at("oneOf"), where + ".oneOf");
}

TEST(RenderUiTool, DefinitionCarriesTheDescriptionAndTheUiSpecSchema) {
  const ToolDefinition tool = render_ui_tool_definition();
  EXPECT_EQ(tool.name, "render_ui");
  EXPECT_EQ(tool.description.size(), 3553u);  // ASCII only: as many characters as bytes
  EXPECT_TRUE(
      std::all_of(tool.description.begin(), tool.description.end(), [](char c) { return c >= 0x20 && c < 0x7f; }));
  EXPECT_NE(tool.description.find("never invent citations or use example.com as a placeholder."), std::string::npos);
  EXPECT_EQ(*tool.parameters, ui_spec_schema());
  EXPECT_EQ(tool.parameters->at("required"), json::array({"title", "summary", "blocks"}));
  EXPECT_EQ(tool.parameters->at("properties").at("blocks").at("items").at("oneOf").size(), 7u);

  std::set<std::string> keywords;
  collect_keywords(tool.parameters, keywords);
  const std::set<std::string> allowed = {"type",     "properties", "required",  "additionalProperties",
                                         "items",    "oneOf",      "const",     "enum",
                                         "minItems", "maxItems",   "minLength", "maxLength",
                                         "pattern"};
  EXPECT_EQ(keywords, allowed);
  expect_objects_closed(tool.parameters, "$");
}

TEST(RenderUiTool, TheDescriptionsOwnExamplesSatisfyTheSchema) {
  const json calculator = description_example(
      "Put parameters and outputs INSIDE a calculator block, never at "
      "response level. Example: ");
  const json diagram = description_example("Diagram example: ");
  ASSERT_TRUE(calculator.is_object());
  ASSERT_TRUE(diagram.is_object());
  EXPECT_EQ(schema_error(calculator), "");
  EXPECT_EQ(schema_error(diagram), "");
}

TEST(RenderUiTool, SchemaBoundsTheSpec) {
  struct Case {
    const char* what;
    const char* pointer;  // where `value` replaces the calculator spec's member
    json value;
    const char* error;  // empty when accepted
  };
  const json diagram_block = json::parse(R"({"type":"diagram","title":"Path","id":"mode",
    "nodes":[{"id":"a","label":"A","symbol":"switch"}],"edges":[],"states":[{"id":"on","label":"ON",
    "description":"Flows.","active_nodes":["a"],"active_edges":[]}]})");
  const Case cases[] = {
      {"title of 160 characters, two bytes each", "/title", repeated("\xC3\xA9", 160), ""},
      {"title of 161 characters", "/title", repeated("x", 161), "$.title: string violates maxLength=160"},
      {"no blocks", "/blocks", json::array(), "$.blocks: array violates minItems=1"},
      {"nine blocks", "/blocks", json(9, calculator_spec().at("blocks").at(0)), "$.blocks: array violates maxItems=8"},
      {"a block kind the schema does not know", "/blocks/0/type", "table",
       "$.blocks[0]: does not match an allowed variant; use the tool's declared fields and types"},
      {"parameters outside the calculator block", "/parameters", json::array(),
       "$.parameters: unknown field; remove it"},
      {"source over plain http", "/sources", json::parse(R"([{"label":"Docs","url":"http://example.org"}])"),
       "$.sources[0].url: string must match ^https://"},
      {"source over https", "/sources", json::parse(R"([{"label":"Docs","url":"https://example.org"}])"), ""},
      {"five actions", "/actions", json(5, {{"label", "Go"}, {"prompt", "Again"}}),
       "$.actions: array violates maxItems=4"},
      {"diagram with a single state", "/blocks/0", diagram_block, "$.blocks[0].states: array violates minItems=2"},
      {"chart kind outside the enum", "/blocks/0",
       json::parse(R"({"type":"chart","title":"T","kind":"pie","points":[{"label":"a","value":1}]})"),
       R"($.blocks[0].kind: expected one of [String("bar"), String("line")])"},
      {"form field value of the wrong type", "/blocks/0",
       json::parse(R"({"type":"form","title":"T","fields":[{"id":"f","label":"F","kind":"text","value":true}]})"),
       "$.blocks[0].fields[0].value: does not match an allowed variant; use the tool's declared fields and types"},
      {"form field value as a number", "/blocks/0",
       json::parse(R"({"type":"form","title":"T","fields":[{"id":"f","label":"F","kind":"number","value":2}]})"), ""},
  };
  for (const Case& c : cases) {
    json spec = calculator_spec();
    spec[json::json_pointer(c.pointer)] = c.value;
    EXPECT_EQ(schema_error(spec), c.error) << c.what;
  }
}

TEST(RenderUiTool, OfferedInTheUiStrictForm) {
  const ToolDefinition tool = render_ui_tool_definition();
  const json offered = tool_definitions_json(tool);
  EXPECT_EQ(offered.at("type"), "function");
  EXPECT_EQ(offered.at("strict"), true);
  EXPECT_EQ(offered.at("description"), tool.description);
  const json& parameters = offered.at("parameters");
  EXPECT_EQ(parameters, ui_schema_to_strict(ui_spec_schema()));
  EXPECT_EQ(parameters.at("required"), json::array({"actions", "blocks", "sources", "summary", "title"}));
  EXPECT_EQ(parameters.at("properties").at("sources").at("anyOf").at(1), json({{"type", "null"}}));
  const json& blocks = parameters.at("properties").at("blocks").at("items").at("anyOf");
  ASSERT_EQ(blocks.size(), 7u);
  const json& diagram = blocks.at(6);
  EXPECT_EQ(diagram.at("properties").at("type"), json({{"enum", json::array({"diagram"})}}));
  const json edge = diagram.at("properties").at("edges").at("items");
  EXPECT_EQ(edge.at("properties").at("from").at("pattern"), "^[A-Za-z0-9_]+$");
  const json source = parameters.at("properties").at("sources").at("anyOf").at(0).at("items");
  EXPECT_EQ(source.at("properties").at("url").at("pattern"), "^https://");
}

TEST(RenderUiTool, SimpleLayoutRewordsOnlyTheOpeningPassage) {
  const std::string simple = render_ui_simple_layout_description(kRenderUiDescription);
  ASSERT_TRUE(simple.starts_with(kRenderUiSimpleLayoutPassage));
  EXPECT_TRUE(kRenderUiDescription.starts_with(kRenderUiAutomaticLayoutPassage));
  EXPECT_EQ(simple.substr(kRenderUiSimpleLayoutPassage.size()),
            kRenderUiDescription.substr(kRenderUiAutomaticLayoutPassage.size()));
  EXPECT_NE(simple.find("The user chose Simple response layout. Do not call render_ui for ordinary Q&A"),
            std::string::npos);
  // Already reworded, or some other text: nothing to replace.
  EXPECT_EQ(render_ui_simple_layout_description(simple), simple);
  EXPECT_EQ(render_ui_simple_layout_description(""), "");
}

}  // namespace
}  // namespace tarvo::assistant
