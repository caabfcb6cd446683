// A turn's answer from request to screen: the request carries the answer
// contract and the strict render_ui tool, goes to the stand-in backend over
// TLS, and the streamed answer text passes through the presenter with the
// program's renderer.

#include "assistant/answer/answer_presenter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/answer/answer_contract.hpp"
#include "assistant/chat/catalogue/render_ui_tool.hpp"
#include "assistant/model/responses_call.hpp"
#include "assistant/model/responses_request.hpp"
#include "assistant/offer/tool_offer.hpp"
#include "assistant/tests/stream_stand_in.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using testing::event_answer;
using testing::sequenced;
using testing::sse_chunks;

class AnswerStreamTest : public testing::StreamStandInTest {};

// Builds one answer text event with the caller's sequence number. Output and content index stay 0,
// so successive deltas belong to one text part and may cut its JSON mid-string.
json text_delta(std::uint64_t n, std::string_view delta) {
  return sequenced("response.output_text.delta", n, {{"output_index", 0}, {"content_index", 0}, {"delta", delta}});
}

TEST_F(AnswerStreamTest, TheContractGoesOutAndTheAnswerShowsPartByPart) {
  const json render_ui = tool_definitions_json(render_ui_tool_definition());
  json body = build_responses_request("tarvo-response", {{{"role", "user"}, {"content", "hi"}}}, {render_ui},
                                      std::nullopt, std::nullopt, RequestPreamble{.instructions = "help"}, true);
  // Writes the answer format into the body in place, so it has to run before the call; the same
  // body is compared with what arrived further down.
  answer_contract_schema(body);
  // The reply is queued before the call that fetches it. The cut falls inside an open JSON string:
  // the first delta ends after Hel and the second starts with lo, so neither parses alone.
  backend().queue_answer("POST", "/responses",
                         event_answer(sse_chunks({
                             text_delta(1, R"({"answer":[{"content":"Hel)"),
                             text_delta(2, R"(lo","references":[],"break_after":"paragraph"}],"visual":null})"),
                             sequenced("response.completed", 3,
                                       {{"response", {{"id", "resp_1"}, {"status", "completed"}}}}),
                         })));
  auto response = call_model_responses(client_, responses_url_, token_, body, sink_);
  ASSERT_TRUE(response) << response.error().detail();

  const auto requests = backend().requests("POST", "/responses");
  ASSERT_EQ(requests.size(), 1U);
  const json sent = json::parse(requests[0].body);
  EXPECT_EQ(sent["text"]["format"], body["text"]["format"]);
  EXPECT_EQ(sent["text"]["format"]["name"], "tarvo_answer_v3");
  EXPECT_EQ(sent["text"]["format"]["strict"], true);
  ASSERT_EQ(sent["tools"].size(), 1U);
  EXPECT_EQ(sent["tools"][0]["name"], "render_ui");
  EXPECT_EQ(sent["tools"][0]["strict"], true);
  EXPECT_EQ(sent["tools"][0]["parameters"], render_ui["parameters"]);

  // Takes the response by move, so the check on it comes first and it is not used afterwards.
  auto stream = new_response_stream_state(std::move(*response), responses_url_, token_);
  const auto run = read_all(stream);
  ASSERT_FALSE(run.error) << run.error->detail();
  AnswerPresenter presenter(structured_answer_renderer());
  std::vector<std::string> shown;
  for (const json& event : run.events) {
    if (event.value("type", "") == "response.output_text.delta") {
      // Each call feeds one raw delta to the same presenter and returns only the text it adds on
      // screen, without the JSON around the words.
      shown.push_back(present_structured_answer(presenter, event.at("delta").get<std::string>()));
    }
  }
  // The second entry is lo plus two newlines, which come from the paragraph break after the block.
  EXPECT_EQ(shown, (std::vector<std::string>{"Hel", "lo\n\n"}));
  // The final rendering is the whole text, not what is left to show: Hel and lo joined, with the
  // break.
  EXPECT_EQ(render_final_answer(presenter), (RenderedAnswer{.text = "Hello\n\n"}));
}

}  // namespace
}  // namespace tarvo::assistant
