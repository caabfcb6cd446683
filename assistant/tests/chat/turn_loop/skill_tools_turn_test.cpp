// A whole chat turn against the stand-in backend in which the scripted model
// consults the skills catalogue and then one skill: the next requests carry
// the catalogue (without computer-use while computer use is off) and the
// guide with its companion reference.

#include "assistant/chat/turn_loop/run_chat_turn.hpp"
#include "assistant/chat/workspace_sources.hpp"
#include "assistant/tests/model_stand_in.hpp"
#include "assistant/tests/scripted_rounds.hpp"
#include "common/config_env.hpp"
#include "cua/client/approvals/computer_use_switch.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "store/migrate.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::event_answer;
using testing::function_call_output_text;
using testing::function_call_round;
using testing::sse_chunks;
using testing::structured_answer;
using testing::text_round;

// Checks that what consult_skill returns in one round reaches the model in the next. SetUp
// prepares a migrated store with one conversation and one user message, and the test queues three
// answers: a call without a name, a call naming a skill, and a closing text. The turn therefore
// sends three requests, and the output of round n is read from request n + 1, so resp_1 is
// answered in requests[1] and resp_2 in requests[2].
class SkillToolsTurnTest : public testing::ModelStandInTest {
 protected:
  void SetUp() override {
    testing::ModelStandInTest::SetUp();
    // ConfigEnv is a process-wide instance, so a value set elsewhere in the same run could change
    // which skills are listed. The expected names below hold with this variable absent.
    common::ConfigEnv::instance().remove(cua_client::kEnableComputerUseVariable);
    fs::create_directories(temp_ / "data");
    auto opened = store::open_store_at(temp_ / "data" / "tarvo.db");
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(store::migrate_store(*opened));
    store_.emplace(std::move(*opened));
    auto conversation = memory::create_conversation(store_->connection, std::string("tarvo-response"), 1);
    ASSERT_TRUE(conversation) << conversation.error().message();
    conversation_id_ = *conversation;
    ASSERT_TRUE(memory::insert_chat_message(store_->connection, conversation_id_, memory::MessageRole::kUser,
                                            "Which workflows can you follow?", std::nullopt, std::nullopt,
                                            std::nullopt));
  }

  std::optional<store::Store> store_;
  std::int64_t conversation_id_ = 0;
  // Base members are built before this one, so temp_ can be used in the initializer, and HOME
  // already points into the temp folder when SetUp runs.
  tarvo::testing::ScopedEnv home_{"HOME", (temp_ / "home").string()};
};

TEST_F(SkillToolsTurnTest, CatalogueThenGuideReachTheNextRequests) {
  // Empty arguments ask for the catalogue; the next answer passes a name and asks for that skill's
  // guide.
  backend().queue_answer("POST", "/responses",
                         event_answer(sse_chunks(function_call_round("resp_1", {{"consult_skill", json::object()}}))));
  backend().queue_answer(
      "POST", "/responses",
      event_answer(sse_chunks(function_call_round("resp_2", {{"consult_skill", {{"name", "documents"}}}}))));
  backend().queue_answer("POST", "/responses",
                         event_answer(sse_chunks(text_round("resp_3", structured_answer("Documents, and more.")))));

  const ChatCancellation turn;
  const auto reply = run_chat_turn(*store_, conversation_id_, "tarvo-response", false, turn, [](json) {});
  ASSERT_TRUE(reply) << reply.error().detail();

  const auto requests = backend().requests("POST", "/responses");
  ASSERT_EQ(requests.size(), 3u);
  const auto catalogue_text = function_call_output_text(json::parse(requests[1].body), "call_resp_1_1");
  ASSERT_TRUE(catalogue_text) << requests[1].body;
  // The output is JSON held as a string inside the JSON body, hence a second parse.
  const json catalogue = json::parse(*catalogue_text);
  std::vector<std::string> names;
  for (const json& skill : catalogue.at("skills")) names.push_back(skill.at("name"));
  // The whole list is compared, so order counts, and adding or removing a skill means changing
  // this line.
  EXPECT_EQ(names, (std::vector<std::string>{"design-review", "documents", "imagegen", "information-graphics", "pdf",
                                             "presentations", "spreadsheets", "visual-direction"}));
  const auto guide_text = function_call_output_text(json::parse(requests[2].body), "call_resp_2_1");
  ASSERT_TRUE(guide_text) << requests[2].body;
  const json guide = json::parse(*guide_text);
  EXPECT_EQ(guide.at("name"), "documents");
  // The companion reference arrives inside the guide's own output, with no further call from the
  // scripted model.
  EXPECT_EQ(guide.at("loaded_reference").at("reference"), "references/layout-and-review.md");
  EXPECT_TRUE(guide.at("loaded_reference").at("body").get<std::string>().starts_with("# Layout and review"));
}

}  // namespace
}  // namespace tarvo::assistant
