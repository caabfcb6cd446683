#include "assistant/chat/catalogue/query_files_tool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "assistant/tests/chat/arguments/schema_refusal.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

TEST(QueryFilesTool, DescriptionsAreTheFixedTexts) {
  const ToolDefinition tool = query_files_tool_definition();
  EXPECT_EQ(tool.name, "query_files");
  EXPECT_EQ(tool.description.size(), 1383u);
  EXPECT_EQ(std::count(tool.description.begin(), tool.description.end(), '\n'), 13);
  EXPECT_FALSE(tool.description.ends_with('\n'));
  EXPECT_NE(tool.description.find("traits \xE2\x80\x94 type, time"), std::string::npos);
  struct Case {
    const char* property;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"path", 85},           {"offset", 52},         {"extensions", 92},  {"doc_type", 162},
      {"topic_cluster", 64},  {"name_contains", 76},  {"name_regex", 203}, {"modified_within_days", 86},
      {"min_size_bytes", 82}, {"max_size_bytes", 82}, {"sort_by", 52},     {"limit", 45},
  };
  const json& properties = tool.parameters->at("properties");
  EXPECT_EQ(properties.size(), std::size(cases));
  for (const Case& c : cases) {
    EXPECT_EQ(properties.at(c.property).at("description").get_ref<const std::string&>().size(), c.bytes) << c.property;
    EXPECT_EQ(properties.at(c.property).at("type").at(1), "null") << c.property;
  }
}

TEST(QueryFilesTool, SchemaSerialisesInKeyOrderWithIntegerLimits) {
  const json parameters = query_files_tool_definition().parameters;
  const std::string text = parameters.dump();
  EXPECT_EQ(text.rfind(R"({"additionalProperties":false,"properties":{"doc_type":{"description":)", 0), 0u);
  EXPECT_TRUE(text.ends_with(R"(},"required":[],"type":"object"})"));
  EXPECT_NE(text.find(R"("limit":{"description":"Use null or omit for the default 20; max 200.","maximum":200,)"
                      R"("type":["integer","null"]})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("minimum":0,"type":["integer","null"]})"), std::string::npos);
  EXPECT_NE(text.find(R"("name",null],"type":["string","null"]})"), std::string::npos);
  EXPECT_TRUE(parameters.at("properties").at("offset").at("minimum").is_number_integer());
  EXPECT_EQ(parameters.at("properties").at("doc_type").at("enum").size(), 12u);
}

TEST(QueryFilesTool, SchemaBoundsTheArguments) {
  struct Case {
    const char* arguments;
    const char* error;  // the checker's text, empty when accepted
  };
  const Case cases[] = {
      {R"({})", ""},
      {R"({"path":null,"offset":null,"extensions":null,"doc_type":null,"topic_cluster":null,"name_contains":null,)"
       R"("name_regex":null,"modified_within_days":null,"min_size_bytes":null,"max_size_bytes":null,)"
       R"("sort_by":null,"limit":null})",
       ""},
      {R"({"offset":0,"limit":200,"min_size_bytes":0,"modified_within_days":0})", ""},
      {R"({"offset":-1})", "$.offset: number violates minimum=0"},
      {R"({"limit":201})", "$.limit: number violates maximum=200"},
      {R"({"limit":0})", ""},
      {R"({"limit":-3})", ""},
      {R"({"doc_type":"other","sort_by":"name"})", ""},
      {R"({"doc_type":"invoice"})",
       R"($.doc_type: expected one of [String("course_material"), String("office_doc"), )"
       R"(String("stats"), String("project"), String("credentials"), String("banking"), )"
       R"(String("legal"), String("research"), String("artwork"), String("game"), String("other"), )"
       R"(Null])"},
      {R"({"sort_by":"oldest"})",
       R"($.sort_by: expected one of [String("recently_modified"), String("recently_indexed"), )"
       R"(String("largest"), String("smallest"), String("name"), Null])"},
      {R"({"extensions":[]})", ""},
      {R"({"extensions":[3]})", "$.extensions[0]: expected string"},
      {R"({"extensions":"pdf"})", "$.extensions: unexpected value type"},
      {R"({"include_hidden":true})", "$.include_hidden: unknown field; remove it"},
  };
  const ToolDefinition tool = query_files_tool_definition();
  for (const Case& c : cases) EXPECT_EQ(schema_refusal(tool, c.arguments), c.error) << c.arguments;
}

}  // namespace
}  // namespace tarvo::assistant
