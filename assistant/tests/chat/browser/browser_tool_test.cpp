/*
 * Pins the browser tool both as it is described to the model and as its handler runs it. The
 * definition is checked by lengths, counts, key order and fragments of the dumped schema; then
 * argument strings go through the schema checker, whose exact refusal texts are expected. The last
 * test calls handlers directly with an open connection, first around a stub executor that records
 * the session key it was given, then through the handler that the definition itself carries.
 */
#include "assistant/chat/browser/browser_tool.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "assistant/tests/chat/arguments/schema_refusal.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

TEST(BrowserTool, FixedTextsAndSchemaInKeyOrder) {
  const ToolDefinition tool = browser_tool_definition(std::nullopt);
  EXPECT_EQ(tool.name, "browser");
  // The byte count notices an edit without repeating the text here, so a reworded description
  // needs a new number.
  EXPECT_EQ(tool.description.size(), 1465u);
  const json& properties = tool.parameters->at("properties");
  EXPECT_EQ(properties.size(), 24u);
  // nlohmann's json keeps object keys sorted, so the first and last entries are the alphabetical
  // ends, not the first and last ones written.
  EXPECT_EQ(properties.begin().key(), "accept");
  EXPECT_EQ(std::prev(properties.end()).key(), "value");
  EXPECT_EQ(properties.at("provider").at("description").get_ref<const std::string&>().size(), 175u);
  EXPECT_EQ(properties.at("action").at("enum").size(), 25u);
  EXPECT_EQ(properties.at("action").at("enum").back(), "download_status");
  // The equality works both ways: provider must have a description, and another property that
  // gains one fails with its key in the message.
  for (const auto& [key, property] : properties.items()) {
    EXPECT_EQ(property.contains("description"), key == "provider") << key;
  }
  const std::string text = tool.parameters->dump();
  // rfind with start position 0 can match at the very beginning alone, so this is a prefix test.
  EXPECT_EQ(text.rfind(R"({"additionalProperties":false,"properties":{"accept":{"type":"boolean"},)", 0), 0u);
  EXPECT_TRUE(text.ends_with(R"(},"required":["action","provider"],"type":"object"})"));
  EXPECT_NE(text.find(R"("timeout_ms":{"maximum":60000,"minimum":100,"type":"integer"})"), std::string::npos);
  EXPECT_NE(text.find(R"("locator":{"additionalProperties":false,"properties":{"exact":{"type":"boolean"},)"),
            std::string::npos);
  // Without a required list an empty locator is valid, which a row of the next test relies on.
  EXPECT_FALSE(properties.at("locator").contains("required"));
}

TEST(BrowserTool, SchemaBoundsTheArguments) {
  // Sixteen entries are the longest list that maxItems lets through, and the seventeen below are
  // the shortest it refuses.
  const std::string sixteen_expectations = [] {
    json expect = json::array();
    for (int i = 0; i < 16; ++i) expect.push_back({{"field", "exists"}, {"value", true}});
    return expect.dump();
  }();
  const std::string seventeen_expectations = [] {
    json expect = json::array();
    for (int i = 0; i < 17; ++i) expect.push_back({{"field", "text"}, {"value", "x"}});
    return expect.dump();
  }();
  struct Case {
    std::string arguments;  // besides {"action":"list_tabs","provider":"auto"}
    const char* error;      // the checker's text, empty when accepted
  };
  // Limits are tried on both sides: timeout_ms refuses 99 and takes 100, takes 60000 and refuses
  // 60001. Other rows show that optional fields may be null, that frame_id may be negative, and
  // that download_id takes 9007199254740993, which is 2^53 + 1 and so has no exact double.
  const Case cases[] = {
      {"", ""},
      {R"("timeout_ms":99)", "$.timeout_ms: number violates minimum=100"},
      {R"("timeout_ms":100)", ""},
      {R"("timeout_ms":60000)", ""},
      {R"("timeout_ms":60001)", "$.timeout_ms: number violates maximum=60000"},
      {R"("max_tokens":499)", "$.max_tokens: number violates minimum=500"},
      {R"("max_tokens":500,"text_offset":0)", ""},
      {R"("max_tokens":16001)", "$.max_tokens: number violates maximum=16000"},
      {R"("text_offset":-1)", "$.text_offset: number violates minimum=0"},
      {R"("frame_id":-40,"download_id":9007199254740993)", ""},
      {R"("tab_id":null,"url":null,"locator":{})", ""},
      {R"("locator":{"role":"button","xpath":"//a"})", "$.locator.xpath: unknown field; remove it"},
      {R"("expect":)" + sixteen_expectations, ""},
      {R"("expect":)" + seventeen_expectations, "$.expect: array violates maxItems=16"},
      {R"("expect":[{"field":"text"}])", "$.expect[0].value: required field is missing"},
      {R"("expect":[{"field":"value","value":null},{"field":"name","value":2.5}])", ""},
      {R"("expect":[{"field":"value","value":["a"]}])", "$.expect[0].value: unexpected value type"},
      {R"("files":["1","2","3","4","5","6","7","8","9","10"])", ""},
      {R"("files":["1","2","3","4","5","6","7","8","9","10","11"])", "$.files: array violates maxItems=10"},
  };
  const ToolDefinition tool = browser_tool_definition(std::nullopt);
  for (const Case& c : cases) {
    // An empty row must not add a comma, as that would make the JSON invalid. The second row
    // becomes {"action":"list_tabs","provider":"auto","timeout_ms":99}.
    const std::string arguments =
        R"({"action":"list_tabs","provider":"auto")" + (c.arguments.empty() ? "" : "," + c.arguments) + "}";
    EXPECT_EQ(schema_refusal(tool, arguments), c.error) << arguments;
  }
  EXPECT_EQ(schema_refusal(tool, R"({"action":"list_tabs"})"), "$.provider: required field is missing");
  // Null passes for the optional tab_id in the table above, but a required field must match its
  // enum. The refusal lists the 25 actions in schema order, so adding or moving one changes this
  // text.
  EXPECT_EQ(schema_refusal(tool, R"({"action":null,"provider":"auto"})"),
            R"($.action: expected one of [String("list_tabs"), String("open_tab"), String("claim_tab"), )"
            R"(String("release_tab"), String("stop_session"), String("resume_tab"), String("hello"), )"
            R"(String("navigate"), String("wait_for_load"), String("wait"), String("observe"), )"
            R"(String("click"), String("type"), String("press"), String("scroll"), String("screenshot"), )"
            R"(String("close_tab"), String("select_option"), String("check"), String("hover"), )"
            R"(String("drag"), String("dialog"), String("upload"), String("download"), )"
            R"(String("download_status")])");
  EXPECT_EQ(schema_refusal(tool, R"({"action":"list_tabs","provider":null})"),
            R"($.provider: expected one of [String("auto"), String("chrome"), String("edge")])");
}

// Written by the stub below and read by the test, which resets it before each row so that a key
// left from the row before cannot satisfy the check.
std::optional<std::string> seen_owner_key;

// Echoes the action, so the test can see that the arguments reached the executor and that its
// result came back through the handler.
tl::expected<json, std::string> recording_browser(const std::optional<std::string>& owner_key, store::Connection&,
                                                  const json& arguments) {
  seen_owner_key = owner_key;
  return json{{"ran", arguments.at("action")}};
}

TEST(BrowserTool, HandlerOwnsTheSessionKeyAndRunsDefaultWithoutOne) {
  tarvo::testing::TempDir dir;
  auto connection = store::Connection::open(dir / "tarvo.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(connection) << connection.error().message();
  const json call = {{"action", "list_tabs"}, {"provider", "auto"}};
  struct Case {
    std::optional<std::string> owner_key;
    const char* runs_with;
  };
  // A missing key is turned into the text default before the executor runs; a given key is passed
  // on unchanged.
  const Case cases[] = {{std::nullopt, "default"}, {"chat-0123456789abcdef0123-7", "chat-0123456789abcdef0123-7"}};
  for (const Case& c : cases) {
    seen_owner_key.reset();
    // The key is bound when the handler is made; the call's arguments carry none.
    const auto handler = browser_tool_handler(c.owner_key, recording_browser);
    EXPECT_EQ((*handler)(*connection, call), json({{"ran", "list_tabs"}}));
    EXPECT_EQ(seen_owner_key, c.runs_with);
  }
  // The catalogue entry runs the browser executor itself.
  const auto answer = (*browser_tool_definition("chat-x").handler)(*connection, {{"action", "list_tabs"}, {"provider", "Chrome"}});
  // The capital letter in Chrome is refused in words that differ from the schema checker's, so the
  // handler passed the call on without applying the schema's enum itself.
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "provider must be auto, chrome or edge");
}

}  // namespace
}  // namespace tarvo::assistant
