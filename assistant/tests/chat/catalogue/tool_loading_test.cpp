// A turn's tools end to end against the stand-in backend: the first request
// carries the preloaded tools and load_tools, the model loads shell through
// a streamed load_tools call, its handler answers, and the next request
// offers shell too.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "assistant/chat/arguments/tool_argument_checks.hpp"
#include "assistant/chat/arguments/tool_arguments.hpp"
#include "assistant/chat/catalogue/tool_catalog.hpp"
#include "assistant/model/responses_call.hpp"
#include "assistant/model/responses_request.hpp"
#include "assistant/offer/tool_offer.hpp"
#include "assistant/tests/stream_stand_in.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using testing::event_answer;
using testing::sequenced;
using testing::sse_chunks;

// The helper carries one request through the client: it sends `body`, wraps the response in a
// stream state, reads that to its end, and keeps the finished function call items in arrival
// order. An answer has to be queued on the backend before it is called.
class ToolLoadingTest : public testing::StreamStandInTest {
 protected:
  // The function calls of one streamed answer to `body`.
  std::vector<json> function_calls(const json& body) {
    std::vector<json> calls;
    auto response = call_model_responses(client_, responses_url_, token_, body, sink_);
    EXPECT_TRUE(response) << response.error().detail();
    // A failed call is recorded above with EXPECT because gtest's ASSERT macros need a function
    // that returns void. This return then keeps the missing response from being dereferenced
    // below, and the test stops at its own check of the call count.
    if (!response) return calls;
    auto stream = new_response_stream_state(std::move(*response), responses_url_, token_);
    const auto run = read_all(stream);
    EXPECT_FALSE(run.error) << run.error->detail();
    for (const json& event : run.events) {
      // An event without a type reads as an empty string and is passed over. `item` is looked up
      // only once the event type has matched, so events that carry no item, such as
      // response.completed, do not make at() throw.
      if (event.value("type", "") == "response.output_item.done" &&
          event.at("item").value("type", "") == "function_call") {
        calls.push_back(event.at("item"));
      }
    }
    return calls;
  }
};

std::vector<std::string> offered_names(const json& tools) {
  std::vector<std::string> names;
  for (const json& tool : tools) names.push_back(tool.at("name"));
  return names;
}

TEST_F(ToolLoadingTest, ALoadedToolIsOfferedByTheNextRequest) {
  tarvo::testing::TempDir dir;
  auto connection = store::Connection::open(dir / "tarvo.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(connection) << connection.error().message();

  std::vector<ToolDefinition> tools = tool_catalog_build("chat-0123456789abcdef0123-1");
  // Two lists are kept from here on: `tools` is the catalogue in which entries and handlers are
  // looked up, and `offered` holds the JSON forms that go into each request. Loading a tool
  // changes the second.
  std::vector<json> offered = load_tools_definition(tools, std::nullopt);
  std::vector<json> input = {{{"role", "user"}, {"content", "run ls in my project"}}};

  // As the model sends them, the arguments are a string holding JSON text, not a nested object,
  // which is why they go through parse_tool_arguments_json before the schema check.
  const json load_call = {{"type", "function_call"},
                          {"id", "fc_1"},
                          {"call_id", "call_1"},
                          {"name", "load_tools"},
                          {"arguments", R"({"names":["shell"]})"}};
  backend().queue_answer(
      "POST", "/responses",
      event_answer(sse_chunks({
          sequenced("response.output_item.done", 1, {{"output_index", 0}, {"item", load_call}}),
          sequenced("response.completed", 2, {{"response", {{"id", "resp_1"}, {"status", "completed"}}}}),
      })));
  const std::vector<json> calls =
      function_calls(build_responses_request("tarvo-response", input, offered, std::nullopt, std::nullopt, {}, true));
  // This must stop the test on failure, since front() on an empty vector is undefined.
  ASSERT_EQ(calls.size(), 1u);

  // The turn's part: find the entry, check the arguments, run its handler,
  // and offer what it loaded.
  const json& call = calls.front();
  auto arguments = parse_tool_arguments_json(call.at("arguments").get<std::string>());
  ASSERT_TRUE(arguments) << arguments.error();
  const auto entry = std::find_if(tools.begin(), tools.end(),
                                  [&](const ToolDefinition& tool) { return tool.name == call.at("name"); });
  ASSERT_NE(entry, tools.end());
  ASSERT_TRUE(validate_tool_call_arguments(*entry, *arguments));
  const auto result = (*entry->handler)(*connection, *arguments);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, json({{"loaded", {"shell"}}}));
  // The handler only reports the loaded names; this call is what puts their definitions into
  // `offered`. Without it the second request would carry the same tools as the first.
  apply_loaded_tools(offered, tools, *result);
  // The model's call goes into the input before its output, and both carry call_1, so the output
  // can be matched to the call that asked for it.
  input.push_back(call);
  input.push_back(function_call_output_item("load_tools", "call_1", *result, *result));

  // The second answer holds no output items, so the helper returns an empty list; the request is
  // made for the body that the backend records.
  backend().queue_answer("POST", "/responses", event_answer(sse_chunks({sequenced("response.completed", 1)})));
  EXPECT_TRUE(
      function_calls(build_responses_request("tarvo-response", input, offered, std::nullopt, std::nullopt, {}, true))
          .empty());

  const auto requests = backend().requests("POST", "/responses");
  ASSERT_EQ(requests.size(), 2u);
  const json first = json::parse(requests[0].body);
  const json second = json::parse(requests[1].body);

  const std::vector<std::string> preloaded = {"semantic_search", "query_files",    "recall_memory",      "read_file",
                                              "view_image",      "generate_image", "find_files_on_disk", "update_plan",
                                              "render_ui",       "consult_skill",  "load_tools"};
  // Comparing whole vectors pins the order as well as the names, with load_tools last; the back()
  // below relies on that position.
  EXPECT_EQ(offered_names(first.at("tools")), preloaded);
  for (const json& tool : first.at("tools")) {
    EXPECT_EQ(tool.at("type"), "function");
    EXPECT_EQ(tool.at("strict"), true) << tool.at("name");
    // The default of true makes a tool that leaves additionalProperties out fail here, just like
    // one that sets it to true.
    EXPECT_EQ(tool.at("parameters").value("additionalProperties", true), false) << tool.at("name");
  }
  const json& load_tools = first.at("tools").back();
  EXPECT_EQ(load_tools.at("description"), kLoadToolsDescription);
  // The names the model may ask for are spelled out as an enum in the schema, so a loadable tool
  // has to appear there.
  const json& enumerated = load_tools.at("parameters").at("properties").at("names").at("items").at("enum");
  EXPECT_NE(std::find(enumerated.begin(), enumerated.end(), "shell"), enumerated.end());

  std::vector<std::string> then = preloaded;
  then.push_back("shell");
  EXPECT_EQ(offered_names(second.at("tools")), then);
  const auto shell =
      std::find_if(tools.begin(), tools.end(), [](const ToolDefinition& tool) { return tool.name == "shell"; });
  // The loaded tool is appended behind the preloaded ones, in exactly the form the catalogue entry
  // yields.
  EXPECT_EQ(second.at("tools").back(), tool_definitions_json(*shell));
  // The handler's JSON result travels as compact text inside `output`, not as an object.
  EXPECT_EQ(second.at("input").back(),
            json({{"type", "function_call_output"}, {"call_id", "call_1"}, {"output", R"({"loaded":["shell"]})"}}));
}

}  // namespace
}  // namespace tarvo::assistant
