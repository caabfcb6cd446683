// Widgets kept for a conversation: a checked spec stored under a fresh id and
// read back, and the states the user saves, checked against the widget's
// spec before anything is written.

#include "assistant/answer/widget_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "assistant/answer/ui_spec.hpp"
#include "assistant/answer/ui_widgets.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/widgets.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// A spec with one control of each kind: two diagrams with states, a
// checklist, a form (text, select, number and nine more text fields) and a
// calculator. The nulls are the optional fields the model did not use.
json control_spec() {
  // Other code reaches into this spec by position: block 0 is the "mode" diagram, whose edge one
  // test bends back on itself, and block 3 is the form extended below. Moving a block means
  // changing those indexes too.
  json spec = json::parse(R"({
    "title": "Study plan", "summary": "Adjust your study schedule.", "sources": null,
    "blocks": [
      {"type": "diagram", "title": "Current path", "id": "mode",
       "nodes": [{"id": "switch", "label": "Switch"}, {"id": "load", "label": "Output"}],
       "edges": [{"id": "path", "from": "switch", "to": "load"}],
       "states": [
         {"id": "off", "label": "OFF", "description": "Blocked.", "active_nodes": [], "active_edges": []},
         {"id": "on", "label": "ON", "description": "Flows.", "active_nodes": ["switch", "load"],
          "active_edges": ["path"]}]},
      {"type": "diagram", "title": "Queue", "id": "queue",
       "nodes": [{"id": "a", "label": "A"}, {"id": "b", "label": "B"}],
       "edges": [{"id": "ab", "from": "a", "to": "b"}],
       "states": [
         {"id": "idle", "label": "Idle", "description": "Empty.", "active_nodes": [], "active_edges": []},
         {"id": "busy", "label": "Busy", "description": "Full.", "active_nodes": ["a"], "active_edges": []}]},
      {"type": "checklist", "title": "Before", "items": [{"id": "pack", "label": "Pack the bag"}]},
      {"type": "form", "title": "Details", "fields": [
         {"id": "note", "label": "Note", "kind": "text"},
         {"id": "flow", "label": "Flow", "kind": "select", "options": ["cold", "warm"]},
         {"id": "count", "label": "Count", "kind": "number"}]},
      {"type": "calculator", "title": "Weekly time",
       "parameters": [{"id": "sessions", "label": "Sessions", "min": 1, "max": 7, "step": 1, "value": 3}],
       "outputs": [{"label": "Minutes", "expression": "sessions*30", "unit": "min"}]}
    ]})");
  json& fields = spec["blocks"][3]["fields"];
  // Adds line0 to line8, so that one state can carry nine long texts in nine separate fields.
  for (int i = 0; i < 9; ++i) {
    fields.push_back({{"id", "line" + std::to_string(i)}, {"label", "Line"}, {"kind", "text"}});
  }
  return spec;
}

json compiled_control_spec() {
  auto compiled = compile_ui_spec(control_spec());
  // An ASSERT macro returns without a value, so a function returning json has to use EXPECT. A
  // failed compile is recorded as a failure and the caller goes on with a null spec.
  EXPECT_TRUE(compiled) << compiled.error();
  return compiled ? *compiled : json();
}

TEST(WidgetState, EachControlAcceptsOnlyItsOwnValues) {
  const json spec = compiled_control_spec();
  const std::string unknown(kUnknownUiControl);
  const std::string diagram(kUnknownDiagramState);
  const std::string checklist(kChecklistStateNotBoolean);
  const std::string control(kUiControlValueInvalid);
  struct Case {
    json state;
    std::string error;  // empty: accepted
  };
  // "sessions" runs from 1 to 7 with step 1: 7 passes and 8 fails, but 1.5 passes, so the step
  // does not limit a saved value. A note may hold 2000 characters, not 2001, and a select option
  // must match in case. In the ordering cases "aaa" sorts before "pack", so the unknown control is
  // reported although "pack" is wrong as well; a valid "mode" lets the check go on to "pack".
  const Case cases[] = {
      {json::object(), ""},
      {{{"mode", "on"}, {"queue", "busy"}}, ""},
      {{{"mode", 1}}, diagram},
      {{{"mode", "busy"}}, diagram},  // a state of the other diagram
      {{{"switch", "on"}}, unknown},  // a node, not a control
      {{{"missing", true}}, unknown},
      {{{"pack", true}}, ""},
      {{{"pack", "true"}}, checklist},
      {{{"sessions", 7}}, ""},
      {{{"sessions", 1.5}}, ""},
      {{{"sessions", 8}}, control},
      {{{"sessions", "3"}}, control},
      {{{"note", std::string(2000, 'n')}}, ""},
      {{{"note", std::string(2001, 'n')}}, control},
      {{{"flow", "warm"}}, ""},
      {{{"flow", "Warm"}}, control},
      {{{"count", 12}}, ""},
      // Members are checked in key order and the first failure decides.
      {{{"pack", "no"}, {"aaa", 1}}, unknown},
      {{{"mode", "off"}, {"pack", 1}}, checklist},
      {json::array(), std::string(kUiStateNotObject)},
  };
  for (const Case& c : cases) {
    const auto checked = check_ui_widget_state(spec, c.state);
    // Acceptance is mapped to the empty string, so one comparison covers both outcomes and the
    // exact error text. The dump is cut to 80 characters because the note cases run to 2000.
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error) << c.state.dump().substr(0, 80);
  }
}

TEST(WidgetState, AStoredSpecThatNoLongerChecksRefusesEveryState) {
  json spec = compiled_control_spec();
  // One extra member makes the spec fail its own check. Even the empty state, which the intact
  // spec accepts, must then be refused with the spec's error.
  spec["theme"] = "dark";
  const auto own = ui_spec_compile(spec);
  ASSERT_FALSE(own);
  for (const json& state : {json::object(), json{{"pack", true}}}) {
    const auto checked = check_ui_widget_state(spec, state);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), own.error());
  }
  EXPECT_EQ(own.error().find(". Call render_ui"), std::string::npos);
}

class WidgetStoreTest : public testing::ChatStoreTest {
 protected:
  // Five conversations make the last id 5, which tests below write as a literal, and leave
  // conversation 1 as one that exists but does not own the widget. A fatal failure here makes
  // gtest skip the test body.
  void SetUp() override {
    ChatStoreTest::SetUp();
    for (int i = 0; i < 5; ++i) {
      auto created = memory::create_conversation(connection(), std::nullopt, std::nullopt);
      ASSERT_TRUE(created) << created.error().message();
      conversation_id_ = *created;
    }
    ASSERT_EQ(conversation_id_, 5);
  }

  // Counts the widgets of all conversations, so a row filed under a wrong one shows up too. If the
  // statement cannot be prepared the result is -1, which matches no expected count.
  std::int64_t widget_count() {
    auto statement = connection().prepare("SELECT count(*) FROM chat_widgets");
    EXPECT_TRUE(statement);
    EXPECT_TRUE(statement && statement->step().value_or(false));
    return statement ? statement->column_int64(0) : -1;
  }

  std::int64_t conversation_id_ = 0;
};

TEST_F(WidgetStoreTest, AValidVisualIsStoredNormalisedAndReadsBackWithAnEmptyState) {
  const json compiled = compiled_control_spec();
  const auto stored = store_ui_widget(connection(), conversation_id_, control_spec());
  ASSERT_TRUE(stored) << stored.error();

  // Indexing a const json with a missing key is undefined behaviour, so the id must be known to
  // exist before it is read.
  ASSERT_TRUE((*stored)["ui"].contains("id"));
  const std::string id = (*stored)["ui"]["id"];
  // The id is fresh on each call and is copied from the result; everything else is compared
  // exactly, so an added or missing member fails the test.
  const json expected = {{"summary", "Adjust your study schedule."},
                         {"ui", {{"conversation_id", 5}, {"id", id}, {"spec", compiled}, {"version", 1}}}};
  EXPECT_EQ(*stored, expected);
  EXPECT_FALSE(compiled.contains("sources"));
  // rfind with position 0 matches at the start only, which makes this a prefix test: the id begins
  // with "ui-" and the process id.
  EXPECT_EQ(id.rfind("ui-" + std::to_string(::getpid()) + "-", 0), 0u) << id;

  auto loaded = memory::load_chat_widget(connection(), 5, id);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->spec, compiled);
  EXPECT_EQ(loaded->state, json::object());

  // Made back to back, the next widget still gets an id of its own.
  const auto again = store_ui_widget(connection(), conversation_id_, control_spec());
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE((*again)["ui"]["id"], id);
  EXPECT_EQ(widget_count(), 2);
}

TEST_F(WidgetStoreTest, ARefusedSpecOrAMissingConversationLeavesNoWidget) {
  json self_edge = control_spec();
  // The edge already starts at "switch", so this turns it into an edge from a node to itself.
  self_edge["blocks"][0]["edges"][0]["to"] = "switch";
  const auto refused = store_ui_widget(connection(), conversation_id_, self_edge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), compile_ui_spec(self_edge).error());
  EXPECT_EQ(refused.error().rfind(kUiEdgeInvalid, 0), 0u) << refused.error();

  // The spec is valid here and SetUp created ids 1 to 5, so the refusal comes from storage and not
  // from the spec check. The count below covers both failed attempts.
  const auto orphan = store_ui_widget(connection(), 999, control_spec());
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().rfind("storage error: ", 0), 0u) << orphan.error();
  EXPECT_EQ(widget_count(), 0);
}

TEST_F(WidgetStoreTest, TheTurnStoresAnAnswersVisualThroughTheWidgetStore) {
  std::vector<json> steps;
  const auto step = store_turn_ui_widgets(connection(), conversation_id_, control_spec(), steps);
  ASSERT_TRUE(step) << step.error().detail();
  // Success and the presence of a step are separate: the call can succeed with an empty optional,
  // so both are required before the double dereference.
  ASSERT_TRUE(*step);
  const json& widget = (**step)["result_summary"];
  EXPECT_EQ(widget["summary"], "Adjust your study schedule.");
  auto loaded = memory::load_chat_widget(connection(), conversation_id_, widget["ui"]["id"].get<std::string>());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->spec, widget["ui"]["spec"]);
  EXPECT_EQ(steps.size(), 1u);
}

TEST_F(WidgetStoreTest, ARefusedStatePatchWritesNothing) {
  const auto stored = store_ui_widget(connection(), conversation_id_, control_spec());
  ASSERT_TRUE(stored) << stored.error();
  const std::string id = (*stored)["ui"]["id"];
  const auto saved = save_ui_widget_state(connection(), conversation_id_, id, {{"pack", true}, {"mode", "on"}});
  ASSERT_TRUE(saved) << saved.error();
  // The keys were passed in the other order; json objects compare by key, so the order of writing
  // does not matter.
  const json state = {{"mode", "on"}, {"pack", true}};
  EXPECT_EQ(*saved, state);

  // Nine lines of 2000 characters are each a valid value, but together
  // they are more than one save may carry.
  json oversized = json::object();
  for (int i = 0; i < 9; ++i) oversized["line" + std::to_string(i)] = std::string(2000, 'l');
  struct Case {
    json patch;
    std::string error;
  };
  // In the first case "pack" is valid by itself, yet the stored value must stay true: one bad
  // member rejects the whole patch. The oversized patch holds 9 * 2000 = 18000 characters of text.
  const Case cases[] = {
      {{{"pack", false}, {"nowhere", 1}}, std::string(kUnknownUiControl)},
      {{{"note", std::string(2001, 'n')}}, std::string(kUiControlValueInvalid)},
      {oversized, "invalid input: UI state too large"},
  };
  for (const Case& c : cases) {
    const auto refused = save_ui_widget_state(connection(), conversation_id_, id, c.patch);
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error(), c.error);
    // The state is read back from storage after each refusal, so a partial write would show even
    // though the call reported an error.
    auto loaded = memory::load_chat_widget(connection(), conversation_id_, id);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->state, state) << c.error;
  }

  // Conversation 1 exists and the patch is valid, which leaves ownership as the reason for the
  // refusal.
  const auto elsewhere = save_ui_widget_state(connection(), 1, id, {{"pack", true}});
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), "invalid input: UI does not belong to this conversation");
}

}  // namespace
}  // namespace tarvo::assistant
