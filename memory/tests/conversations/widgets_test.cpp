/*
 * Exercises the store of chat widgets: a spec saved once under a conversation and id, and a state
 * that later patches change. Tests insert a widget, patch it through update_chat_widget_state, and
 * compare the returned value with the text in the chat_widgets row. From these rows
 * recent_widget_states_context builds the list of controls and saved values, with
 * widget_control_summaries describing the spec's blocks. The last tests cover the text form of
 * widget lists and the refusal of a repeated id.
 */
#include "memory/conversations/widgets.hpp"

#include "common/json/json_writer.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/tests/knowledge/knowledge_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tarvo::memory {
namespace {

// A compiled UI spec as the answer renderer stores it.
nlohmann::json compiled_spec() {
  // The path is relative, so the tests must run from the directory that holds tests/fixtures. If
  // the file cannot be opened, the text stays empty and the parse throws.
  std::ifstream file("tests/fixtures/compiled_ui_spec.json");
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(text.str());
}

class WidgetsTest : public testing::KnowledgeTest {
 protected:
  void SetUp() override {
    KnowledgeTest::SetUp();
    conversation_id_ = *create_conversation(db(), std::nullopt, std::nullopt);
  }

  // The default spec is read from disk again on every call that omits it. ASSERT_TRUE leaves just
  // this helper on failure; the calling test carries on.
  void insert(std::string_view id, const nlohmann::json& spec = compiled_spec()) {
    auto inserted = insert_chat_widget(db(), conversation_id_, id, spec);
    ASSERT_TRUE(inserted) << inserted.error().message();
  }

  // Returns the column as raw text, so tests compare the exact bytes stored, key order included,
  // and not a parsed value.
  std::string stored_state(std::string_view id) {
    return *text(fmt::format("SELECT state FROM chat_widgets WHERE widget_id='{}'", id));
  }

  std::int64_t conversation_id_ = 0;
};

TEST_F(WidgetsTest, PatchesMergeTopLevelKeysAndKeepNulls) {
  insert("w1");
  // A braced list whose elements are pairs starting with a string becomes a JSON object in
  // nlohmann, so this patch is {"a":1}.
  ASSERT_TRUE(update_chat_widget_state(db(), conversation_id_, "w1", {{"a", 1}}));
  auto merged = update_chat_widget_state(db(), conversation_id_, "w1", {{"b", nullptr}});
  ASSERT_TRUE(merged);
  // A null is stored as a value. Under JSON Merge Patch rules it would have deleted the key, so
  // merge_patch could not replace this merge.
  EXPECT_EQ(common::write_json(*merged), R"({"a":1,"b":null})");
  EXPECT_EQ(stored_state("w1"), R"({"a":1,"b":null})");
}

TEST_F(WidgetsTest, RefusedPatchesLeaveTheStateAlone) {
  insert("w1");
  ASSERT_TRUE(update_chat_widget_state(db(), conversation_id_, "w1", {{"a", 1}}));
  const auto patch_of_size = [](std::size_t bytes) {
    return nlohmann::json{{"k", std::string(bytes - 8, 'x')}};  // {"k":"…"} is 8 bytes of frame
  };
  // Checks the helper's own arithmetic first: 16376 x's plus 8 bytes of frame make 16384. Without
  // it, the two border cases below could miss the limit unnoticed.
  ASSERT_EQ(common::write_json(patch_of_size(16384)).size(), 16384u);

  struct Case {
    std::string widget;
    nlohmann::json patch;
    std::string error;
  };
  // Every case breaks a single rule, so the expected message does not depend on the order in which
  // the rules are checked.
  const std::vector<Case> cases = {
      {"w1", patch_of_size(16385), "invalid input: UI state too large"},
      {"w1", nlohmann::json::array({1}), "invalid input: UI state must be an object"},
      {"nope", {{"a", 2}}, "invalid input: UI does not belong to this conversation"},
  };
  for (const Case& c : cases) {
    auto result = update_chat_widget_state(db(), conversation_id_, c.widget, c.patch);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
  }
  EXPECT_EQ(stored_state("w1"), R"({"a":1})");
  // The patch limit is inclusive: 16384 bytes pass where 16385 were refused. This also leaves a
  // large "k" in the state, which the next step builds on.
  EXPECT_TRUE(update_chat_widget_state(db(), conversation_id_, "w1", patch_of_size(16384)));

  // The merged state has its own limit of 64000 bytes.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(update_chat_widget_state(db(), conversation_id_, "w1",
                                         {{fmt::format("k{}", i), std::string(16000, 'y')}}));
  }
  const std::string before = stored_state("w1");
  // The state holds 48406 bytes by now: "a", the 16376 x's and two values of 16000. This patch is
  // 16009 bytes and passes the patch limit, but the merged text would be 64414 bytes, over 64000.
  auto too_big = update_chat_widget_state(db(), conversation_id_, "w1", {{"k9", std::string(16000, 'z')}});
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message(), "invalid input: Saved UI state too large");
  EXPECT_EQ(stored_state("w1"), before);
}

TEST_F(WidgetsTest, AStoredStateThatIsNoObjectIsRefused) {
  insert("w1");
  // Valid JSON of the wrong shape gets its own error on update, whereas the text '{' below is not
  // JSON and already fails on load as a serialization error.
  exec("UPDATE chat_widgets SET state='[1]'");
  auto result = update_chat_widget_state(db(), conversation_id_, "w1", {{"a", 1}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), invalid_stored_ui_state_error());
  exec("UPDATE chat_widgets SET state='{'");
  EXPECT_EQ(load_chat_widget(db(), conversation_id_, "w1").error().kind(), MemoryError::Kind::Serialization);
}

TEST_F(WidgetsTest, ContextItemsListControlsTitleAndSavedValues) {
  insert("never-patched");
  insert("w1");
  ASSERT_TRUE(update_chat_widget_state(db(), conversation_id_, "w1", {{"pack", true}, {"flow", "cold"}}));
  // "never-patched" is missing from the result: a widget without saved values has nothing to
  // report.
  auto context = recent_widget_states_context(db(), conversation_id_);
  ASSERT_TRUE(context) << context.error().message();
  // nlohmann sorts object keys, so "flow" comes before "pack" although it was patched second. The
  // saved "cold" is an id in the diagram, and selected_label turns it into the label "Cold".
  EXPECT_EQ(common::write_json(*context),
            R"([{"controls":[{"id":"pack","label":"Pack bags"},{"id":"book","label":"Book hotel"},)"
            R"({"id":"name","label":"Name"},{"id":"mail","label":null},{"id":"rate","label":"Rate"},)"
            R"({"description":"Ice forms","id":"flow","label":"Water","selected_label":"Cold"}],)"
            R"("title":"Trip","values":{"flow":"cold","pack":true}}])");
}

TEST_F(WidgetsTest, DiagramSelectionFollowsTheSavedValueByJsonType) {
  const nlohmann::json with_ids = {{"id", "d"}, {"type", "diagram"}, {"title", "T"},
                                   {"states", {{{"id", 1}, {"label", "one"}}, {{"id", 2}, {"label", "two"}}}}};
  const nlohmann::json some_without = {{"id", "d"}, {"type", "diagram"},
                                       {"states", {{{"id", "x"}, {"label", "x"}}, {{"label", "no id"}}}}};
  struct Case {
    nlohmann::json block;
    nlohmann::json state;
    std::string selected;
  };
  // The saved value is compared with the state ids, and the first state is taken when none
  // matches. nlohmann's own == treats 2 and 2.0 as equal, so the type has to be compared as well.
  // In the last case a missing value meets a missing id, which picks the second state instead of
  // the first.
  const std::vector<Case> cases = {
      {with_ids, {{"d", 2}}, "two"},
      {with_ids, {{"d", 2.0}}, "one"},  // a fraction never equals an integer
      {with_ids, nlohmann::json::object(), "one"},
      {some_without, nlohmann::json::object(), "no id"},  // no saved value equals a missing id
  };
  for (const Case& c : cases) {
    const nlohmann::json spec = {{"blocks", {c.block}}};
    const nlohmann::json summaries = widget_control_summaries(spec, c.state);
    ASSERT_EQ(summaries.size(), 1u) << summaries;
    EXPECT_EQ(summaries[0]["selected_label"], c.selected) << c.state;
  }
  // A spec without blocks gives an empty array, not null and not an error.
  EXPECT_EQ(widget_control_summaries({{"title", "no blocks"}}, {}), nlohmann::json::array());
}

TEST_F(WidgetsTest, OnlyTheNewestWidgetsThatFitTheBudgetAreOffered) {
  for (int i = 0; i < 9; ++i) {
    insert(fmt::format("w{}", i), {{"title", fmt::format("t{}", i)}});
    ASSERT_TRUE(update_chat_widget_state(db(), conversation_id_, fmt::format("w{}", i), {{"v", i}}));
  }
  auto context = recent_widget_states_context(db(), conversation_id_);
  ASSERT_TRUE(context);
  // Nine widgets were saved and eight are offered, newest first, so t0 is the one left out.
  ASSERT_EQ(context->size(), 8u);
  EXPECT_EQ((*context)[0]["title"], "t8");
  EXPECT_EQ((*context)[7]["title"], "t1");

  // The newest item alone over the budget leaves nothing, even if older fit.
  insert("huge");
  // The patch is 12009 bytes, below the 16384 limit, so it can be saved at all and the refusal
  // comes from the context budget alone.
  ASSERT_TRUE(update_chat_widget_state(db(), conversation_id_, "huge", {{"v", std::string(12001, 'h')}}));
  EXPECT_EQ(recent_widget_states_context(db(), conversation_id_), nlohmann::json::array());
}

TEST_F(WidgetsTest, WidgetListsRoundTripAndRefuseMissingOrRepeatedKeys) {
  const std::vector<Widget> widgets = {{"a\"b", R"({"x":1})", "{}"}};
  const std::string text = write_widget_list(widgets);
  // Spec and state travel as strings that contain JSON text, hence the second level of escaping
  // inside them.
  EXPECT_EQ(text, R"([{"id":"a\"b","spec":"{\"x\":1}","state":"{}"}])");
  EXPECT_EQ(read_widget_list(text), widgets);
  // Unknown keys are ignored on reading; just the known ones are held to strict rules.
  EXPECT_EQ(read_widget_list(R"([{"id":"a","spec":"{}","state":"{}","extra":1}])")->size(), 1u);
  // In turn: a missing state, a repeated id, an id that is no string, an object in place of the
  // list, and text that is no JSON. A plain nlohmann parse accepts a repeated key and keeps one
  // value, so that case needs a check during parsing.
  for (const char* bad : {R"([{"id":"a","spec":"{}"}])", R"([{"id":"a","id":"b","spec":"{}","state":"{}"}])",
                          R"([{"id":1,"spec":"{}","state":"{}"}])", "{}", "not json"}) {
    auto read = read_widget_list(bad);
    ASSERT_FALSE(read) << bad;
    EXPECT_EQ(read.error().kind(), MemoryError::Kind::Serialization) << bad;
  }
}

TEST_F(WidgetsTest, ADuplicateWidgetIdIsAStorageErrorAndKeepsTheFirst) {
  insert("w1", {{"title", "first"}});
  auto again = insert_chat_widget(db(), conversation_id_, "w1", {{"title", "second"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), MemoryError::Kind::Storage);
  // The refused insert must not overwrite, so the first spec is still there.
  EXPECT_EQ(load_chat_widget(db(), conversation_id_, "w1")->spec["title"], "first");
}

}  // namespace
}  // namespace tarvo::memory
