// A streamed tool call whose arguments break the tool's schema is refused
// before anything runs, and the next model request carries the refusal as
// the call's output, as the backend receives it.

#include <gtest/gtest.h>

#include <vector>

#include "assistant/chat/catalogue/search_tools.hpp"
#include "assistant/chat/arguments/tool_argument_checks.hpp"
#include "assistant/chat/arguments/tool_arguments.hpp"
#include "assistant/chat/arguments/tool_fingerprints.hpp"
#include "assistant/offer/tool_offer.hpp"
#include "assistant/model/responses_call.hpp"
#include "assistant/model/responses_request.hpp"
#include "assistant/tests/stream_stand_in.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using testing::event_answer;
using testing::sequenced;
using testing::sse_chunks;

// Adds nothing to the base fixture but a suite name; the client, URL, token and sink used below
// are inherited.
class ToolCallRefusalTest : public testing::StreamStandInTest {};

// The output the turn gives the model for one function call whose checks
// refuse it; none when the call would run.
std::optional<json> refusal_output(const std::vector<ToolDefinition>& tools, const json& call) {
  // A call without an arguments member is read as an empty object, so a tool with required members
  // still refuses it through the schema check.
  auto arguments = parse_tool_arguments_json(call.value("arguments", "{}"));
  // Unreadable text and a schema violation are wrapped the same way, so the model sees one error
  // shape for both.
  if (!arguments) return invalid_tool_arguments_error(arguments.error());
  for (const ToolDefinition& tool : tools) {
    if (tool.name != call.value("name", "")) continue;
    auto checked = validate_tool_call_arguments(tool, *arguments);
    if (!checked) return invalid_tool_arguments_error(checked.error());
    return std::nullopt;
  }
  return std::nullopt;
}

TEST_F(ToolCallRefusalTest, RefusedArgumentsReachTheNextRequestAsTheCallOutput) {
  // The arguments travel as a string of JSON, not as an object. This one parses but leaves out
  // query, which semantic_search requires, so the refusal comes from the schema and not from the
  // parser.
  const json call = {{"type", "function_call"},
                     {"id", "fc_1"},
                     {"call_id", "call_1"},
                     {"name", "semantic_search"},
                     {"arguments", R"({"k":3})"}};
  auto stream = open_stream(event_answer(sse_chunks({
      sequenced("response.output_item.done", 1, {{"output_index", 0}, {"item", call}}),
      sequenced("response.completed", 2, {{"response", {{"id", "resp_1"}, {"status", "completed"}}}}),
  })));
  ASSERT_TRUE(stream);
  const auto run = read_all(*stream);
  // A stream that broke off could leave the events incomplete, so the error is ruled out before
  // they are searched for the call.
  ASSERT_FALSE(run.error) << run.error->detail();

  const std::vector<ToolDefinition> tools = {semantic_search_tool_definition()};
  std::vector<json> input = {{{"role", "user"}, {"content", "find my notes"}}};
  for (const json& event : run.events) {
    // The finished item carries the complete arguments; the completed event that follows has no
    // item and is passed over.
    if (event.value("type", "") != "response.output_item.done") continue;
    const json& item = event.at("item");
    if (item.value("type", "") != "function_call") continue;
    const auto output = refusal_output(tools, item);
    ASSERT_TRUE(output) << "the call was not refused";
    // The call goes in ahead of its output, and both carry the same call_id, which is how the
    // model pairs them.
    input.push_back(item);
    input.push_back(function_call_output_item(item.at("name").get<std::string>(), item.at("call_id").get<std::string>(),
                                              *output, *output));
  }
  // The user message, the call and its output. A smaller count would mean the loop never met the
  // function call, which the assertions inside it cannot notice.
  ASSERT_EQ(input.size(), 3u);

  const std::vector<json> offered = {tool_definitions_json(tools.front())};
  const json body = build_responses_request("tarvo-response", input, offered, std::nullopt, std::nullopt, {}, true);
  // The answer has to be waiting before the request is made, since the call below reads it at
  // once.
  backend().queue_answer("POST", "/responses", event_answer(sse_chunks({sequenced("response.completed", 1)})));
  const auto response = call_model_responses(client_, responses_url_, token_, body, sink_);
  ASSERT_TRUE(response) << response.error().detail();

  const auto requests = backend().requests("POST", "/responses");
  // The first request opened the stream and the second came from call_model_responses, so the last
  // one holds the refusal.
  ASSERT_EQ(requests.size(), 2u);
  const json sent = json::parse(requests.back().body);
  // The output is a string that contains JSON, so its member order and spacing matter in this
  // comparison, unlike those of the surrounding object.
  const json expected_output = {
      {"type", "function_call_output"},
      {"call_id", "call_1"},
      {"output",
       R"({"code":"invalid_tool_arguments","effect_state":"none","error":"Tool arguments invalid at $.query: required field is missing. No tool was executed"})"}};
  ASSERT_TRUE(sent.contains("input"));
  EXPECT_EQ(sent["input"].back(), expected_output);
}

}  // namespace
}  // namespace tarvo::assistant
