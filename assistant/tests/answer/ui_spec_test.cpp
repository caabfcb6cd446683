/*
 * Checks how the JSON description of a view is compiled: an envelope with title, summary and
 * blocks goes in, and either the cleaned-up description or the first fault comes out. Small
 * builders make valid blocks, and a test then changes the one member it is about, so a refusal can
 * be traced to that change. Later tests call single steps directly: scanning the blocks, dropping
 * null members and checking the value of a control. The last test holds the lengths of the message
 * texts.
 */
#include "assistant/answer/ui_spec.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/answer/calculator.hpp"
#include "common/json/json_writer.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

json envelope(json blocks) {
  return {{"title", "Plan"}, {"summary", "What the view shows."}, {"blocks", std::move(blocks)}};
}

// The unchanged block must stay valid, because many cases alter one member and blame the outcome
// on it: 3 lies within 1 to 7, and the expression uses the declared id sessions.
json calculator_block() {
  return json::parse(R"({"type":"calculator","title":"Weekly time",
    "parameters":[{"id":"sessions","label":"Sessions","min":1,"max":7,"step":1,"value":3}],
    "outputs":[{"label":"Minutes","expression":"sessions*30","unit":"min"}]})");
}

json diagram_block(std::string id, std::vector<std::string> nodes = {"a", "b"},
                   std::vector<std::pair<std::string, std::string>> edges = {{"a", "b"}}) {
  json block = {{"type", "diagram"},
                {"title", "Path"},
                {"id", std::move(id)},
                {"nodes", json::array()},
                {"edges", json::array()}};
  for (const auto& node : nodes) block["nodes"].push_back({{"id", node}, {"label", node}});
  // The edge id is made from its ends, so the default edge is a_b. The states in the tests refer
  // to it by that name.
  for (const auto& [from, to] : edges) block["edges"].push_back({{"id", from + "_" + to}, {"from", from}, {"to", to}});
  return block;
}

// The two lists name nodes and edges of the diagram that the state is put into; the builder does
// not check that they exist.
json state(std::string id, json active_nodes, json active_edges) {
  return {{"id", std::move(id)},
          {"label", "State"},
          {"description", "What changes."},
          {"active_nodes", active_nodes},
          {"active_edges", active_edges}};
}

json form_block(std::string id, json field_changes = json::object()) {
  json field = {{"id", std::move(id)}, {"label", "Name"}, {"kind", "text"}};
  // update replaces members of the same name and adds the others, so a case can turn the text
  // field into a select and give it options in one go.
  field.update(field_changes);
  return {{"type", "form"}, {"title", "Details"}, {"fields", json::array({field})}};
}

json comparison_block(json rows) {
  return {{"type", "comparison"}, {"title", "Options"}, {"columns", {"A", "B"}}, {"rows", std::move(rows)}};
}

json calculator_with_parameter(json changes) {
  json block = calculator_block();
  // The members not named in changes keep the values of calculator_block, so a range case has to
  // give min, max, step and value together to be independent of them.
  block["parameters"][0].update(changes);
  return block;
}

std::string invalid_at(std::string_view path) { return fmt::format(fmt::runtime(kUiInvalidAt), path); }

TEST(CompileUiSpec, AcceptsWhatTheChecksAllow) {
  // The empty edge list is passed explicitly, since the default would add the edge from a to b.
  json diagram_with_still_states = diagram_block("flow", {"a", "b"}, {});
  diagram_with_still_states["states"] = {state("off", json::array(), json::array()),
                                         state("on", {"a", "b"}, json::array())};
  json switched = diagram_block("circuit");
  // Here the second state lists both a node and an edge that exist in the same diagram.
  switched["states"] = {state("off", json::array(), json::array()), state("on", {"a"}, {"a_b"})};
  // 18014398509481985 is 2^54 + 1, which a double cannot hold exactly. Parsed from text it stays
  // an integer.
  const json chart = json::parse(R"({"type":"chart","title":"Load","kind":"bar",
    "points":[{"label":"Big","value":18014398509481985},{"label":"Small","value":-0.5}]})");
  struct Case {
    const char* name;
    json spec;
  };
  // The limits themselves are allowed: a step of 10 fits the range 0 to 10, a value may equal max,
  // and a text may have 2000 characters. Ids of nodes need to be unique within their own diagram,
  // not across the view.
  const std::vector<Case> cases{
      {"calculator", envelope({calculator_block()})},
      {"null members are dropped",
       [] {
         json spec = envelope({calculator_block()});
         // A null in an optional member counts as if the member were absent, at the top level as
         // well as deep inside a block.
         spec["sources"] = nullptr;
         spec["blocks"][0]["outputs"][0]["unit"] = nullptr;
         return spec;
       }()},
      {"same node ids in two diagrams", envelope({diagram_block("one"), diagram_block("two")})},
      {"no edges, states without edges", envelope({diagram_with_still_states})},
      {"states referencing nodes and edges", envelope({switched})},
      {"step equal to the whole range",
       envelope({calculator_with_parameter({{"min", 0}, {"max", 10}, {"step", 10}, {"value", 10}})})},
      {"number form value", envelope({form_block("size", {{"kind", "number"}, {"value", 12.5}})})},
      {"text form value of 2000 characters", envelope({form_block("name", {{"value", std::string(2000, 'x')}})})},
      {"select value among its options",
       envelope({form_block("pick", {{"kind", "select"}, {"options", {"a"}}, {"value", "a"}})})},
      {"integer beyond 2^53", envelope({chart})},
      {"plain https source",
       [] {
         json spec = envelope({calculator_block()});
         spec["sources"] = {{{"label", "Docs"}, {"url", "https://example.org/a?b"}}};
         return spec;
       }()},
  };
  for (const auto& c : cases) {
    const auto compiled = compile_ui_spec(c.spec);
    EXPECT_TRUE(compiled) << c.name << ": " << (compiled ? "" : compiled.error());
  }
}

TEST(CompileUiSpec, RefusesWithTheFirstFaultAndTheRepairHint) {
  // The node a exists in the diagram "one" of the same view but not in this one. An edge can reach
  // the nodes of its own diagram alone.
  json edge_to_other_diagram = diagram_block("two", {"c", "d"}, {{"c", "a"}});
  // Without edges the name a_b in the second state refers to nothing, although both of its nodes
  // exist.
  json state_with_missing_edge = diagram_block("flow", {"a", "b"}, {});
  state_with_missing_edge["states"] = {state("off", json::array(), json::array()), state("on", json::array(), {"a_b"})};
  json state_repeating_node = diagram_block("flow");
  state_repeating_node["states"] = {state("off", json::array(), json::array()), state("on", {"a", "a"}, json::array())};
  json repeated_state = diagram_block("flow");
  repeated_state["states"] = {state("s", json::array(), json::array()), state("s", json::array(), json::array())};
  json null_column = comparison_block({{{"label", "Cost"}, {"values", {"1", "2"}}}});
  // Unlike a null member, a null element is not dropped, so it is refused at its own index.
  null_column["columns"][1] = nullptr;
  json missing_edges = diagram_block("flow");
  missing_edges.erase("edges");
  // The address is https and still refused, because a user name stands in front of the host.
  json user_source = envelope({calculator_block()});
  user_source["sources"] = {{{"label", "Docs"}, {"url", "https://user@example.org/"}}};
  json themed = envelope({calculator_block()});
  themed["theme"] = "dark";
  json second_output = calculator_block();
  // The first output is fine, so this shows that later outputs are evaluated too. The capital S
  // makes the name differ from the parameter sessions.
  second_output["outputs"].push_back({{"label", "Hours"}, {"expression", "Sessions/2"}});

  struct Case {
    const char* name;
    json spec;
    std::string error;
  };
  // Form fields and diagrams share one set of ids, and the block that comes second gets the fault,
  // so swapping the two changes the message. The row width message takes the row number counted
  // from 1, the label in quotes, the 3 values found and the 2 columns. The type of a block selects
  // the members it must have: a diagram without edges is told so by name, while an object of type
  // poster is taken for an envelope that lacks blocks.
  const std::vector<Case> cases{
      {"self edge", envelope({diagram_block("flow", {"a", "b"}, {{"a", "a"}})}), std::string(kUiEdgeInvalid)},
      {"edge into another diagram", envelope({diagram_block("one"), edge_to_other_diagram}),
       std::string(kUiEdgeInvalid)},
      {"hyphen in a node id", envelope({diagram_block("flow", {"row-spmv", "b"}, {})}), std::string(kUiNodeIdInvalid)},
      {"repeated node id", envelope({diagram_block("flow", {"a", "a"}, {})}), std::string(kUiNodeIdInvalid)},
      {"diagram after a form with its id", envelope({form_block("shared"), diagram_block("shared")}),
       std::string(kUiDiagramIdInvalid)},
      {"form after a diagram with its id", envelope({diagram_block("shared"), form_block("shared")}),
       std::string(kUiControlIdInvalid)},
      {"non-ASCII control id", envelope({form_block("naïve")}), std::string(kUiControlIdInvalid)},
      {"state naming an edge of none", envelope({state_with_missing_edge}), std::string(kUiStateReferenceInvalid)},
      {"state repeating a node", envelope({state_repeating_node}), std::string(kUiStateReferenceInvalid)},
      {"repeated state id", envelope({repeated_state}), std::string(kUiStateIdInvalid)},
      {"row wider than the columns",
       envelope({comparison_block({{{"label", "Cost"}, {"values", {"Low", "Mid", "High"}}}})}),
       fmt::format(fmt::runtime(kUiComparisonRowWidth), 1, "\"Cost\"", 3, 2)},
      {"step beyond the range",
       envelope({calculator_with_parameter({{"min", 0}, {"max", 10}, {"step", 11}, {"value", 10}})}),
       std::string(kUiCalculatorRangeInvalid)},
      {"default beyond the range",
       envelope({calculator_with_parameter({{"min", 0}, {"max", 10}, {"step", 1}, {"value", 11}})}),
       std::string(kUiCalculatorRangeInvalid)},
      {"empty range", envelope({calculator_with_parameter({{"min", 10}, {"max", 10}, {"step", 1}, {"value", 10}})}),
       std::string(kUiCalculatorRangeInvalid)},
      {"zero step", envelope({calculator_with_parameter({{"min", 0}, {"max", 10}, {"step", 0}, {"value", 1}})}),
       std::string(kUiCalculatorRangeInvalid)},
      {"failing second output", envelope({second_output}), fmt::format(fmt::runtime(kCalcUnknownVariable), "Sessions")},
      {"select without options", envelope({form_block("pick", {{"kind", "select"}})}),
       std::string(kUiSelectNeedsOptions)},
      {"select value outside its options",
       envelope({form_block("pick", {{"kind", "select"}, {"options", {"a"}}, {"value", "b"}})}),
       std::string(kUiControlValueInvalid)},
      {"text value of 2001 characters", envelope({form_block("name", {{"value", std::string(2001, 'x')}})}),
       invalid_at("response.blocks[0].fields[0].value")},
      {"boolean form value", envelope({form_block("name", {{"value", true}})}),
       invalid_at("response.blocks[0].fields[0].value")},
      {"source with a user name", user_source, fmt::format(fmt::runtime(kUiSourceNotHttps), "response.sources[0].url")},
      {"unknown top-level member", themed, fmt::format(fmt::runtime(kUiUnknownProperty), "response", "theme")},
      {"unknown block kind", envelope({{{"type", "table"}, {"title", "T"}}}), invalid_at("response.blocks[0]")},
      {"null inside an array", envelope({null_column}), invalid_at("response.blocks[0].columns[1]")},
      {"block picked by its type", envelope({missing_edges}),
       fmt::format(fmt::runtime(kUiMissingRequired), "response.blocks[0]", "edges")},
      {"bare object of no block kind",
       {{"type", "poster"}, {"title", "T"}, {"summary", "S"}},
       fmt::format(fmt::runtime(kUiMissingRequired), "response", "blocks")},
  };
  for (const auto& c : cases) {
    const auto compiled = compile_ui_spec(c.spec);
    ASSERT_FALSE(compiled) << c.name;
    // The hint is appended straight to the fault text, with nothing in between.
    EXPECT_EQ(compiled.error(), c.error + std::string(kUiRepairHint)) << c.name;
    // ui_spec_compile gives the same fault without the hint. Specs that it accepts are refused
    // elsewhere in compile_ui_spec, so there is no error to compare for them.
    const auto checked = ui_spec_compile(c.spec);
    if (!checked) {
      EXPECT_EQ(checked.error(), c.error) << c.name;
    }
  }
}

TEST(CompileUiSpec, BareBlockIsWrappedInAnEnvelope) {
  json bare = calculator_block();
  bare["summary"] = "Adjust your schedule.";
  // The copy is compared after the call to show that wrapping leaves the caller's object as it
  // was.
  const json sent = bare;
  const auto compiled = compile_ui_spec(bare);
  ASSERT_TRUE(compiled) << compiled.error();
  EXPECT_EQ(bare, sent);
  json block = calculator_block();
  // The title is copied, so both envelope and block have it, but the summary moves up and is gone
  // from the block.
  EXPECT_EQ(*compiled, (json{{"title", "Weekly time"}, {"summary", "Adjust your schedule."}, {"blocks", {block}}}));
}

TEST(CompileUiSpec, DiagramIdHyphensBecomeUnderscores) {
  const auto compiled = compile_ui_spec(envelope({diagram_block("row-spmv")}));
  ASSERT_TRUE(compiled) << compiled.error();
  EXPECT_EQ((*compiled)["blocks"][0]["id"], "row_spmv");

  // The scan works in place and rewrites hyphens alone; a dot stays as it is.
  json other = envelope({diagram_block("row.spmv")});
  scan_answer_blocks(other);
  EXPECT_EQ(other["blocks"][0]["id"], "row.spmv");
}

TEST(CompileUiSpec, PayloadLimitCountsCompactBytes) {
  json spec = envelope({comparison_block(json::array())});
  const json row = {{"label", "Row"}, {"values", {std::string(1000, 'x'), std::string(1000, 'y')}}};
  // The 1 stands for the comma between rows. A row is added only while more than 1000 bytes stay
  // free afterwards, so the subtraction below cannot wrap around. A row takes 2032 bytes, so at
  // most 3033 bytes are left for the summary to fill.
  while (common::write_json(spec).size() + common::write_json(row).size() + 1 < kUiPayloadLimitBytes - 1000) {
    spec["blocks"][0]["rows"].push_back(row);
  }
  std::string summary = spec["summary"];
  // The size is measured while spec still has the old summary. Each added letter is one byte that
  // needs no escaping, so the gap is closed exactly.
  summary += std::string(kUiPayloadLimitBytes - common::write_json(spec).size(), 's');
  spec["summary"] = summary;
  // Guards the arithmetic above: the two checks that follow mean something only if this spec is
  // exactly at the limit.
  ASSERT_EQ(common::write_json(spec).size(), kUiPayloadLimitBytes);
  const auto at_limit = compile_ui_spec(spec);
  EXPECT_TRUE(at_limit) << at_limit.error();

  // One more byte is enough to be refused, so the limit is inclusive.
  spec["summary"] = summary + "s";
  const auto over = compile_ui_spec(spec);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), std::string(kUiPayloadTooLarge) + std::string(kUiRepairHint));
}

TEST(UiSpecValues, NullMembersGoAtEveryDepthButArrayNullsStay) {
  // c goes and b keeps d. The null in d stays, since removing it would move the object behind it
  // to another index, but that object loses its own null member e.
  json value = json::parse(R"({"a":null,"b":{"c":null,"d":[null,{"e":null,"f":1}]}})");
  documents::walk_ui_value(value);
  EXPECT_EQ(value, json::parse(R"({"b":{"d":[null,{"f":1}]}})"));
}

TEST(UiSpecValues, ControlValuesFollowTheControlKind) {
  // With this step the marks are 0, 3, 6 and 9, yet 5.5 and 10 are accepted below: the value is
  // held to the range, not to the step.
  const json parameter = {{"id", "p"}, {"min", 0}, {"max", 10}, {"step", 3}, {"value", 1}};
  const json number = {{"id", "n"}, {"kind", "number"}};
  // The option "1" is a text, so the number 1 does not match it.
  const json select = {{"id", "s"}, {"kind", "select"}, {"options", {"a", "1"}}};
  const json text = {{"id", "t"}, {"kind", "text"}};
  struct Case {
    // A reference, so the controls must be named objects that outlive the table, as the four above
    // do.
    const json& control;
    json value;
    bool valid;
  };
  // 2000 characters in 4000 bytes: the limit for text counts characters.
  std::string two_thousand_accented;
  for (int i = 0; i < 2000; ++i) two_thousand_accented += "\u00e9";
  const std::vector<Case> cases{
      {parameter, 10, true},
      {parameter, 5.5, true},
      {parameter, 11, false},
      {parameter, "5", false},
      {number, -1.5, true},
      {number, "1", false},
      {select, "a", true},
      {select, 1, false},
      {select, "b", false},
      {text, two_thousand_accented, true},
      {text, std::string(2001, 'x'), false},
      {text, 1, false},
  };
  for (const auto& c : cases) {
    const auto checked = check_ui_control_value(c.control, c.value);
    EXPECT_EQ(checked.has_value(), c.valid) << c.control.dump() << " " << c.value.dump();
    if (!checked) {
      EXPECT_EQ(checked.error(), kUiControlValueInvalid);
    }
  }
}

TEST(UiSpecValues, TextsKeepTheirLength) {
  EXPECT_EQ(kUiRepairHint.size(), 662u);
  // The hint opens with a full stop because it is glued to a fault text, whose sentence it ends.
  EXPECT_TRUE(kUiRepairHint.starts_with(". Call render_ui"));
  // The lengths are those of the raw format texts in bytes, before the placeholders are filled.
  EXPECT_EQ(kUiComparisonRowWidth.size(), 269u);
  EXPECT_EQ(kUiPayloadTooLarge.size(), 24u);
  EXPECT_EQ(kUiInvalidAt.size(), 16u);
  EXPECT_EQ(kUiMissingRequired.size(), 44u);
  EXPECT_EQ(kUiUnknownProperty.size(), 25u);
  EXPECT_EQ(kUiSourceNotHttps.size(), 41u);
  EXPECT_EQ(kUiDiagramIdInvalid.size(), 68u);
  EXPECT_EQ(kUiNodeIdInvalid.size(), 65u);
  EXPECT_EQ(kUiEdgeInvalid.size(), 61u);
  EXPECT_EQ(kUiStateIdInvalid.size(), 66u);
  EXPECT_EQ(kUiStateReferenceInvalid.size(), 59u);
  EXPECT_EQ(kUiControlIdInvalid.size(), 60u);
  EXPECT_EQ(kUiCalculatorRangeInvalid.size(), 32u);
  EXPECT_EQ(kUiSelectNeedsOptions.size(), 29u);
  EXPECT_EQ(kUiControlValueInvalid.size(), 28u);
}

}  // namespace
}  // namespace tarvo::assistant
