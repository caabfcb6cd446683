/*
 * Pins the file search tool's definition from three sides: its raw shape, what the argument
 * checker accepts or refuses under it, and the form offered to the model. The raw definition
 * requires nothing, while the offered form requires all 17 properties. Both work because each type
 * also admits null, so a strict model can fill in everything and still leave a filter unused. Each
 * test builds its own definition and shares no state.
 */
#include "assistant/chat/file_search/file_search_tool.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/offer/tool_offer.hpp"
#include "assistant/tests/chat/arguments/schema_refusal.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

TEST(FileSearchTool, EveryPropertyIsOptionalAndNullable) {
  const ToolDefinition tool = file_search_tool_definition();
  EXPECT_EQ(tool.name, "find_files_on_disk");
  EXPECT_EQ(tool.description.size(), 778u);  // ASCII only: as many characters as bytes
  EXPECT_EQ(tool.description.find('\n'), std::string::npos);
  EXPECT_EQ(tool.parameters->at("type"), "object");
  EXPECT_EQ(tool.parameters->at("additionalProperties"), false);
  // The key has to exist and hold an empty array, since at() throws on an absent key.
  EXPECT_EQ(tool.parameters->at("required"), json::array());

  const json& properties = tool.parameters->at("properties");
  EXPECT_EQ(properties.size(), 17u);
  // Names are gathered and compared once, so a failure shows the whole list. The JSON object
  // iterates in key order, hence the alphabetical expectation.
  std::vector<std::string> undescribed;
  for (const auto& [name, property] : properties.items()) {
    const json& type = property.at("type");
    // Stops here because at(1) below needs a second element. A plain "string" type counts as size
    // 1 and fails.
    ASSERT_EQ(type.size(), 2u) << name;
    EXPECT_EQ(type.at(1), "null") << name;
    if (property.contains("enum")) {
      // An enum limits the values whatever the type says, so null has to be listed there too.
      EXPECT_TRUE(property.at("enum").back().is_null()) << name;
    }
    if (!property.contains("description")) undescribed.push_back(name);
  }
  EXPECT_EQ(undescribed, (std::vector<std::string>{"max_size_bytes", "min_size_bytes", "offset", "sort_by"}));
  EXPECT_EQ(properties.at("time_field").at("enum"),
            json::parse(R"(["modified","created","indexed","downloaded",null])"));
}

TEST(FileSearchTool, SchemaBoundsTheArguments) {
  struct Case {
    const char* arguments;
    const char* error;  // the checker's text, empty when accepted
  };
  // Limits are tried on both sides: limit accepts 1 and 200 and refuses 0 and 201. "Modified"
  // shows that enum values are case-sensitive.
  const Case cases[] = {
      {R"({})", ""},
      // What a strict model sends when it uses nothing.
      {R"({"path":null,"name_contains":null,"name_regex":null,"extensions":null,"min_size_bytes":null,
        "max_size_bytes":null,"doc_type":null,"topic_cluster":null,"time_field":null,"day":null,
        "time_after":null,"time_before":null,"sort_by":null,"max_depth":null,"include_hidden":null,
        "offset":null,"limit":null})",
       ""},
      {R"({"extensions":["pdf","docx"],"time_field":"downloaded","day":"yesterday","sort_by":"largest"})", ""},
      {R"({"limit":1,"max_depth":64,"offset":0,"min_size_bytes":0})", ""},
      {R"({"limit":200})", ""},
      {R"({"limit":0})", "$.limit: number violates minimum=1"},
      {R"({"limit":201})", "$.limit: number violates maximum=200"},
      {R"({"max_depth":65})", "$.max_depth: number violates maximum=64"},
      {R"({"min_size_bytes":-1})", "$.min_size_bytes: number violates minimum=0"},
      {R"({"time_field":"Modified"})",
       R"($.time_field: expected one of [String("modified"), String("created"), String("indexed"), )"
       R"(String("downloaded"), Null])"},
      {R"({"sort_by":"newest"})",
       R"($.sort_by: expected one of [String("recently_modified"), String("recently_indexed"), String("largest"), )"
       R"(String("smallest"), String("name"), Null])"},
      {R"({"extensions":"pdf"})", "$.extensions: unexpected value type"},
      {R"({"extensions":[7]})", "$.extensions[0]: expected string"},
      {R"({"limit":2.5})", "$.limit: unexpected value type"},
      {R"({"root":"/home"})", "$.root: unknown field; remove it"},
  };
  const ToolDefinition tool = file_search_tool_definition();
  for (const Case& c : cases) EXPECT_EQ(schema_refusal(tool, c.arguments), c.error) << c.arguments;
}

TEST(FileSearchTool, OfferedWithEveryPropertyRequired) {
  const json offered = tool_definitions_json(file_search_tool_definition());
  EXPECT_EQ(offered.at("name"), "find_files_on_disk");
  EXPECT_EQ(offered.at("strict"), true);
  const json& parameters = offered.at("parameters");
  // The empty required list of the raw definition has grown to cover every property.
  EXPECT_EQ(parameters.at("required").size(), 17u);
  EXPECT_EQ(parameters.at("additionalProperties"), false);
}

}  // namespace
}  // namespace tarvo::assistant
