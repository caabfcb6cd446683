// Whole deck turns against the stand-in backend whose model runs out of
// output or loses its chain: the rebuilt request the backend receives, the
// refusal of a repeated deck creation, and the unchained continuation after
// an unsettled parent response.

#include "assistant/chat/ppt_resume/presentation_rerequest.hpp"
#include "assistant/chat/ppt_resume/repeated_call.hpp"
#include "assistant/offer/strict_schema.hpp"
#include "assistant/tests/chat/project_turn_test.hpp"
#include "assistant/tests/scripted_rounds.hpp"
#include "documents/presentation/compact/compact_pages_schema.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::event_answer;
using testing::sequenced;
using testing::sse_chunks;

// The widest set a rebuilt request may draw from. A request may offer fewer, but any function
// outside it, read_file for example, fails the check.
const std::set<std::string> kRetryTools = {"view_image",        "update_plan",          "verify_document",
                                           "edit_presentation", "inspect_pdf_images",   "inspect_presentation",
                                           "get_workspace_summary", "discover_image_sources", "download_image",
                                           "create_presentation"};

// A response cut off at its output limit.
std::vector<json> overflow_round(std::string_view id) {
  // The response is created and then ends as incomplete, with max_output_tokens as the reason and
  // no output items, so the turn has no call to run and no text to show.
  return {sequenced("response.created", 1, {{"response", {{"id", id}, {"object", "response"}, {"status", "in_progress"}}}}),
          sequenced("response.incomplete", 2,
                    {{"response", {{"id", id}, {"object", "response"}, {"status", "incomplete"},
                                   {"incomplete_details", {{"reason", "max_output_tokens"}}}, {"output", json::array()}}}})};
}

// One function call whose response the backend keeps, so the next request
// continues it by id.
std::vector<json> stored_call_round(std::string_view id, std::string name, json arguments) {
  std::vector<json> events = testing::function_call_round(id, {{std::move(name), std::move(arguments)}});
  // The last event carries the finished response, and its store flag is what lets the next request
  // refer to it by id.
  events.back()["response"]["store"] = true;
  return events;
}

// Holds the title and the four required page members, so the deck itself fits the compact schema
// and a refusal has to come from elsewhere.
json compact_deck() {
  return {{"title", "Tides"},
          {"pages", {{{"heading", "Tides"}, {"body", "The moon pulls the sea."}, {"notes", "n"}, {"sources", json::array()}}}}};
}

// Skips built-in tools, which have no place in the list of allowed functions that this is compared
// with.
std::vector<std::string> function_tools(const json& body) {
  std::vector<std::string> names;
  for (const json& tool : body["tools"]) {
    if (tool.value("type", "") == "function") names.push_back(tool["name"]);
  }
  return names;
}

// Returns a pointer into body, or null when no tool has the name. It is valid as long as body
// lives, so callers keep the parsed requests in a local vector.
const json* tool_named(const json& body, std::string_view name) {
  for (const json& tool : body["tools"]) {
    if (tool.value("name", "") == name) return &tool;
  }
  return nullptr;
}

class PresentationResumeTurnTest : public testing::ProjectTurnTest {
 protected:
  std::string question() const override { return "Create a pptx presentation deck.pptx about tides."; }

  // Parses the requests in the order they arrived, so sent[0] is the turn's first request and
  // sent[1] the one after it.
  std::vector<json> bodies() {
    std::vector<json> out;
    for (const auto& request : backend().requests("POST", "/responses")) out.push_back(json::parse(request.body));
    return out;
  }

  // The rebuilt request offers only retry tools, allows exactly those, is
  // unchained and ends with the continue message and the checkpoint.
  void expect_rebuilt(const json& body) {
    EXPECT_FALSE(body.contains("previous_response_id"));
    const std::vector<std::string> offered = function_tools(body);
    EXPECT_FALSE(offered.empty());
    for (const std::string& name : offered) EXPECT_TRUE(kRetryTools.contains(name)) << name;
    std::vector<std::string> allowed;
    for (const json& entry : body["tool_choice"]["tools"]) allowed.push_back(entry["name"]);
    // Compared as lists, so the allowed names must match the offered ones in order as well as in
    // content.
    EXPECT_EQ(allowed, offered);
    const json& input = body["input"];
    // A fatal failure here returns from this helper alone, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. Three is the least: base input, continue message and checkpoint.
    ASSERT_GE(input.size(), 3u);
    const json continue_message = {
        {"role", "developer"}, {"content", std::string(kContinueAuthoringNotice) + std::string(kDeckStoryboardNotice)}};
    // Searched for anywhere in the input, because its place from the end shifts by one when the
    // compact notice follows the checkpoint.
    EXPECT_NE(std::find(input.begin(), input.end(), continue_message), input.end()) << input;
  }
};

// Both answers overflow. The first leads to a rebuilt request; the second finds that mode used up.
TEST_F(PresentationResumeTurnTest, AnOverflowIsAskedAgainOnceWithCompactPages) {
  backend().queue_answer("POST", "/responses", event_answer(sse_chunks(overflow_round("resp_1"))));
  backend().queue_answer("POST", "/responses", event_answer(sse_chunks(overflow_round("resp_2"))));
  const ChatCancellation turn;
  const auto reply = run_chat_turn(*store_, conversation_id_, "tarvo-response", false, turn, [](json) {});
  // The second overflow is an ordinary incomplete response: the turn fails.
  EXPECT_FALSE(reply);

  const std::vector<json> sent = bodies();
  // Exactly two requests: the original and one retry, with no third after the second overflow.
  ASSERT_EQ(sent.size(), 2u);
  // The first request already carries the storyboard notice as a message of its own. In the
  // rebuilt one it is joined to the continue notice.
  const json storyboard = {{"role", "developer"}, {"content", kDeckStoryboardNotice}};
  EXPECT_NE(std::find(sent[0]["input"].begin(), sent[0]["input"].end(), storyboard), sent[0]["input"].end());
  ASSERT_NO_FATAL_FAILURE(expect_rebuilt(sent[1]));
  const json* create = tool_named(sent[1], "create_presentation");
  ASSERT_NE(create, nullptr) << sent[1]["tools"];
  EXPECT_EQ((*create)["description"], kCompactCreateDescription);
  EXPECT_EQ((*create)["parameters"]["properties"]["presentation"], make_schema_strict(documents::compact_presentation_schema()));
  const json& input = sent[1]["input"];
  // Positions are counted from the end because the length of the base input depends on the turn.
  // The size check in expect_rebuilt keeps n - 3 from wrapping around.
  const std::size_t n = input.size();
  EXPECT_EQ(input[n - 3]["content"], std::string(kContinueAuthoringNotice) + std::string(kDeckStoryboardNotice));
  // No tool ran before the overflow, so both lists are empty.
  EXPECT_EQ(input[n - 2], json({{"role", "user"}, {"content", R"({"local_checkpoint":[],"source_citations":[]})"}}));
  EXPECT_EQ(input[n - 1], json({{"role", "developer"}, {"content", kCompactPagesNotice}}));
}

TEST_F(PresentationResumeTurnTest, AfterTheReRequestAnOverwritingCreateIsRefused) {
  const fs::path deck = project_ / "deck.pptx";
  // overwrite is set to show that the refusal holds even when the model explicitly asks to replace
  // the file.
  const json create = {{"path", deck.string()}, {"overwrite", true}, {"presentation", compact_deck()}};
  // The overflow makes this a retried turn; the create call arrives in the answer to the rebuilt
  // request.
  backend().queue_answer("POST", "/responses", event_answer(sse_chunks(overflow_round("resp_1"))));
  backend().queue_answer(
      "POST", "/responses",
      event_answer(sse_chunks(testing::function_call_round("resp_2", {{"create_presentation", create}}))));
  script_rounds({}, "No new deck was made.");
  ASSERT_NO_FATAL_FAILURE(run_turn());

  const std::vector<json> sent = bodies();
  // The third request is the one that returns the tool's output to the model, so at least three
  // are needed to read sent[2].
  ASSERT_GE(sent.size(), 3u);
  ASSERT_NO_FATAL_FAILURE(expect_rebuilt(sent[1]));
  const auto output = testing::function_call_output_text(sent[2], "call_resp_2_1");
  ASSERT_TRUE(output) << sent[2]["input"];
  // The turn adds its own members (the draft status, the recovery hint) to
  // the refusal; the call itself never ran.
  const json refusal = json::parse(*output);
  EXPECT_EQ(refusal["code"], "invalid_tool_arguments") << refusal;
  EXPECT_EQ(refusal["effect_state"], "none");
  // The code above is a general one for bad arguments. This text is what shows that the call was
  // refused as a repeat.
  EXPECT_EQ(refusal["error"], kRepeatedCreate);
  // Agrees with the effect state of none: nothing was written to disk.
  EXPECT_FALSE(fs::exists(deck));
}

TEST_F(PresentationResumeTurnTest, AnUnsettledParentLeadsToOneUnchainedRequest) {
  // These steps are looked for again in the checkpoint at the end of the test.
  const json plan = {{"steps", {{{"step", "Outline the tides deck"}, {"status", "in_progress"}}}}};
  backend().queue_answer("POST", "/responses",
                         event_answer(sse_chunks(stored_call_round("resp_1", "update_plan", plan))));
  // Refuses the chained request. The status and the code together are what lead to a rebuild here.
  backend().queue_answer("POST", "/responses",
                         {.status = 409, .body = R"({"error":"previous_response_not_settled"})"});
  script_rounds({}, "The plan is set.");
  ASSERT_NO_FATAL_FAILURE(run_turn());

  const std::vector<json> sent = bodies();
  // The first request, the chained one that was refused and the unchained one that replaces it.
  ASSERT_EQ(sent.size(), 3u);
  // Shows that the turn did try to continue by id first, so the rebuild is a reaction to the 409.
  EXPECT_EQ(sent[1].value("previous_response_id", ""), "resp_1");
  ASSERT_NO_FATAL_FAILURE(expect_rebuilt(sent[2]));
  // A continuation after no overflow keeps the full create_presentation
  // schema and sends no compact-pages message.
  const json* create = tool_named(sent[2], "create_presentation");
  ASSERT_NE(create, nullptr) << sent[2]["tools"];
  EXPECT_NE((*create)["description"], kCompactCreateDescription);
  const json& input = sent[2]["input"];
  // The checkpoint is the last message here, since no compact notice follows it. After an overflow
  // it is the last but one.
  const json checkpoint = json::parse(input[input.size() - 1]["content"].get<std::string>());
  // The plan call ran before the chain was lost. Without the chain the model learns of it from
  // this entry.
  ASSERT_EQ(checkpoint["local_checkpoint"].size(), 1u) << checkpoint;
  EXPECT_EQ(checkpoint["local_checkpoint"][0]["tool"], "update_plan");
  // The steps are copied from the call's arguments unchanged.
  EXPECT_EQ(checkpoint["local_checkpoint"][0]["steps"], plan["steps"]);
}

}  // namespace
}  // namespace tarvo::assistant
