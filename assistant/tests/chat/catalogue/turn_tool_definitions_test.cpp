/*
 * Runs a table of switch and setting combinations through turn_tool_definitions and compares the
 * turn's tools with a catalogue built once up front. A row sets the computer use variable and
 * rewrites two stored settings, and the expected list is then derived from the catalogue by
 * dropping cua_repl or rewording render_ui. Names, order, parameters, descriptions and request
 * forms must all agree.
 */
#include "assistant/chat/catalogue/turn_tool_definitions.hpp"
#include "cua/client/approvals/computer_use_switch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/chat/catalogue/render_ui_tool.hpp"
#include "assistant/chat/catalogue/tool_catalog.hpp"
#include "assistant/offer/tool_offer.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "memory/app_settings.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using Setting = std::optional<std::string>;

class TurnToolDefinitionsTest : public testing::ChatStoreTest {};

TEST_F(TurnToolDefinitionsTest, ComputerUseKeepsCuaReplAndTheSimpleLayoutRewordsRenderUi) {
  struct Case {
    Setting variable;
    Setting computer_use;
    Setting layout;
    bool keeps_cua_repl;
    bool simple_wording;
  };
  // Computer use ignores letter case, so "TRUE" and "True" switch it on, while "yes" does not.
  // With "1" and "false" the variable wins; with "0" and "True" the setting does. The layout is
  // matched exactly: "simple" rewords, "Simple" does not.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false, false},
      {"TRUE", std::nullopt, std::nullopt, true, false},
      {"1", "false", std::nullopt, true, false},
      // The variable decides only when it switches computer use on.
      {"0", "True", std::nullopt, true, false},
      {std::nullopt, "yes", std::nullopt, false, false},
      // Nothing is trimmed: " true" is not a switch on, so the setting decides.
      {" true", std::nullopt, std::nullopt, false, false},
      {" true", "1", std::nullopt, true, false},
      {std::nullopt, "1", "simple", true, true},
      {std::nullopt, std::nullopt, "simple", false, true},
      {std::nullopt, std::nullopt, "Simple", false, false},
      {std::nullopt, std::nullopt, "automatic", false, false},
  };
  const std::vector<ToolDefinition> built = tool_catalog_build(std::nullopt);
  for (const Case& c : cases) {
    set_computer_use_variable(c.variable);
    const std::pair<std::string_view, Setting> settings[] = {{cua_client::kComputerUseSetting, c.computer_use},
                                                             {kChatLayoutSetting, c.layout}};
    for (const auto& [key, value] : settings) {
      // The rows share one store, so the value of the row before is removed first; otherwise a row
      // with no setting would inherit it, as the one after "1" with "simple" would.
      ASSERT_TRUE(memory::delete_app_settings_with_prefix(connection(), key));
      if (value) {
        ASSERT_TRUE(memory::set_app_setting(connection(), key, *value));
      }
    }
    const std::vector<ToolDefinition> tools = turn_tool_definitions(connection(), std::nullopt);
    std::vector<ToolDefinition> expected = built;
    if (!c.keeps_cua_repl) {
      std::erase_if(expected, [](const ToolDefinition& tool) { return tool.name == "cua_repl"; });
    }
    // The loop below indexes both lists with the same `i`, so a difference in length has to end
    // the test here.
    ASSERT_EQ(tools.size(), expected.size()) << c.variable.value_or("-") << " " << c.computer_use.value_or("-");
    for (std::size_t i = 0; i < tools.size(); ++i) {
      EXPECT_EQ(tools[i].name, expected[i].name);
      EXPECT_EQ(*tools[i].parameters, *expected[i].parameters) << tools[i].name;
      std::string description = expected[i].description;
      if (c.simple_wording && tools[i].name == "render_ui") {
        description = render_ui_simple_layout_description(description);
        // Guards the check itself: if the rewording returned its input unchanged, the comparison
        // below would pass without showing anything.
        EXPECT_NE(description, expected[i].description);
      }
      EXPECT_EQ(tools[i].description, description) << tools[i].name << " layout " << c.layout.value_or("-");
      // The request form follows the turn's wording, not the one made once,
      // and is the form the entry itself makes.
      const json form = tool_definitions_json(tools[i]);
      if (form.contains("description")) {
        EXPECT_EQ(form.at("description"), description) << tools[i].name;
      }
      ToolDefinition unformed = tools[i];
      // Clearing the form on a copy leaves the entry to be formed from its current fields, so a
      // stale stored form shows up as a difference.
      unformed.request_form.reset();
      EXPECT_EQ(form, tool_definitions_json(unformed)) << tools[i].name << " layout " << c.layout.value_or("-");
    }
  }
}

}  // namespace
}  // namespace tarvo::assistant
