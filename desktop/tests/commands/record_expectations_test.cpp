#include "common/json/json_record.hpp"
#include "desktop/commands/chat/conversation_cursor.hpp"
#include "desktop/commands/settings/runtime_config_arg.hpp"
#include "desktop/glass/glass.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

// The records the program reads from JSON name themselves in their errors;
// the front end and the log show these texts unchanged.
namespace tarvo::desktop {
namespace {

using Reader = std::function<std::string(const nlohmann::json&)>;

// The record's text reader, over a value's text as the commands read it.
template <class Read>
Reader error_of(Read read) {
  return [read](const nlohmann::json& value) {
    const auto result = common::read_through_text(value, read);
    return result ? std::string("read") : result.error().message();
  };
}

TEST(RecordExpectations, WrongTypeShortAndLongArraysNameTheRecord) {
  struct Case {
    std::string_view record;
    Reader read;
    std::string_view valid;  // the fields in declaration order
  };
  const Case cases[] = {
      {"RuntimeConfig", error_of(read_runtime_config_text), "[null, null, null, null, null, null]"},
      {"ConversationCursor", error_of(read_conversation_cursor_text), "[1700000000, 12]"},
      {"GlassRect", error_of(read_glass_rect_text), "[0, 0, 100, 50, 100, 50, false, false, []]"},
      {"GlassSurface", error_of(read_glass_surface_text), "[1, 2, 3, 4, 5]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.record));
    const std::string record(c.record);
    auto fields = nlohmann::json::parse(c.valid);
    const std::size_t count = fields.size();
    EXPECT_EQ(c.read(fields), "read");
    EXPECT_EQ(c.read("x"), "invalid type: string \"x\", expected struct " + record);
    EXPECT_EQ(c.read(nlohmann::json::array()),
              "invalid length 0, expected struct " + record + " with " + std::to_string(count) + " elements");
    fields.push_back(nullptr);
    EXPECT_EQ(c.read(fields), "invalid length " + std::to_string(count + 1) + ", expected fewer elements in array");
  }
}

TEST(RecordExpectations, RuntimeConfigTakesSixOptionalFieldsAndNothingElse) {
  struct Case {
    std::string_view json;
    std::string expected;  // "read" or the error
  };
  const Case cases[] = {
      {R"({})", "read"},
      {R"([null, null, null, null, null, null])", "read"},
      {R"({"extra_extensions": "", "embedding_dim": 4294967295})", "read"},
      {R"({"theme": "dark"})",
       "unknown field `theme`, expected one of `llm_model`, `reasoning_effort`, `image_model`, `embedding_model`, "
       "`embedding_dim`, `extra_extensions`"},
      {R"({"embedding_dim": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"embedding_dim": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"embedding_dim": 1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"llm_model": 5})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(read_runtime_config_text)(nlohmann::json::parse(c.json)), c.expected) << c.json;
  }
  const auto config = common::read_through_text(nlohmann::json::parse(R"(["m", null, null, null, 3, " md "])"),
                                                 read_runtime_config_text);
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, (RuntimeConfig{.llm_model = "m", .embedding_dim = 3, .extra_extensions = " md "}));
}

}  // namespace
}  // namespace tarvo::desktop
