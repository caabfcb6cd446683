/*
 * Pins six file and image tool definitions in one table and runs sample arguments through their
 * schemas. Each tool must have a closed object schema without defaults, with the expected required
 * list and the expected set of described properties. Two further tests look at exact fragments of
 * the longer texts and at the strict request form, in which a tool with no required fields ends up
 * requiring them all.
 */
#include "assistant/chat/catalogue/file_tools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "assistant/offer/tool_offer.hpp"
#include "assistant/tests/chat/arguments/schema_refusal.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

TEST(FileTools, NamesDescriptionsAndClosedSchemas) {
  struct Case {
    ToolDefinition tool;
    const char* name;
    std::size_t bytes;
    const char* required;
    // Properties that carry their own description for the model.
    std::vector<std::string> described;
  };
  // The described lists are in byte order, since they are compared with keys gathered from a
  // sorted object. The required strings keep the definition's own order, as arrays are not sorted:
  // url comes before path.
  const Case cases[] = {
      {read_file_tool_definition(), "read_file", 764, "[]", {"file_id", "limit", "max_chars", "offset", "path"}},
      {view_image_tool_definition(), "view_image", 590, R"(["path"])", {"path"}},
      {download_image_tool_definition(), "download_image", 1057, R"(["url","path"])", {"alternate_urls"}},
      {inspect_pdf_images_tool_definition(), "inspect_pdf_images", 458, R"(["source_path","path","mode","page"])", {}},
      {discover_image_sources_tool_definition(), "discover_image_sources", 312, R"(["url"])", {}},
      {list_dir_tool_definition(), "list_dir", 445, R"(["path"])", {"include_hidden", "limit", "path"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.tool.name, c.name);
    EXPECT_EQ(c.tool.description.size(), c.bytes) << c.name;
    EXPECT_NE(c.tool.description.back(), '\n') << c.name;
    // Four keys leave room only for type, additionalProperties, required and properties, so a
    // stray top-level key fails.
    EXPECT_EQ(c.tool.parameters->size(), 4u) << c.name;
    EXPECT_EQ(c.tool.parameters->at("type"), "object") << c.name;
    EXPECT_EQ(c.tool.parameters->at("additionalProperties"), false) << c.name;
    // Compared as serialised text, so a tool with nothing required must still hold an empty list;
    // a missing key would make at() throw.
    EXPECT_EQ(c.tool.parameters->at("required").dump(), c.required) << c.name;
    std::vector<std::string> described;
    for (const auto& [key, property] : c.tool.parameters->at("properties").items()) {
      EXPECT_FALSE(property.contains("default")) << c.name << "." << key;
      if (property.contains("description")) described.push_back(key);
    }
    // Whole lists are compared, so a description added to another property fails as well as a lost
    // one.
    EXPECT_EQ(described, c.described) << c.name;
  }
}

TEST(FileTools, ReadFileDescriptionKeepsItsLinesAndDashes) {
  const std::string text = read_file_tool_definition().description;
  // Four newlines make five lines, including the blank one between the two paragraphs.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  EXPECT_NE(text.find("prefer `path`).\n\nOptional `offset`"), std::string::npos);
  EXPECT_NE(text.find("* `path` \xE2\x80\x94 read ANY file"), std::string::npos);
  // Non-ASCII text is given as escaped UTF-8 bytes, so the match does not depend on the encoding
  // of the source.
  EXPECT_NE(list_dir_tool_definition().description.find("\"\xE5\x88\x97\xE5\x87\xBA"), std::string::npos);
}

TEST(FileTools, OfferedReadFileRequiresEveryPropertyAsNullable) {
  // The strict form lists every property as required; an empty "required"
  // of its own must still be there for that to start from.
  const json offered = tool_definitions_json(read_file_tool_definition());
  EXPECT_EQ(offered.at("parameters").at("required"), json::array({"file_id", "limit", "max_chars", "offset", "path"}));
  // The null branch comes second, at index 1, as an alternative to a real path.
  EXPECT_EQ(offered.at("parameters").at("properties").at("path").at("anyOf").at(1), json({{"type", "null"}}));
}

TEST(FileTools, SchemasBoundTheArguments) {
  struct Case {
    // Holds the factory, called once per row in the loop, so rows that share a tool still get a
    // fresh definition.
    std::function<ToolDefinition()> tool;
    const char* arguments;
    const char* error;  // the checker's text, empty when accepted
  };
  // The rows bracket the limits: alternate_urls passes with none and with three and is refused
  // with four; page, end_page and object_id pass at 1 and are refused at 0. Enum values match by
  // case, so Page is refused although page is listed.
  const Case cases[] = {
      // Neither path nor file_id passes here; the executor refuses it.
      {read_file_tool_definition, R"({})", ""},
      {read_file_tool_definition, R"({"path":"~/a.md","file_id":3})", ""},
      {inspect_pdf_images_tool_definition,
       R"({"source_path":"a.pdf","path":"a.png","mode":"photo","page":1,
        "end_page":1,"object_id":1})",
       ""},
      {inspect_pdf_images_tool_definition, R"({"source_path":"a.pdf","path":"a.png","mode":"sheet","page":0})",
       "$.page: number violates minimum=1"},
      {inspect_pdf_images_tool_definition,
       R"({"source_path":"a.pdf","path":"a.png","mode":"sheet","page":1,"end_page":0})",
       "$.end_page: number violates minimum=1"},
      {inspect_pdf_images_tool_definition,
       R"({"source_path":"a.pdf","path":"a.png","mode":"photo","page":1,"object_id":0})",
       "$.object_id: number violates minimum=1"},
      {inspect_pdf_images_tool_definition, R"({"source_path":"a.pdf","path":"a.png","mode":"Page","page":1})",
       R"($.mode: expected one of [String("sheet"), String("photo"), String("page")])"},
      {download_image_tool_definition, R"({"url":"https://x/a.png","path":"a.png","alternate_urls":[]})", ""},
      {download_image_tool_definition,
       R"({"url":"https://x/a.png","path":"a.png","alternate_urls":["https://x/b","https://x/c","https://x/d"]})", ""},
      {download_image_tool_definition,
       R"({"url":"u","path":"a.png","alternate_urls":["https://x/b","https://x/c","https://x/d","https://x/e"]})",
       "$.alternate_urls: array violates maxItems=3"},
      {download_image_tool_definition, R"({"url":"u","path":"a.png","alternate_urls":[7]})",
       "$.alternate_urls[0]: expected string"},
      {list_dir_tool_definition, R"({"path":"~","recursive":true})", "$.recursive: unknown field; remove it"},
      {view_image_tool_definition, R"({})", "$.path: required field is missing"},
  };
  for (const Case& c : cases) {
    const ToolDefinition tool = c.tool();
    EXPECT_EQ(schema_refusal(tool, c.arguments), c.error) << tool.name << " " << c.arguments;
  }
}

}  // namespace
}  // namespace tarvo::assistant
