/*
 * Puts messages, preferences and widgets into the test store, runs the preparation step of a chat
 * turn on them, and checks the state that step leaves behind: request text, context prefix, model
 * input, route flags and tools. The tests share one path: inputs() gathers the fixture's members,
 * TurnLoopState is built on the result, and prepare() fills it in or returns a ChatError. All
 * setup therefore comes before inputs(). Only the URL test goes on to run a model round.
 */
#include "assistant/chat/turn_loop/context_preparation.hpp"

#include "assistant/answer/widget_store.hpp"
#include "assistant/chat/turn_loop/model_round.hpp"
#include "assistant/routing/turn_outcome.hpp"
#include "assistant/tests/chat/turn_loop/turn_loop_fixture.hpp"
#include "assistant/chat/browser/browser_startup.hpp"
#include "common/config_env.hpp"
#include "cua/client/approvals/computer_use_switch.hpp"
#include "memory/knowledge/preferences.hpp"
#include "memory/conversations/widgets.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarvo::assistant {
namespace {

using memory::MessageRole;
using nlohmann::json;
using testing::TurnLoopTest;

// An item without content, or with content that is not a string, counts as no match;
// get<std::string>() would throw on the latter, so the type is checked first.
bool starts_with(const json& item, std::string_view prefix) {
  const auto content = item.find("content");
  return content != item.end() && content->is_string() && content->get<std::string>().starts_with(prefix);
}

// Same guards as starts_with, but the text may stand anywhere, so a test need not know the wording
// placed around a recalled preference.
bool contains_text(const json& item, std::string_view text) {
  const auto content = item.find("content");
  return content != item.end() && content->is_string() && content->get<std::string>().find(text) != std::string::npos;
}

std::size_t count_items(const std::vector<json>& items, const std::function<bool(const json&)>& test) {
  return static_cast<std::size_t>(std::count_if(items.begin(), items.end(), test));
}

class TurnLoopContextTest : public TurnLoopTest {
 protected:
  // The flag is only there to complete the call: it starts as false and its later value is
  // dropped, so these tests look at the state and the returned error alone.
  tl::expected<void, ChatError> prepare(TurnLoopState& state) {
    bool replaced = false;
    return prepare_turn_context(state, replaced);
  }
};

// Fills three sources of conversation data (an overlong history, a stored preference, a widget
// with saved state) and checks that each gives exactly one item in full_input and none in
// context_prefix.
TEST_F(TurnLoopContextTest, ConversationDataGoesOnlyIntoTheFirstInput) {
  // 32 messages: the two oldest leave the window and become the summary.
  for (int i = 0; i < 31; ++i) {
    // Even numbers are user messages, so number 30 is one too, and the question below follows it
    // as a second user message in a row.
    add_message(i % 2 == 0 ? MessageRole::kUser : MessageRole::kAssistant, "message number " + std::to_string(i));
  }
  const std::int64_t request_id = add_message(MessageRole::kUser, "What did we decide about the trip?");
  // No message contains this value, so an item holding it can only come from the preference.
  ASSERT_TRUE(memory::set_memory_pref(store_->connection, "reply_tone", "brief and direct", "user", 1.0f));
  const json spec = {{"title", "Trip"},
                     {"summary", "Packing."},
                     {"blocks", {{{"type", "checklist"}, {"title", "Before"},
                                  {"items", {{{"id", "pack"}, {"label", "Pack the bag"}}}}}}}};
  // The id in the reply is needed to save a state for the widget, and the state's key pack is the
  // id of the checklist item.
  auto widget = store_ui_widget(store_->connection, conversation_id_, spec);
  ASSERT_TRUE(widget) << widget.error();
  ASSERT_TRUE(memory::update_chat_widget_state(store_->connection, conversation_id_,
                                               (*widget)["ui"]["id"].get<std::string>(), {{"pack", true}}));

  const TurnInputs in = inputs();
  TurnLoopState state(in);
  ASSERT_TRUE(prepare(state));

  EXPECT_EQ(state.context.request_text, "What did we decide about the trip?");
  const json persisted = timing_->mark("message.persisted");
  EXPECT_EQ(persisted["role"], "user");
  EXPECT_EQ(persisted["message_id"], request_id);

  const auto is_digest = [](const json& item) { return starts_with(item, kConversationDigestPreface); };
  const auto is_widgets = [](const json& item) { return starts_with(item, kWidgetStatesPreface); };
  const auto is_recalled = [](const json& item) { return contains_text(item, "brief and direct"); };
  EXPECT_EQ(count_items(state.request.full_input, is_digest), 1u);
  EXPECT_EQ(count_items(state.request.full_input, is_widgets), 1u);
  EXPECT_EQ(count_items(state.request.full_input, is_recalled), 1u);
  EXPECT_EQ(count_items(state.context.context_prefix, is_digest), 0u);
  EXPECT_EQ(count_items(state.context.context_prefix, is_widgets), 0u);
  EXPECT_EQ(count_items(state.context.context_prefix, is_recalled), 0u);
  // The history's own items come after the digest, the newest message last.
  const json newest = {{"role", "user"}, {"content", "What did we decide about the trip?"}};
  // The search for the question starts at the digest and so finds it only behind that item.
  // Without a digest both iterators are the end and the check fails.
  const auto digest = std::find_if(state.request.full_input.begin(), state.request.full_input.end(), is_digest);
  EXPECT_NE(std::find(digest, state.request.full_input.end(), newest), state.request.full_input.end());

  EXPECT_EQ(events().front(), json({{"kind", "response_format"}, {"version", 2}}));
  const auto prepare_stage = timing_->stage_events("context.prepare");
  // The outcome is read from the second of the stage's two events, so the size must be certain
  // before index 1 is used.
  ASSERT_EQ(prepare_stage.size(), 2u);
  EXPECT_EQ(prepare_stage[1]["data"]["outcome"], "ok");
  const auto history_stage = timing_->stage_events("context.history");
  ASSERT_EQ(history_stage.size(), 2u);
  // 32 stored messages less the 2 that were summarised.
  EXPECT_EQ(history_stage[1]["data"]["metadata"]["history_messages"], 30);
}

TEST_F(TurnLoopContextTest, AConversationWithoutAUserMessageHasNoRequestText) {
  add_message(MessageRole::kAssistant, "Hello, how can I help?");
  const TurnInputs in = inputs();
  TurnLoopState state(in);
  ASSERT_TRUE(prepare(state));
  EXPECT_EQ(state.context.request_text, "");
  // Without a user message no mark is written, which reads back as JSON null.
  EXPECT_EQ(timing_->mark("message.persisted"), nullptr);
  // No saved widget state: no widget item.
  EXPECT_EQ(count_items(state.request.full_input, [](const json& item) { return starts_with(item, kWidgetStatesPreface); }),
            0u);
}

// Runs five histories through preparation with the computer-use switch set as the row says. A row
// with a failure label must be refused with that label; a row without one must start with the
// listed route flags.
TEST_F(TurnLoopContextTest, TheRouteDecidesWhetherTheTurnMayStart) {
  // Stored tool calls of an earlier answer that used the browser. The follow-up 继续 (continue)
  // names no browser itself, so its route has to come from the history.
  const std::string browser_answer = R"([{"name":"browser","pending":false}])";
  struct Message {
    MessageRole role;
    std::string content;
    std::optional<std::string> tool_calls;
  };
  struct Case {
    std::string name;
    std::vector<Message> history;
    bool computer_use;
    std::optional<std::string_view> failure;  // the failure label; none: the turn starts
    // This and the next two fields are compared only when the turn starts; in rows with a failure
    // label they have no effect.
    bool computer_use_route;
    bool hold_text;
    bool browser_route = false;
  };
  const Case cases[] = {
      {"private app state without computer use",
       {{MessageRole::kUser, "Summarize my email from today", {}}}, false, "computer_use_disabled", false, false},
      {"private app state with computer use",
       {{MessageRole::kUser, "Summarize my email from today", {}}}, true, std::nullopt, true, true},
      {"authoring needs no computer use",
       {{MessageRole::kUser, "帮我生成一份word文档", {}}}, false, std::nullopt, false, true},
      {"a browser task while the browser cannot be reached",
       {{MessageRole::kUser, "用浏览器打开天气网站", {}},
        {MessageRole::kAssistant, "Opened.", browser_answer},
        {MessageRole::kUser, "继续", {}}},
       false, "browser_connection_required", false, false},
      {"authoring with a browser goes on without it",
       {{MessageRole::kUser, "用Chrome搜索天气并生成一份word文档", {}}}, false, std::nullopt, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one conversation, so an earlier case's messages would otherwise be part of
    // the next one's history and could steer its route.
    ASSERT_TRUE(store_->connection.execute("DELETE FROM messages"));
    for (const Message& m : c.history) add_message(m.role, m.content, m.tool_calls);
    if (c.computer_use) {
      common::ConfigEnv::instance().set(cua_client::kEnableComputerUseVariable, "1");
    } else {
      // The switch lives in a process-wide instance and outlasts a case, so it is removed
      // explicitly. The last row has it off, which also leaves it off for later tests.
      common::ConfigEnv::instance().remove(cua_client::kEnableComputerUseVariable);
    }
    const TurnInputs in = inputs();
    TurnLoopState state(in);
    auto prepared = prepare(state);
    if (c.failure) {
      ASSERT_FALSE(prepared);
      EXPECT_EQ(failure_label(prepared.error()), *c.failure);
    } else {
      ASSERT_TRUE(prepared) << prepared.error().detail();
      EXPECT_EQ(state.computer_use.computer_use_route, c.computer_use_route);
      EXPECT_EQ(state.delivery.hold_text_for_document_gate, c.hold_text);
      EXPECT_EQ(state.context.route.browser_selected(), c.browser_route);
      // The browser never answers here: the model is told, and gets no browser tool.
      EXPECT_EQ(state.context.context_prefix.back(), browser_extension_missing_block());
      EXPECT_TRUE(std::none_of(state.request.turn_tools.begin(), state.request.turn_tools.end(),
                               [](const ToolDefinition& tool) { return tool.name == "browser"; }));
    }
    // prepare() is called without chat_turn_loop, which is what puts the thread's roots back, so
    // they are cleared here for the next case.
    documents::set_turn_extra_roots({});
  }
  // Refused turns end before any model request.
  EXPECT_EQ(backend().count("POST", "/responses"), 0u);
}

// A presentation request (pptx) gets the storyboard notice as a developer item and keeps its input
// for a retry; a Word request gets neither.
TEST_F(TurnLoopContextTest, ADeckRequestKeepsItsBaseInput) {
  struct Case {
    std::string question;
    bool deck;
  };
  const Case cases[] = {
      {"帮我做一份pptx演示文稿", true},
      {"帮我生成一份word文档", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    ASSERT_TRUE(store_->connection.execute("DELETE FROM messages"));
    add_message(MessageRole::kUser, c.question);
    const TurnInputs in = inputs();
    TurnLoopState state(in);
    ASSERT_TRUE(prepare(state));
    const json storyboard = {{"role", "developer"}, {"content", kDeckStoryboardNotice}};
    const bool has_storyboard =
        std::find(state.request.full_input.begin(), state.request.full_input.end(), storyboard) != state.request.full_input.end();
    EXPECT_EQ(has_storyboard, c.deck);
    // Must hold before the dereference below. The kept input equals the full one, storyboard
    // notice included.
    ASSERT_EQ(state.request.presentation_retry.base_input.has_value(), c.deck);
    if (c.deck) {
      EXPECT_EQ(*state.request.presentation_retry.base_input, state.request.full_input);
    }
    documents::set_turn_extra_roots({});
  }
}

// Trailing slashes of the base URL are dropped however many there are: /v1, /v1/ and /v1// all
// lead to /v1/responses.
TEST_F(TurnLoopContextTest, TheRequestUrlHasOneSlashBeforeResponses) {
  struct Case {
    std::string base;
    std::string url;
  };
  const Case cases[] = {
      {"https://api.tarvo.app/v1", "https://api.tarvo.app/v1/responses"},
      {"https://api.tarvo.app/v1/", "https://api.tarvo.app/v1/responses"},
      {"https://api.tarvo.app/v1//", "https://api.tarvo.app/v1/responses"},
  };
  for (const Case& c : cases) EXPECT_EQ(responses_request_url(c.base), c.url) << c.base;

  // And the request really reaches the endpoint.
  add_message(MessageRole::kUser, "Say hello");
  // Has to come before inputs(), which takes the base URL at that moment.
  base_url_ += "//";
  queue_events(testing::scripted_answer("Hello"));
  const TurnInputs in = inputs();
  TurnLoopState state(in);
  ASSERT_TRUE(prepare(state));
  std::optional<ResponseStreamState> response;
  auto round = run_model_round(state, response);
  ASSERT_TRUE(round) << round.error().detail();
  const auto requests = backend().requests("POST", "/responses");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/responses");
}

}  // namespace
}  // namespace tarvo::assistant
