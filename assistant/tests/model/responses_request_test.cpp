/*
 * Checks how the body of a model request is put together and how its parts are made: tool choice,
 * optional members, tool results, stored messages and the split of tools into preloaded and
 * loadable ones. Most tests compare whole JSON values, so an extra member fails as surely as a
 * missing one. The builder also reads settings from the process-wide ConfigEnv and writes a size
 * record to the current timing log, which is why those tests prepare such state first. The last
 * two tests drive functions that yield one item per call and shorten a span as they go.
 */
#include "assistant/model/responses_request.hpp"

#include "assistant/offer/tool_offer.hpp"
#include "common/config_env.hpp"
#include "documents/timing/task_timing.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <span>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

const json kReadFile = {{"type", "function"}, {"name", "read_file"}, {"parameters", json::object()}};
const json kLoadTools = {{"type", "function"}, {"name", "load_tools"}, {"parameters", json::object()}};
// Built-in tools carry a type and no name, so an allow-list refers to them by type, and the choice
// built from it lists the type alone.
const json kWebSearch = {{"type", "web_search"}};
const json kApplyPatch = {{"type", "apply_patch"}};
const json kDeveloper = {{"role", "developer"}, {"content", "be brief"}};
const json kUserItem = {{"role", "user"}, {"content", "hello"}};

// ConfigEnv is one instance for the whole process. It is emptied before each test so that the
// machine's settings do not count, and afterwards so that a test's own setting does not reach the
// next.
class ResponsesRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { common::ConfigEnv::instance().reset_for_tests({}); }
  void TearDown() override { common::ConfigEnv::instance().reset_for_tests({}); }
};

TEST_F(ResponsesRequestTest, AllowedToolsChoice) {
  struct Case {
    const char* name;
    // No value and an empty list differ: the first leaves the choice at "auto", the second gives
    // an allowed_tools object with no tools in it.
    std::optional<std::vector<std::string>> allowed;
    std::vector<json> tools;
    json expected_choice;
  };
  // Entries follow the allow-list, not the tool list: web_search comes before read_file although
  // it is offered after it. load_tools is added at the end when it is offered but not listed, so
  // the model can still ask for more tools.
  const Case cases[] = {
      {"no allow-list and no tools", std::nullopt, {}, "auto"},
      {"allow-list in its own order, load_tools appended",
       std::vector<std::string>{"web_search", "read_file"},
       {kReadFile, kWebSearch, kLoadTools},
       {{"type", "allowed_tools"},
        {"mode", "auto"},
        {"tools", {{{"type", "web_search"}}, {{"type", "function"}, {"name", "read_file"}}, {{"type", "function"}, {"name", "load_tools"}}}}}},
      {"listed load_tools is not repeated; unknown names give nothing",
       std::vector<std::string>{"load_tools", "missing", "apply_patch"},
       {kLoadTools, kApplyPatch},
       {{"type", "allowed_tools"},
        {"mode", "auto"},
        {"tools", {{{"type", "function"}, {"name", "load_tools"}}, {{"type", "apply_patch"}}}}}},
      {"empty allow-list", std::vector<std::string>{}, {kReadFile},
       {{"type", "allowed_tools"}, {"mode", "auto"}, {"tools", json::array()}}},
  };
  for (const Case& c : cases) {
    const json body = build_responses_request("tarvo-response", {}, c.tools, c.allowed, std::nullopt, {}, true);
    EXPECT_EQ(body["tool_choice"], c.expected_choice) << c.name;
  }
}

TEST_F(ResponsesRequestTest, WritesEveryMemberOfAFirstStreamedRequest) {
  // Gives the effort expected in `reasoning` below; the summary member comes with it.
  common::ConfigEnv::instance().reset_for_tests({{"TARVO_REASONING_EFFORT", "high"}});
  const RequestPreamble preamble{.instructions = "rules", .developer_item = kDeveloper};
  // Spaces, capitals and the date in the model name are deliberate: the name must go out
  // unchanged, and the request must still get its `reasoning` member.
  const json body =
      build_responses_request(" RVZ-5.4-Mini-2026-03-17 ", {kUserItem}, {kWebSearch}, std::nullopt, std::nullopt, preamble, true);
  // Equality ignores member order but not extra members, so this also shows that a first request
  // has no previous_response_id.
  const json expected = {
      {"model", " RVZ-5.4-Mini-2026-03-17 "},
      {"instructions", "rules"},
      {"input", {kDeveloper, kUserItem}},
      {"tools", {kWebSearch}},
      {"tool_choice", "auto"},
      {"parallel_tool_calls", true},
      {"context_management", {{{"type", "compaction"}, {"compact_threshold", 60000}}}},
      {"include", {"web_search_call.action.sources"}},
      {"stream", true},
      {"reasoning", {{"effort", "high"}, {"summary", "auto"}}},
  };
  EXPECT_EQ(body, expected);
}

TEST_F(ResponsesRequestTest, OptionalMembers) {
  struct Case {
    const char* name;
    std::vector<json> tools;
    bool stream;
    std::optional<std::string> previous;
    // A chained request normally relies on the earlier response for the developer item; after
    // compaction the item has to be sent again.
    bool compacted;
    bool include;
    json input;
  };
  // Shares its name with the built-in tool but is of type function, so the `include` for search
  // sources must depend on the type.
  const json function_named_web_search = {{"type", "function"}, {"name", "web_search"}};
  const Case cases[] = {
      {"function named web_search adds no include", {function_named_web_search}, true, std::nullopt, false, false,
       {kDeveloper, kUserItem}},
      {"chained request leaves the developer item out", {kReadFile}, true, "resp_1", false, false, {kUserItem}},
      {"chained after compaction repeats it", {kReadFile, kWebSearch}, false, "resp_1", true, true,
       {kDeveloper, kUserItem}},
  };
  for (const Case& c : cases) {
    const RequestPreamble preamble{.instructions = "rules", .developer_item = kDeveloper, .compacted = c.compacted};
    const json body = build_responses_request("rvz-5-chat-latest", {kUserItem}, c.tools, std::nullopt, c.previous, preamble,
                                              c.stream);
    EXPECT_EQ(body.contains("include"), c.include) << c.name;
    EXPECT_EQ(body.contains("stream"), c.stream) << c.name;
    // A null default stands in for a missing member, so rows with and without a previous response
    // share one comparison.
    EXPECT_EQ(body.value("previous_response_id", json()), c.previous ? json(*c.previous) : json()) << c.name;
    EXPECT_EQ(body["input"], c.input) << c.name;
    EXPECT_FALSE(body.contains("reasoning")) << c.name;
    EXPECT_FALSE(body.contains("store") || body.contains("max_output_tokens") || body.contains("background")) << c.name;
  }
}

TEST_F(ResponsesRequestTest, RecordsTheRequestBudget) {
  tarvo::testing::TempDir temp;
  auto handle = documents::task_timing_open(temp.path(), "test", std::nullopt, std::nullopt,
                                 documents::TaskTimingOptions{.clock = nullptr,
                                                   .heartbeat_period = documents::kHeartbeatPeriod,
                                                   .submit_diagnostics = [](json) {}});
  {
    // The builder is not given the log; it finds it as the current one. The block ends that state
    // before the file is read.
    auto scope = documents::task_timing_set_current(handle.log());
    const RequestPreamble preamble{.instructions = "rules", .developer_item = kDeveloper};
    build_responses_request("m", {kUserItem}, {kReadFile}, std::nullopt, std::nullopt, preamble, true);
    build_responses_request("m", {kUserItem}, {}, std::nullopt, "resp_1", preamble, true);
    // Input that is not UTF-8 has no compact text: it counts as no bytes.
    build_responses_request("m", {{{"role", "user"}, {"content", "\xff 1.5"}}}, {kReadFile}, std::nullopt,
                            "resp_2", preamble, true);
  }
  std::vector<json> marks;
  std::ifstream file(*documents::task_timing_folder(*handle.log()) / documents::kEventsFileName);
  // The log holds one JSON object per line, with other events among them, so the budget marks are
  // picked out by name.
  for (std::string line; std::getline(file, line);) {
    const json event = json::parse(line);
    if (event["event"] == "context.request_budget") marks.push_back(event["data"]);
  }
  ASSERT_EQ(marks.size(), 3u);
  // "rules" is 5 bytes; the other sizes are those of the compact JSON arrays, with brackets and
  // commas, and the developer item counts as input.
  EXPECT_EQ(marks[0], (json{{"instruction_bytes", 5},
                            {"tool_schema_bytes", json::array({kReadFile}).dump().size()},
                            {"input_bytes", json::array({kDeveloper, kUserItem}).dump().size()},
                            {"chained", false},
                            {"tool_definitions", 1}}));
  EXPECT_EQ(marks[1]["chained"], true);
  // No tools still serialise as "[]", which is 2 bytes.
  EXPECT_EQ(marks[1]["tool_schema_bytes"], 2);
  // Chained, so the developer item is neither sent nor counted.
  EXPECT_EQ(marks[1]["input_bytes"], json::array({kUserItem}).dump().size());
  EXPECT_EQ(marks[2]["input_bytes"], 0);
  // Text that cannot be written spoils its own count and leaves the tool count as it was.
  EXPECT_EQ(marks[2]["tool_schema_bytes"], marks[0]["tool_schema_bytes"]);
}

json text_part(const std::string& text) { return {{"type", "input_text"}, {"text", text}}; }
json image_part(const std::string& url) { return {{"type", "input_image"}, {"image_url", url}}; }

TEST(FunctionCallOutput, RendersToolResults) {
  const std::string png = "data:image/png;base64,AAAA";
  struct Case {
    const char* name;
    std::string tool;
    json result;
    json output;
    json expected;
  };
  // Good and bad entries mixed. The same data URL appears under both accepted member names and
  // must give one image; the web address, the numeric data_url and the numeric text give nothing;
  // the bare 42 is kept as text.
  const json outputs = {{{"type", "image"}, {"data_url", png}},
                        {{"type", "image"}, {"image_url", png}},
                        {{"type", "image"}, {"image_url", "https://example.com/a.png"}},
                        {{"type", "image"}, {"data_url", 42}},
                        {{"type", "text"}, {"text", "done"}},
                        {{"type", "text"}, {"text", 3}},
                        42};
  // For cua_repl the parts come from the result's `outputs`, and what the output holds besides
  // `outputs` follows as one JSON text part, left out when nothing remains. Other tools get a
  // single string of compact JSON, so the string text arrives with its quotes. Output that is not
  // valid UTF-8 cannot be written as JSON and becomes "{}".
  const Case cases[] = {
      {"cua_repl: one image per data URL, rest appended", "cua_repl", {{"outputs", outputs}},
       {{"outputs", outputs}, {"ok", true}},
       {image_part(png), text_part("done"), text_part("42"), text_part(R"({"ok":true})")}},
      {"cua_repl: nothing left besides the parts", "cua_repl", {{"outputs", {{{"type", "text"}, {"text", "hi"}}}}},
       {{"outputs", 1}}, {text_part("hi")}},
      {"cua_repl without outputs", "cua_repl", {{"ok", true}}, {{"ok", true}}, {text_part(R"({"ok":true})")}},
      {"other tools: compact JSON", "read_file", json::object(), {{"a", 1}}, R"({"a":1})"},
      {"a string keeps its quotes", "read_file", json::object(), "text", R"("text")"},
      {"unwritable output", "read_file", json::object(), "\xff", "{}"},
  };
  for (const Case& c : cases) {
    const json item = function_call_output_item(c.tool, "call_1", c.result, c.output);
    EXPECT_EQ(item, (json{{"type", "function_call_output"}, {"call_id", "call_1"}, {"output", c.expected}})) << c.name;
  }
}

TEST(StoreRule, DecidesWhetherAResponseMayBeChained) {
  constexpr std::string_view kHost = "api.provider.example";
  struct Case {
    const char* name;
    std::string base_url;
    json response;
    bool expected;
  };
  // An id is required first, then a boolean `store` decides, even over plain HTTP. Without one,
  // the answer is true only for the provider's own host over https. "yes" is not a boolean, so
  // that row falls through to the host test and fails there.
  const Case cases[] = {
      {"explicit store true over plain HTTP", "http://localhost/v1", {{"id", "r"}, {"store", true}}, true},
      {"explicit store false", "https://api.provider.example/v1", {{"id", "r"}, {"store", false}}, false},
      {"no id whatever store says", "https://api.provider.example/v1", {{"store", true}}, false},
      {"empty id", "https://api.provider.example/v1", {{"id", ""}}, false},
      {"provider host over https", "https://api.provider.example/v1", {{"id", "r"}}, true},
      {"provider host over http", "http://api.provider.example/v1", {{"id", "r"}}, false},
      {"another host", "https://api.tarvo.app/v1", {{"id", "r"}, {"store", "yes"}}, false},
      {"unparsable URL", "not a url", {{"id", "r"}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(should_store_response(c.base_url, c.response, kHost), c.expected) << c.name;
}

TEST(RoleContentMessages, WritesUserAndAssistantMessagesInStoredOrder) {
  // System and tool messages sit before, between and after the others, so skipping is tried at
  // each position. Messages 5 and 6 both have attachments, but only 5 gets prepared parts.
  const std::vector<memory::Message> history = {
      {.id = 1, .role = memory::MessageRole::kSystem, .content = "system text"},
      {.id = 2, .role = memory::MessageRole::kUser, .content = "plain question"},
      {.id = 3, .role = memory::MessageRole::kTool, .content = "tool text"},
      {.id = 4, .role = memory::MessageRole::kAssistant, .content = "answer"},
      {.id = 5, .role = memory::MessageRole::kUser, .content = "look at this", .attachments = "[]"},
      {.id = 6, .role = memory::MessageRole::kUser, .content = "and this", .attachments = "[]"},
      {.id = 7, .role = memory::MessageRole::kTool, .content = "trailing tool text"},
  };
  const json parts = {{{"type", "input_text"}, {"text", "look at this"}},
                      {{"type", "input_image"}, {"image_url", "data:image/png;base64,AA=="}}};
  // Keyed by message id. 99 belongs to no message and shows that unrelated entries are left alone.
  PreparedContentParts prepared = {{5, parts.get<std::vector<json>>()}, {99, {json("unused")}}};

  std::vector<json> items;
  std::span<const memory::Message> remaining = history;
  while (auto item = role_content_messages(remaining, prepared)) items.push_back(std::move(*item));

  const std::vector<json> expected = {
      {{"role", "user"}, {"content", "plain question"}},
      {{"role", "assistant"}, {"content", "answer"}},
      {{"role", "user"}, {"content", parts}},
      {{"role", "user"}, {"content", json::array()}},  // attachments but no prepared parts
  };
  EXPECT_EQ(items, expected);
  // Holds although the history ends in a tool message: the last call must consume skipped messages
  // too, not stop in front of them.
  EXPECT_TRUE(remaining.empty());
  // Each prepared list is used once: it leaves the map with its message.
  EXPECT_FALSE(prepared.contains(5));
  EXPECT_TRUE(prepared.contains(99));
}

TEST(CatalogueWalks, SplitAllowedToolsIntoPreloadedAndLoadable) {
  const json schema = {{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}, {"required", {"path"}}};
  std::vector<ToolDefinition> catalogue;
  // This order is what both walks must follow, whatever the order of an allow-list or route list.
  for (const char* name : {"list_dir", "read_file", "apply_patch", "browser", "view_image"}) {
    catalogue.push_back({.name = name, .description = std::string(name) + " tool", .parameters = schema});
  }
  auto loadable = [&](const std::optional<std::vector<std::string>>& allowed, const ToolPreloadContext& preload) {
    std::vector<std::string> found;
    // A fresh span for every walk, because the function shortens the one it is given; the
    // catalogue itself must stay in place while the span is in use.
    std::span<const ToolDefinition> remaining = catalogue;
    while (auto name = next_loadable_tool_name(remaining, allowed, preload)) found.push_back(*name);
    return found;
  };
  auto preloaded = [&](const std::optional<std::vector<std::string>>& allowed, const ToolPreloadContext& preload) {
    std::vector<std::string> found;
    std::span<const ToolDefinition> remaining = catalogue;
    while (auto tool = preloaded_tool_definitions(remaining, allowed, preload)) {
      // Each yielded tool must equal the full definition made from its catalogue entry.
      // apply_patch comes out as a built-in tool without a name, so the entry is found by type in
      // that case.
      EXPECT_EQ(*tool, tool_definitions_json(*std::find_if(catalogue.begin(), catalogue.end(), [&](const auto& entry) {
        return tool->contains("name") ? entry.name == tool->at("name") : entry.name == tool->at("type");
      })));
      found.push_back(tool->contains("name") ? tool->at("name").get<std::string>() : tool->at("type").get<std::string>());
    }
    return found;
  };
  std::vector<std::string> long_route;
  // Thirteen fillers and the three real names put in front make 16. A route list this long no
  // longer preloads every allowed tool, while the list of two in the last row does.
  for (int i = 0; i < 13; ++i) long_route.push_back("filler_" + std::to_string(i));
  long_route.insert(long_route.begin(), {"view_image", "browser", "list_dir"});

  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> allowed;
    ToolPreloadContext preload;
    std::vector<std::string> loadable;
    std::vector<std::string> preloaded;
  };
  // Each allowed tool lands in exactly one of the two lists: with no allow-list the five split
  // into three loadable and two preloaded. Names match by exact case, so "Read_file" gives nothing
  // in either list.
  const Case cases[] = {
      {"no allow-list: base tools at once, the rest on demand, catalogue order", std::nullopt, {},
       {"list_dir", "apply_patch", "browser"}, {"read_file", "view_image"}},
      {"empty allow-list offers nothing", std::vector<std::string>{}, {}, {}, {}},
      {"allow-list in its own order changes nothing about the order",
       std::vector<std::string>{"view_image", "browser", "list_dir", "Read_file"}, {.route_tools = long_route},
       {"list_dir"}, {"browser", "view_image"}},
      {"short route list preloads every allowed tool", std::vector<std::string>{"browser", "apply_patch"},
       {.route_tools = std::vector<std::string>{"browser", "apply_patch"}}, {}, {"apply_patch", "browser"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(loadable(c.allowed, c.preload), c.loadable) << c.name;
    EXPECT_EQ(preloaded(c.allowed, c.preload), c.preloaded) << c.name;
  }
}

}  // namespace
}  // namespace tarvo::assistant
