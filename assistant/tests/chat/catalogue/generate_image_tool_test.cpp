/*
 * Checks the generate_image definition, the argument bounds its schema sets, and the way the
 * handler passes on the owner key. The first two tests build the tool without a key and never run
 * it. The last one swaps in a recording generator, which stores the key it gets in a file-level
 * variable that the test clears before each call.
 */
#include "assistant/chat/catalogue/generate_image_tool.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "assistant/tests/chat/arguments/schema_refusal.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

TEST(GenerateImageTool, FixedTextsAndSchemaInKeyOrder) {
  const ToolDefinition tool = generate_image_tool_definition(std::nullopt);
  EXPECT_EQ(tool.name, "generate_image");
  EXPECT_EQ(tool.description.size(), 788u);
  struct Case {
    const char* property;
    std::size_t bytes;  // of the description; 0 without one
  };
  const Case cases[] = {{"background", 0}, {"mask", 165},  {"output_format", 0},     {"path", 147},
                        {"prompt", 85},    {"quality", 0}, {"reference_images", 64}, {"size", 79}};
  const json& properties = tool.parameters->at("properties");
  // Fatal, because the iterator below moves in step with the table and would run past the end if
  // there were fewer properties.
  ASSERT_EQ(properties.size(), std::size(cases));
  auto property = properties.begin();
  for (const Case& c : cases) {
    // Relies on sorted keys, so the table has to list the properties alphabetically.
    EXPECT_EQ(property.key(), c.property);
    const std::size_t bytes =
        property->contains("description") ? property->at("description").get_ref<const std::string&>().size() : 0;
    EXPECT_EQ(bytes, c.bytes) << c.property;
    ++property;
  }
  EXPECT_EQ(tool.parameters->dump().rfind(R"({"additionalProperties":false,"properties":{"background":)", 0), 0u);
  EXPECT_TRUE(tool.parameters->dump().ends_with(R"(},"required":["prompt"],"type":"object"})"));
  // The schema itself sets no upper limit on the number of reference images.
  EXPECT_FALSE(properties.at("reference_images").contains("maxItems"));
}

TEST(GenerateImageTool, SchemaBoundsTheArguments) {
  struct Case {
    const char* arguments;
    const char* error;  // the checker's text, empty when accepted
  };
  // Null passes for mask, while 0 and an object are refused as not being strings. The schema does
  // not weigh fields against each other: a transparent background with jpeg output passes here.
  const Case cases[] = {
      {R"({"prompt":"a red kite"})", ""},
      {R"({})", "$.prompt: required field is missing"},
      {R"({"prompt":"a red kite","seed":4})", "$.seed: unknown field; remove it"},
      // The description tells the model to send null on new images.
      {R"({"prompt":"a red kite","mask":null})", ""},
      {R"({"prompt":"a red kite","mask":0})", "$.mask: expected string"},
      {R"({"prompt":"a red kite","mask":{}})", "$.mask: expected string"},
      {R"({"prompt":"a red kite","quality":"xhigh","background":"transparent","output_format":"jpeg"})", ""},
      {R"({"prompt":"a red kite","quality":"max"})", ""},
      {R"({"prompt":"a red kite","quality":"hd"})",
       R"($.quality: expected one of [String("auto"), String("low"), String("medium"), )"
       R"(String("high"), String("xhigh"), String("max")])"},
      {R"({"prompt":"a red kite","background":"white"})",
       R"($.background: expected one of [String("auto"), String("opaque"), String("transparent")])"},
      {R"({"prompt":"a red kite","output_format":"jpg"})",
       R"($.output_format: expected one of [String("png"), String("jpeg"), String("webp")])"},
      {R"({"prompt":"a red kite","size":"1792x1024"})", ""},
  };
  const ToolDefinition tool = generate_image_tool_definition(std::nullopt);
  for (const Case& c : cases) EXPECT_EQ(schema_refusal(tool, c.arguments), c.error) << c.arguments;
}

// The outer optional says whether the generator ran, the inner one is the key it was given. Both
// are needed because a call without a key is a valid outcome and not the same as no call.
std::optional<std::optional<std::string>> seen_owner_key;

// Has the signature the handler takes, ignores connection and arguments, and returns a fixed
// result so that the call succeeds.
tl::expected<json, std::string> recording_generator(const std::optional<std::string>& owner_key, store::Connection&,
                                                    const json&) {
  seen_owner_key = owner_key;
  return json{{"path", "/tmp/kite.png"}};
}

TEST(GenerateImageTool, HandlerPassesItsOwnKeyOnAsGiven) {
  tarvo::testing::TempDir dir;
  auto connection = store::Connection::open(dir / "tarvo.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(connection) << connection.error().message();
  // Both no key and a real key are tried. Spelling out the type on both elements gives the list a
  // single element type.
  for (const std::optional<std::string>& key : {std::optional<std::string>(), std::optional<std::string>("chat-k")}) {
    // Without the reset, the second round would find a value left by the first, and has_value
    // would prove nothing.
    seen_owner_key.reset();
    const auto handler = generate_image_tool_handler(key, recording_generator);
    EXPECT_TRUE((*handler)(*connection, {{"prompt", "a red kite"}}));
    ASSERT_TRUE(seen_owner_key.has_value());
    EXPECT_EQ(*seen_owner_key, key);
  }
}

}  // namespace
}  // namespace tarvo::assistant
