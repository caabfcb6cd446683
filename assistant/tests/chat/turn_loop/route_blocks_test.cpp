#include "assistant/chat/turn_loop/route_blocks.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assistant/chat/catalogue/consult_skill_tool.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "cua/client/approvals/computer_use_switch.hpp"
#include "memory/app_settings.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

constexpr std::string_view kLocalTag = "<selected_workflow name=\"local-artifact\">\n";
constexpr std::string_view kSourceConstrainedTag = "<selected_workflow name=\"source-constrained-authoring\">";
constexpr std::string_view kResearchedTag = "<selected_workflow name=\"researched-artifact\">\n";

class RouteBlocksTest : public testing::ChatStoreTest {
 protected:
  // The value stays in the store until the next call, so a test sets it again for each case.
  void set_computer_use(bool on) {
    ASSERT_TRUE(memory::set_app_setting(connection(), cua_client::kComputerUseSetting, on ? "1" : "0"));
  }

  // A registry holding the named skills, each with the text "<name> skill
  // body".
  static TurnSkillLookup registry(std::vector<std::string> names) {
    // The closure owns the list of names, so the lookup stays valid after registry() returns.
    // Names match exactly, and an unknown one gives nullopt.
    return [names = std::move(names)](store::Connection&, std::string_view name) -> std::optional<std::string> {
      for (const std::string& held : names) {
        if (held == name) return held + " skill body";
      }
      return std::nullopt;
    };
  }
};

TEST_F(RouteBlocksTest, TheWorkflowFollowsTheMessagesOwnRoute) {
  struct Case {
    const char* text;
    std::string_view tag;  // empty: no block
    // Exact size in UTF-8 bytes. It pins the whole text without quoting it, so a change in a
    // workflow's length needs a new number here.
    std::size_t bytes;
  };
  // Adding a web search to the invoice message moves it from local-artifact (1123 bytes) to
  // researched-artifact (3817). Messages that share a workflow expect the same size, however they
  // are worded.
  const Case cases[] = {
      {"what is the weather in Paris", "", 0},
      {"find the invoice I recently downloaded", kLocalTag, 1123},
      {"find the invoice I recently downloaded and search the web for its company", kResearchedTag, 3817},
      {"create a Word document about solar panels", kResearchedTag, 3817},
      {"只用附件制作一份word文档", kSourceConstrainedTag, 762},
      {"read my email and create a Word document", kSourceConstrainedTag, 762},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> block = selected_workflow_block(c.text);
    // An empty tag expects no block, and the loop moves on before the optional is dereferenced.
    if (c.tag.empty()) {
      EXPECT_FALSE(block) << c.text;
      continue;
    }
    ASSERT_TRUE(block) << c.text;
    EXPECT_TRUE(block->starts_with(c.tag)) << c.text << "\n" << *block;
    EXPECT_TRUE(block->ends_with("</selected_workflow>")) << c.text;
    EXPECT_EQ(block->size(), c.bytes) << c.text;
  }
}

TEST_F(RouteBlocksTest, AuthoringPreloadsTheSkillOfEachRequestedFormat) {
  std::vector<std::string> asked;
  // Only the handler is replaced; the rest of the definition stays as the catalogue gives it. The
  // handler holds asked by reference, so asked is declared first and outlives it.
  ToolDefinition consult = consult_skill_tool_definition();
  consult.handler = std::make_shared<const ToolHandler>(
      [&asked](store::Connection&, json arguments) -> tl::expected<json, std::string> {
        const std::string name = arguments.value("name", "");
        asked.push_back(name);
        if (name == "spreadsheets") return tl::unexpected(std::string("no such skill"));
        // The JSON object sorts its keys, so the expected text has body before name although name
        // is written first here.
        return json{{"name", name}, {"body", name + " guide"}};
      });
  const std::string intro =
      "The host has already loaded the complete matching skill below, including loaded_reference when present. Read "
      "the bodies and follow them. Do not reload these same documents via consult_skill. Other references remain on "
      "demand. Combine plan updates with useful independent actions instead of plan-only model rounds.\n";
  struct Case {
    const char* text;
    // Names in the order the handler must receive them. The first case expects documents before
    // pdf although its message mentions the PDF first.
    std::vector<std::string> asked;
    std::optional<std::string> block;
  };
  const Case cases[] = {
      {"create a PDF and a Word document from my notes",
       {"documents", "pdf"},
       "<selected_artifact_skill name=\"documents\">\n" + intro +
           R"({"body":"documents guide","name":"documents"})" "\n</selected_artifact_skill>\n"
           "<selected_artifact_skill name=\"pdf\">\n" + intro +
           R"({"body":"pdf guide","name":"pdf"})" "\n</selected_artifact_skill>"},
      {"create a .rtf file and a markdown file", {}, std::nullopt},
      // A skill whose consult call fails is left out.
      {"export the table to an Excel workbook", {"spreadsheets"}, std::nullopt},
      {"what is a .docx file", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Without this, the names from the first case would still be listed when the second expects
    // none.
    asked.clear();
    EXPECT_EQ(skill_reference_block(connection(), c.text, consult), c.block) << c.text;
    EXPECT_EQ(asked, c.asked) << c.text;
  }
  // The catalogue's own consult_skill reads the built-in guide with its
  // companion reference.
  const auto real = skill_reference_block(connection(), "create a Word document");
  ASSERT_TRUE(real);
  EXPECT_TRUE(real->starts_with("<selected_artifact_skill name=\"documents\">")) << *real;
  EXPECT_NE(real->find("\"loaded_reference\":{\"body\":"), std::string::npos) << *real;
  EXPECT_NE(real->find("references/layout-and-review.md"), std::string::npos);
}

TEST_F(RouteBlocksTest, TheComputerUseSkillForAnAppOrPrivateStateWhileComputerUseIsOn) {
  const std::string explicit_reason =
      "the user explicitly made a local app or browser surface part of the requested outcome. That surface is a hard "
      "constraint even when the information is public";
  const std::string private_reason =
      "the requested result depends on private signed-in application state that public web search cannot reach";
  const auto block = [](const std::string& reason) {
    return "<selected_skill name=\"computer-use\">\nThe host selected and fully loaded this Skill because " + reason +
           ". Public web search cannot satisfy or substitute for that contract. The Skill is already loaded; do not "
           "call consult_skill again. Tool choice remains automatic among capabilities that can actually satisfy the "
           "request.\n\ncomputer-use skill body\n</selected_skill>";
  };
  // Both skills are held, so a case that expects no block cannot pass merely because a skill is
  // absent.
  const TurnSkillLookup skills = registry({"computer-use", "browser"});
  struct Case {
    const char* text;
    bool computer_use;
    std::optional<std::string> expected;
  };
  // The first and third cases send the same message and differ only in the switch. The Chrome
  // search gets no computer-use block even with the switch on.
  const Case cases[] = {
      {"打开微信，点击「通讯录」", true, block(explicit_reason)},
      {"帮我查看我的邮件", true, block(private_reason)},
      {"打开微信，点击「通讯录」", false, std::nullopt},
      {"用Chrome搜索天气", true, std::nullopt},
      {"what is the weather in Paris", true, std::nullopt},
  };
  for (const Case& c : cases) {
    set_computer_use(c.computer_use);
    EXPECT_EQ(computer_use_skill_block(connection(), c.text, skills), c.expected) << c.text;
  }
  // Set again so that this check does not depend on what the last case left. Here the lookup holds
  // no computer-use skill, and no block is built without its body.
  set_computer_use(true);
  EXPECT_EQ(computer_use_skill_block(connection(), "打开微信", registry({"browser"})), std::nullopt);
  // The turn's own registry quotes the built-in skill's body.
  const auto real = computer_use_skill_block(connection(), "打开微信，点击「通讯录」");
  ASSERT_TRUE(real);
  EXPECT_TRUE(real->starts_with("<selected_skill name=\"computer-use\">")) << *real;
  // The built-in body keeps its own CRLF line endings, while the frame around it uses plain
  // newlines.
  EXPECT_NE(real->find("\n\n# Computer Use\r\n"), std::string::npos) << *real;
}

TEST_F(RouteBlocksTest, TheBrowserSkillNamesTheChosenProvider) {
  const TurnSkillLookup skills = registry({"browser"});
  // The route is filled in directly, so this test does not depend on how a message is read. Fields
  // left out keep their defaults.
  const ChatCapabilityRoute edge{.explicit_app_interaction = true, .browser_provider = BrowserProvider::kEdge};
  EXPECT_EQ(browser_or_cua_route(connection(), edge, skills),
            "<selected_skill name=\"browser\">\nThe host selected and fully loaded this Skill because the user "
            "explicitly requested an interactive browser surface. Use provider=`edge`. The selected surface is part of "
            "the outcome; do not substitute web_search or desktop Computer Use. Tool choice remains automatic among "
            "applicable structured capabilities.\n\nbrowser skill body\n</selected_skill>");
  // The same skills and the same app interaction, but no browser provider chosen: no block is
  // built.
  EXPECT_EQ(browser_or_cua_route(connection(), {.explicit_app_interaction = true}, skills), std::nullopt);
  EXPECT_EQ(browser_or_cua_route(connection(), edge, registry({"computer-use"})), std::nullopt);
  // No built-in skill is named browser.
  EXPECT_EQ(browser_or_cua_route(connection(), edge), std::nullopt);
}

}  // namespace
}  // namespace tarvo::assistant
