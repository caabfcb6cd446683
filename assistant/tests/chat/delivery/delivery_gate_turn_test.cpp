// Whole turns against the stand-in backend in which the delivery gate turns
// the model's answer away: a model that repeats the rejected answer ends the
// turn early, telling the user which files are still unchecked, and no
// rejected draft reaches the window.

#include "assistant/chat/turn_loop/run_chat_turn.hpp"
#include "assistant/tests/chat/project_turn_test.hpp"
#include "assistant/tests/scripted_rounds.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

class DeliveryGateTurn : public testing::ProjectTurnTest {
 protected:
  std::string question() const override { return "Make a short deck about our quarter."; }
};

TEST_F(DeliveryGateTurn, ARepeatedRejectedAnswerEndsTheTurnWithTheGatesReason) {
  const json text = {{"type", "text"}, {"x", 40}, {"y", 40}, {"width", 600}, {"height", 60}, {"text", "Quarter"}};
  const json deck = {{"title", "Quarter"}, {"slides", json::array({{{"elements", json::array({text})}}})}};
  script_rounds({{"load_tools", {{"names", {"create_presentation"}}}},
                 {"create_presentation", {{"path", (project_ / "quarter.pptx").string()}, {"presentation", deck}}}},
                "The deck is ready.");

  const auto previous = bind_conversation_workspace(store_->connection, conversation_id_, std::nullopt);
  ASSERT_TRUE(previous) << previous.error();
  std::vector<json> events;
  const ChatCancellation turn;
  const auto reply = run_chat_turn(*store_, conversation_id_, "tarvo-response", false, turn,
                                   [&](json event) { events.push_back(std::move(event)); });
  documents::set_current_workspace_id(*previous);

  const auto requests = backend().requests("POST", "/responses");
  ASSERT_GE(requests.size(), 3u);
  const auto created = testing::function_call_output_text(json::parse(requests[2].body), "call_resp_2_1");
  ASSERT_TRUE(created) << requests[2].body;
  ASSERT_FALSE(reply) << *created;
  // The user reads what happened and what to do, not the notice that told
  // the model to keep working.
  EXPECT_TRUE(reply.error().message().starts_with("Tarvo stopped before delivering the document:"))
      << reply.error().message();
  EXPECT_EQ(reply.error().message().find("Do not answer"), std::string::npos) << reply.error().message();
  EXPECT_NE(reply.error().message().find("quarter.pptx"), std::string::npos) << reply.error().message();
  // the calls' rounds and three answers, not the turn's whole round budget
  EXPECT_EQ(requests.size(), 5u);
  for (const json& event : events) {
    const std::string kind = event.value("kind", event.value("type", ""));
    if (kind == "text_delta") ADD_FAILURE() << "a rejected draft was shown: " << event.dump();
    if (kind == "turn_failed") {
      EXPECT_EQ(event.value("full_text", "").find("The deck is ready."), std::string::npos) << event.dump();
    }
  }
}

}  // namespace
}  // namespace tarvo::assistant
