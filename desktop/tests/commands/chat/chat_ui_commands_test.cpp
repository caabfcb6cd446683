// The saved values of answer widgets and the response layout, read and
// changed by command as the windows do.

#include "desktop/commands/chat/chat_ui_commands.hpp"

#include "assistant/answer/widget_store.hpp"
#include "desktop/tests/commands/store_command_rig.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace tarvo::desktop {
namespace {

using desktop::testing::Answer;
using desktop::testing::StoreCommandRig;
using desktop::testing::json_string;

// Builds a successful reply; tests compare the reply's JSON as text, so member order and spacing
// count.
Answer ok(std::string json) { return Answer{true, std::move(json)}; }
// Refusals travel as a JSON string, so plain text is quoted and escaped here before it is
// compared.
Answer error(std::string_view text) { return Answer{false, json_string(text)}; }

// A checklist of two entries, stored as a widget of the conversation.
std::string store_checklist(StoreCommandRig& rig, std::int64_t conversation_id) {
  // The item ids "pack" and "tickets" are the keys under which the saved values are later patched
  // and read back.
  const nlohmann::json spec = nlohmann::json::parse(R"({
    "title": "Trip", "summary": "Before leaving.", "sources": null,
    "blocks": [{"type": "checklist", "title": "Before",
                "items": [{"id": "pack", "label": "Pack the bag"}, {"id": "tickets", "label": "Print tickets"}]}]})");
  std::string id;
  // A failed ASSERT here leaves only the lambda, not store_checklist, which would then return an
  // empty id.
  rig.with_writer([&](store::Store& store) {
    auto stored = assistant::store_ui_widget(store.connection, conversation_id, spec);
    ASSERT_TRUE(stored) << stored.error();
    id = (*stored)["ui"]["id"];
  });
  return id;
}

// Two conversations hold widgets of the same shape, so a value saved under the wrong conversation
// or widget shows up in the other one.
class ChatUiCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.write(
        "INSERT INTO conversations(id, title, created_at, updated_at) VALUES (1, 'mine', 1, 1), (2, 'other', 1, 1);");
    mine_ = store_checklist(rig_, 1);
    other_ = store_checklist(rig_, 2);
  }

  Answer get(std::int64_t conversation, const std::string& widget) {
    return rig_.call("chat_ui_get", {{"conversationId", conversation}, {"widgetId", widget}});
  }
  Answer patch(std::int64_t conversation, const std::string& widget, nlohmann::json values) {
    // A null or an array is passed on under "patch" as it stands, which lets the refusal cases
    // reach the command with values that are not objects.
    return rig_.call("chat_ui_patch", {{"conversationId", conversation}, {"widgetId", widget}, {"patch", values}});
  }

  StoreCommandRig rig_;
  std::string mine_;
  std::string other_;
};

TEST_F(ChatUiCommands, PatchesMergeKeyByKeyIntoTheSavedValues) {
  EXPECT_EQ(get(1, mine_), ok("{}"));
  EXPECT_EQ(patch(1, mine_, {{"pack", true}}), ok(R"({"pack":true})"));
  // An empty patch is valid: it changes nothing and still answers with everything saved so far.
  EXPECT_EQ(patch(1, mine_, nlohmann::json::object()), ok(R"({"pack":true})"));
  // The reply is the merged whole, not the patch: {"pack":true} plus {"tickets":false} gives both
  // keys.
  EXPECT_EQ(patch(1, mine_, {{"tickets", false}}), ok(R"({"pack":true,"tickets":false})"));
  EXPECT_EQ(get(1, mine_), ok(R"({"pack":true,"tickets":false})"));
  // The other conversation's widget of the same shape is untouched.
  EXPECT_EQ(get(2, other_), ok("{}"));
}

TEST_F(ChatUiCommands, ARefusedPatchAnswersTheChecksTextAndChangesNothing) {
  // One value is saved first, because an unchanged {"pack":true} can be told apart from values
  // that were reset to {}.
  ASSERT_EQ(patch(1, mine_, {{"pack", true}}), ok(R"({"pack":true})"));
  const std::string not_here = "invalid input: UI does not belong to this conversation";
  struct Case {
    std::string name;
    std::int64_t conversation;
    std::string widget;
    nlohmann::json patch;
    std::string error;
  };
  // Several cases carry "pack": false beside the fault. If any part of a refused patch were
  // applied, the read after it would no longer show true.
  const Case cases[] = {
      // The widget check's own refusals come without a prefix.
      {"unknown control", 1, mine_, {{"pack", false}, {"nowhere", 1}}, std::string(assistant::kUnknownUiControl)},
      {"not a boolean", 1, mine_, {{"pack", "yes"}}, std::string(assistant::kChecklistStateNotBoolean)},
      {"not an object", 1, mine_, nlohmann::json::array({true}), std::string(assistant::kUiStateNotObject)},
      {"null patch", 1, mine_, nullptr, std::string(assistant::kUiStateNotObject)},
      // The store's refusals carry its prefix.
      {"another conversation's widget", 1, other_, {{"pack", false}}, not_here},
      {"unknown widget", 1, "ui-none", {{"pack", false}}, not_here},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(patch(c.conversation, c.widget, c.patch), error(c.error)) << c.name;
    // Both widgets are read after each refusal, since a patch naming the wrong conversation could
    // have landed in either.
    EXPECT_EQ(get(1, mine_), ok(R"({"pack":true})")) << c.name;
    EXPECT_EQ(get(2, other_), ok("{}")) << c.name;
  }
  // Reading checks the owner as well, in both directions, and gives the same text as patching.
  EXPECT_EQ(get(1, other_), error(not_here));
  EXPECT_EQ(get(2, mine_), error(not_here));
}

TEST(ChatLayoutCommands, OnlyAutoAndSimpleAreKeptAndSurviveARestart) {
  StoreCommandRig rig;
  EXPECT_EQ(rig.call("chat_layout_get"), ok(R"("auto")"));
  // Setting answers null, so the stored layout has to be read back by a separate call.
  EXPECT_EQ(rig.call("chat_layout_set", {{"layout", "simple"}}), ok("null"));
  EXPECT_EQ(rig.call("chat_layout_get"), ok(R"("simple")"));
  // Case, trailing space and emptiness are not normalised: "auto " is refused although "auto" is
  // valid. The read after the loop shows that "simple" outlived the refusals.
  for (const std::string refused : {"Simple", "auto ", "", "compact"}) {
    EXPECT_EQ(rig.call("chat_layout_set", {{"layout", refused}}), error(kUnknownResponseLayout)) << refused;
  }
  EXPECT_EQ(rig.call("chat_layout_get"), ok(R"("simple")"));

  // "simple" is what makes the restart meaningful: a lost setting would come back as "auto", the
  // answer of a store where nothing was set.
  rig.restart();
  EXPECT_EQ(rig.call("chat_layout_get"), ok(R"("simple")"));
  EXPECT_EQ(rig.call("chat_layout_set", {{"layout", "auto"}}), ok("null"));
  EXPECT_EQ(rig.call("chat_layout_get"), ok(R"("auto")"));
}

TEST(StoreCommandConnections, ChangesTakeTheWriterAndReadsOnlyTheReaders) {
  StoreCommandRig rig;
  // Declared outside the block so that the pending change outlives the writer guard and can be
  // collected once the guard is gone.
  std::future<Answer> change;
  {
    // While the writer is held elsewhere, reading goes on beside it and a
    // change waits for it.
    auto writer = rig.state().store.lock();
    // Without the guard the rest of the block would prove nothing, so a failed lock ends the test.
    ASSERT_TRUE(writer);
    struct Case {
      std::string command;
      nlohmann::json args;
      Answer reply;
    };
    // On an empty store the expected replies are the default layout, empty lists and the ownership
    // refusal.
    const Case cases[] = {
        // An unknown layout is refused before any connection is touched.
        {"chat_layout_set", {{"layout", "Simple"}}, error(kUnknownResponseLayout)},
        {"chat_layout_get", nlohmann::json::object(), ok(R"("auto")")},
        {"chat_ui_get", {{"conversationId", 1}, {"widgetId", "w"}},
         error("invalid input: UI does not belong to this conversation")},
        {"chat_list_conversations", nlohmann::json::object(), ok("[]")},
        {"chat_get_messages", {{"conversationId", 1}}, ok("[]")},
    };
    // These calls wait for their answers while this thread holds the writer, so a command that
    // needed the writer could not reply here.
    for (const Case& c : cases) EXPECT_EQ(rig.call(c.command, c.args), c.reply) << c.command;
    // Sent without waiting: a blocking call would hold up this thread, which is the one that has
    // to release the writer.
    change = rig.send("chat_layout_set", {{"layout", "simple"}});
    // A slow machine only makes the timeout more likely, so this check can miss an early answer
    // but does not fail by chance.
    EXPECT_EQ(change.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "a change answered without the writer";
  }
  // The guard ended with the block, so the waiting change can now take the writer and finish.
  EXPECT_EQ(change.get(), ok("null"));
  EXPECT_EQ(rig.call("chat_layout_get"), ok(R"("simple")"));
}

}  // namespace
}  // namespace tarvo::desktop
