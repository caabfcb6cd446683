/*
 * Checks the rules that decide how tools are presented to the model: the JSON form of a
 * definition, which tools are preloaded, which names a load_tools call may ask for, and which
 * tools count as read-only. The functions under test are called directly, mostly over tables of
 * rows. Misspelled names recur throughout, because a change of letter case or a trailing space
 * must make a name a different tool.
 */
#include "assistant/offer/tool_offer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// "id" is missing from "required" on purpose, so both rewriters have to wrap it as nullable and
// the result always differs from this input. It also serves as the untouched reference after the
// calls.
const json kOptionalText = json::parse(R"({"type":"object","properties":{"id":{"type":"string"}}})");

// Takes the schema by value, so each tool gets its own copy and a test cannot alter the shared
// constant through it.
ToolDefinition definition(std::string name, json parameters = kOptionalText) {
  return ToolDefinition{.name = std::move(name), .description = "does things", .parameters = std::move(parameters)};
}

// Makes a route list of a given length: names(2) is tool_0 and tool_1. No table row asks about
// such a name, so the length of the list is what varies between rows.
std::vector<std::string> names(std::size_t count) {
  std::vector<std::string> list;
  for (std::size_t i = 0; i < count; ++i) list.push_back("tool_" + std::to_string(i));
  return list;
}

TEST(ToolDefinitionsJson, WritesEachFormAndLeavesTheDefinitionAlone) {
  // The same schema shows which rewriter ran: only the interface rewriter
  // gives "id" its identifier pattern.
  const json general = json::parse(R"({"type":"object","properties":{"id":{"anyOf":[{"type":"string"},{"type":"null"}]}},
                                       "required":["id"],"additionalProperties":false})");
  const json interface = json::parse(R"({"type":"object","properties":{"id":{"anyOf":[{"type":"string",
                                         "pattern":"^[A-Za-z0-9_]+$"},{"type":"null"}]}},"required":["id"],
                                         "additionalProperties":false})");
  // The description must stay the same text that definition() sets, or every function row fails.
  auto function_tool = [](const char* name, const json& parameters) {
    return json{{"type", "function"}, {"name", name}, {"description", "does things"}, {"parameters", parameters},
                {"strict", true}};
  };
  struct Case {
    const char* name;
    json expected;
  };
  // apply_patch is sent as its bare type, without name, description or schema. "Render_ui" and
  // "apply_patch " miss the special names and fall back to the general function form.
  const Case cases[] = {
      {"read_file", function_tool("read_file", general)},
      {"render_ui", function_tool("render_ui", interface)},
      {"apply_patch", {{"type", "apply_patch"}}},
      {"Render_ui", function_tool("Render_ui", general)},
      {"apply_patch ", function_tool("apply_patch ", general)},
  };
  for (const Case& c : cases) {
    const ToolDefinition tool = definition(c.name);
    EXPECT_EQ(tool_definitions_json(tool), c.expected) << c.name;
    // Calling twice on one tool catches a rewrite done in place: an already nullable property is
    // wrapped again, so a second pass over a changed schema would nest anyOf twice.
    EXPECT_EQ(tool_definitions_json(tool), c.expected) << c.name << " (second call)";
    EXPECT_EQ(*tool.parameters, kOptionalText) << c.name;
  }
}

TEST(ToolDefinitionsJson, EmptyDescriptionStaysAnEmptyString) {
  ToolDefinition tool = definition("x", json::object());
  tool.description.clear();
  // at() throws when the key is absent, so leaving out an empty description fails here too.
  EXPECT_EQ(tool_definitions_json(tool).at("description"), "");
}

TEST(ToolIsPreloaded, FollowsTheGroupsAndTheRouteList) {
  struct Case {
    const char* name;
    bool computer_use_only;
    // No route and an empty route are different cases: load_tools is not preloaded for nullopt but
    // is for names(0).
    std::optional<std::vector<std::string>> route;
    bool expected;
  };
  // The length boundary lies between 12 and 13 names: list_dir is preloaded with 12 and no longer
  // with 13, while download_image is preloaded with 13. With computer_use_only set, render_ui
  // drops out whether or not there is a route, though update_plan and consult_skill remain.
  const Case cases[] = {
      {"read_file", false, std::nullopt, true},
      {"find_files_on_disk", false, std::nullopt, true},
      {"render_ui", false, std::nullopt, true},
      {"download_image", false, std::nullopt, false},
      {"download_image", false, names(13), true},
      {"discover_image_sources", false, names(40), true},
      {"list_dir", false, names(13), false},
      {"list_dir", false, names(12), true},
      {"load_tools", false, std::nullopt, false},
      {"load_tools", false, names(0), true},
      {"render_ui", true, names(4), false},
      {"render_ui", true, std::nullopt, false},
      {"update_plan", true, names(4), true},
      {"consult_skill", true, names(4), true},
      {"Read_file", false, std::nullopt, false},
      {"", false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tool_is_preloaded(c.computer_use_only, c.route, c.name), c.expected)
        << c.name << " cua_only=" << c.computer_use_only << " route=" << (c.route ? c.route->size() : -1);
  }
}

// A call is accepted or refused as a whole: list_dir next to read_file loads neither, since
// read_file is not loadable. Accepted names come back in the order asked, repeats included.
TEST(CheckLoadToolsNames, EchoesLoadableNamesOrRefusesTheWholeCall) {
  const std::vector<std::string> loadable = {"list_dir", "browser"};
  struct Case {
    const char* name;
    std::vector<std::string> loadable;
    json arguments;
    tl::expected<json, std::string> expected;
  };
  // Two refusals with exact wording. The first covers arguments that hold no nonempty "names"
  // array, the second an array with any element that is not a loadable name, such as the number 3.
  const auto missing = tl::unexpected(std::string("names must be a nonempty array"));
  const auto not_offered = tl::unexpected(std::string("Choose tool names from the available enum."));
  const Case cases[] = {
      {"duplicates kept in order", loadable, {{"names", {"browser", "list_dir", "browser"}}},
       json{{"loaded", {"browser", "list_dir", "browser"}}}},
      {"empty array", loadable, {{"names", json::array()}}, missing},
      {"string", loadable, {{"names", "list_dir"}}, missing},
      {"missing key", loadable, json::object(), missing},
      {"arguments not an object", loadable, json::array({"list_dir"}), missing},
      {"a number among the names", loadable, {{"names", {"list_dir", 3}}}, not_offered},
      {"one name not loadable", loadable, {{"names", {"list_dir", "read_file"}}}, not_offered},
      {"letter case differs", loadable, {{"names", {"List_dir"}}}, not_offered},
      {"no loadable names", {}, {{"names", {"list_dir"}}}, not_offered},
  };
  for (const Case& c : cases) EXPECT_EQ(check_load_tools_names(c.loadable, c.arguments), c.expected) << c.name;
}

TEST(IsReadOnlyTool, HoldsExactlyTheReadingTools) {
  struct Case {
    const char* name;
    bool expected;
  };
  // A tool that can change something and a name that is not known both give false, and so does the
  // empty name.
  const Case cases[] = {
      {"inspect_office", true},   {"get_workspace_summary", true}, {"list_dir", true},   {"search_past_messages", true},
      {"apply_patch", false},     {"browser", false},              {"load_tools", false}, {"", false},
      {"Inspect_office", false},  {"read_file ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_read_only_tool(c.name), c.expected) << c.name;
}

}  // namespace
}  // namespace tarvo::assistant
