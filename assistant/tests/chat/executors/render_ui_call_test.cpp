// render_ui calls: the catalogue executor that checks a spec and answers its
// summary, and a streamed call whose result, or refusal, reaches the next
// model request as the backend receives it.

#include "assistant/chat/executors/render_ui_executor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/answer/ui_spec.hpp"
#include "assistant/chat/catalogue/render_ui_tool.hpp"
#include "assistant/chat/arguments/tool_argument_checks.hpp"
#include "assistant/chat/arguments/tool_arguments.hpp"
#include "assistant/chat/arguments/tool_fingerprints.hpp"
#include "assistant/offer/tool_offer.hpp"
#include "assistant/model/responses_call.hpp"
#include "assistant/model/responses_request.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "assistant/tests/stream_stand_in.hpp"
#include "common/json/json_writer.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using testing::event_answer;
using testing::sequenced;
using testing::sse_chunks;

// A calculator block sent without its envelope, its summary inside.
const json kBareCalculator = json::parse(R"({"type":"calculator","title":"Weekly time",
  "summary":"Adjust your study schedule.",
  "parameters":[{"id":"sessions","label":"Sessions","min":1,"max":7,"step":1,"value":3}],
  "outputs":[{"label":"Minutes","expression":"sessions*30","unit":"min"}]})");

// A diagram whose only edge leads from a node back to itself.
const json kSelfEdge = json::parse(R"({"title":"Loop","summary":"A loop.","blocks":[{"type":"diagram",
  "title":"Loop","id":"loop","nodes":[{"id":"a","label":"A"},{"id":"b","label":"B"}],
  "edges":[{"id":"back","from":"a","to":"a"}]}]})");

// Calls the executor directly on the fixture's store, with no streamed response in between, and
// counts stored widgets to show that nothing was written.
class RenderUiExecutorTest : public testing::ChatStoreTest {
 protected:
  std::int64_t widget_count() {
    auto statement = connection().prepare("SELECT count(*) FROM chat_widgets");
    EXPECT_TRUE(statement && statement->step().value_or(false));
    // A count that could not be prepared gives -1, which cannot pass for the 0 that the tests
    // expect.
    return statement ? statement->column_int64(0) : -1;
  }
};

// Goes through both ways in: the handler held by the tool definition for the spec that compiles,
// and run_render_ui for the one that is refused. The calculator has no title, summary and blocks
// wrapper around it, so its acceptance also shows that a bare block is taken as a spec and its own
// summary is the answer.
TEST_F(RenderUiExecutorTest, AnswersTheSummaryOfACompiledSpecAndStoresNothing) {
  const ToolDefinition tool = render_ui_tool_definition();
  ASSERT_TRUE(tool.handler);
  const auto answered = (*tool.handler)(connection(), kBareCalculator);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(common::write_json(*answered), R"({"summary":"Adjust your study schedule."})");
  EXPECT_EQ(widget_count(), 0);

  // The compiler's text, repair hint included, reaches the model unchanged.
  const auto refused = run_render_ui(connection(), kSelfEdge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::string(kUiEdgeInvalid) + std::string(kUiRepairHint));
  EXPECT_EQ(widget_count(), 0);
}

// Plays the part of the turn between two model requests: it takes a function call from the stream,
// checks it, runs it, and hands back the output. It opens an in-memory store of its own for the
// handler to work on.
class RenderUiCallTest : public testing::StreamStandInTest {
 protected:
  // What the turn gives the model for one streamed function call: the
  // refusal of its checks, else the result of the tool's own handler.
  json call_output(const ToolDefinition& tool, const json& call) {
    // A call item carries its arguments as JSON text, not as an object, so they are parsed before
    // they can be checked. A call without them counts as one with an empty object.
    auto arguments = parse_tool_arguments_json(call.value("arguments", "{}"));
    if (!arguments) return invalid_tool_arguments_error(arguments.error());
    // A refusal is returned as the call's output instead of failing the test, because the model is
    // meant to receive it.
    if (auto checked = validate_tool_call_arguments(tool, *arguments); !checked) {
      return invalid_tool_arguments_error(checked.error());
    }
    // Counted after both checks, so the total tells a call refused by them from one whose handler
    // ran.
    ++executed_;
    auto result = (*tool.handler)(*connection_, *arguments);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : json();
  }

  // The pointer is taken only after the store has been moved into store_, so it points at the
  // object that lives as long as the test.
  void SetUp() override {
    StreamStandInTest::SetUp();
    auto opened = store::open_store_at(":memory:");
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
    connection_ = &store_->connection;
  }

  std::optional<store::Store> store_;
  // Points into store_ and owns nothing; null until SetUp has opened the store.
  store::Connection* connection_ = nullptr;
  int executed_ = 0;
};

// The streamed events of a function call whose arguments arrive in pieces.
std::vector<json> streamed_call(std::uint64_t& n, int index, const std::string& call_id, const json& arguments) {
  const std::string text = common::write_json(arguments);
  const json item = {{"type", "function_call"},
                     {"id", "fc_" + call_id},
                     {"call_id", call_id},
                     {"name", "render_ui"},
                     {"arguments", text}};
  // The opening event shows the item with empty arguments; the deltas then bring the text, and the
  // closing event repeats it whole.
  json added = item;
  added["arguments"] = "";
  std::vector<json> events = {sequenced("response.output_item.added", n++, {{"output_index", index}, {"item", added}})};
  // Pieces are 40 bytes long, the last one shorter, so the JSON is split without regard to its
  // tokens. Both specs used here are plain ASCII, so no character is split.
  for (std::size_t at = 0; at < text.size(); at += 40) {
    events.push_back(sequenced("response.function_call_arguments.delta", n++,
                               {{"output_index", index}, {"item_id", "fc_" + call_id}, {"delta", text.substr(at, 40)}}));
  }
  events.push_back(sequenced("response.output_item.done", n++, {{"output_index", index}, {"item", item}}));
  return events;
}

// Two calls arrive in one response, one good and one bad, and the refusal of the second must not
// disturb the first. The test follows both from the stream through call_output into the body of
// the next request, where each output must stand under its own call_id.
TEST_F(RenderUiCallTest, ACompiledCallAnswersItsSummaryAndASelfEdgeIsRefusedBeforeItRuns) {
  std::uint64_t n = 1;
  std::vector<json> events = streamed_call(n, 0, "call_1", kBareCalculator);
  // n is passed by reference, so the second call's sequence numbers continue where the first
  // call's ended.
  for (json& event : streamed_call(n, 1, "call_2", kSelfEdge)) events.push_back(std::move(event));
  events.push_back(sequenced("response.completed", n++, {{"response", {{"id", "resp_1"}, {"status", "completed"}}}}));
  auto stream = open_stream(event_answer(sse_chunks(events)));
  ASSERT_TRUE(stream);
  const auto run = read_all(*stream);
  ASSERT_FALSE(run.error) << run.error->detail();

  const ToolDefinition tool = render_ui_tool_definition();
  std::vector<json> input = {{{"role", "user"}, {"content", "plan my study week"}}};
  for (const json& event : run.events) {
    // Only the closing event of an item holds the complete arguments, so the others are passed
    // over.
    if (event.value("type", "") != "response.output_item.done") continue;
    const json& item = event.at("item");
    const json output = call_output(tool, item);
    // Each call goes in just before its output. With the user's message first, the outputs land at
    // positions 2 and 4, which the checks at the end rely on.
    input.push_back(item);
    input.push_back(function_call_output_item("render_ui", item.at("call_id").get<std::string>(), output, output));
  }
  ASSERT_EQ(input.size(), 5u);
  // Only the calculator reached its handler; the self edge was already turned away by the argument
  // checks.
  EXPECT_EQ(executed_, 1);

  const std::vector<json> offered = {tool_definitions_json(tool)};
  const json body = build_responses_request("tarvo-response", input, offered, std::nullopt, std::nullopt, {}, true);
  // The answer is queued before the call that will consume it.
  backend().queue_answer("POST", "/responses", event_answer(sse_chunks({sequenced("response.completed", 1)})));
  const auto response = call_model_responses(client_, responses_url_, token_, body, sink_);
  ASSERT_TRUE(response) << response.error().detail();

  const auto requests = backend().requests("POST", "/responses");
  // The first request is the one that opened the stream, so the last is the one built here.
  ASSERT_EQ(requests.size(), 2u);
  const json sent = json::parse(requests.back().body);
  ASSERT_TRUE(sent.contains("input"));
  const json& sent_input = sent["input"];
  ASSERT_EQ(sent_input.size(), 5u);
  // The output is a string holding JSON, so its text must match exactly, while the order of the
  // item's own keys does not matter.
  const json summary_output = {{"type", "function_call_output"},
                               {"call_id", "call_1"},
                               {"output", R"({"summary":"Adjust your study schedule."})"}};
  EXPECT_EQ(sent_input[2], summary_output);
  // The compiler's message and repair hint arrive wrapped in the same error object that
  // call_output returns for a failed check.
  const std::string refusal = common::write_json(
      invalid_tool_arguments_error(std::string(kUiEdgeInvalid) + std::string(kUiRepairHint)));
  const json refused_output = {{"type", "function_call_output"}, {"call_id", "call_2"}, {"output", refusal}};
  EXPECT_EQ(sent_input[4], refused_output);
}

}  // namespace
}  // namespace tarvo::assistant
