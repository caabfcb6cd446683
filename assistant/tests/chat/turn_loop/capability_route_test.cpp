/*
 * Pins down how the text of a chat message becomes a route, and what that route then allows. Text
 * goes through message_capability_route alone, or through route_chat_capability together with the
 * earlier messages. The resulting ChatCapabilityRoute is then handed to route_tool_selection,
 * add_web_search_tool and trace_route_selected, whose results are compared with fixed tables. Most
 * tests are such tables, with the row's text or name printed on failure. The logger used by the
 * trace test is shared with other code, so its fixture puts back what it changes.
 */
#include "assistant/routing/capability_route.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assistant/chat/catalogue/tool_catalog.hpp"
#include "common/logging/logging.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using Names = std::vector<std::string>;

// The flags of a route in field order, for readable failures.
std::string flags(const ChatCapabilityRoute& route) {
  // The result is seven digits, a space, and the browser's name or a dash. "1001001 chrome" reads
  // as explicit_app_interaction, artifact_authoring and public_web_research set, the other four
  // flags clear, and Chrome as the provider.
  std::string text;
  // The expected strings in the tables depend on this order. A flag added or moved here shifts the
  // digits of every row that compares against flags().
  for (bool flag : {route.explicit_app_interaction, route.private_app_state, route.local_artifact,
                    route.artifact_authoring, route.external_sources_forbidden, route.browser_negated,
                    route.public_web_research}) {
    text += flag ? '1' : '0';
  }
  // An absent provider prints as a dash and kAuto prints as "auto", so a route without a browser
  // can be told from one that leaves the choice of browser open. Both arms are std::string because
  // the conditional operator needs one common type.
  text += route.browser_provider ? std::string(" ") + std::string(browser_provider_name(*route.browser_provider))
                                 : std::string(" -");
  return text;
}

// Builds an earlier assistant message whose tool calls are given as raw JSON text, so a test can
// also pass text that is malformed or not an array. With nullopt the message has no tool calls at
// all.
memory::Message assistant_answer(std::optional<std::string> tool_calls) {
  return memory::Message{.role = memory::MessageRole::kAssistant, .tool_calls = std::move(tool_calls)};
}

// Many rows come in near pairs that mark where a rule begins. "latest news about X" counts as
// research while "news about X" sets nothing. "查看邮件" sets nothing, but adding "今天的" makes it
// private state. When a pattern changes, check both sides of such a pair.
TEST(MessageCapabilityRoute, FlagsOfOneMessage) {
  struct Case {
    const char* text;
    const char* expected;  // flags(route)
  };
  const Case cases[] = {
      {"", "0000000 -"},
      // A restriction phrase forbids outside sources, so no research, whatever
      // else the text says.
      {"不要联网，只用附件写报告", "0000100 -"},
      {"不要联网，查一下最新的股价", "0000100 -"},
      // The restriction pattern itself also silences the private-state scan.
      {"Using only the following, summarize my email from today", "0000100 -"},
      {"Summarize my email from today", "0100000 -"},
      {"latest stock price of X", "0000001 -"},
      {"latest news about X", "0000001 -"},
      {"news about X", "0000000 -"},
      {"帮我查看我的邮件", "0100000 -"},
      {"如何查看邮件", "0000000 -"},
      {"查看今天的邮件", "0100000 -"},
      {"查看3月5日的日历", "0100000 -"},
      {"查看邮件", "0000000 -"},
      {"find the invoice I recently downloaded", "0010000 -"},
      {"帮我生成一份word文档", "0011000 -"},
      {"用Chrome搜索天气", "1000000 chrome"},
      {"don't use the browser, continue", "0000010 -"},
  };
  // The rows have no names, so the message text itself is streamed to identify the one that
  // failed.
  for (const Case& c : cases) EXPECT_EQ(flags(message_capability_route(c.text)), c.expected) << c.text;
}

// Searching the past exchanges with the assistant is the message search,
// offered with every tool; a look into an application stays computer use.
TEST(MessageCapabilityRoute, PastMessagesAreSearchedAndApplicationsStayComputerUse) {
  struct Case {
    const char* text;
    bool computer_use;
  };
  // The two groups share their vocabulary: "Search our conversations" is about the chat itself,
  // while "Search our messages in Slack" names an application and so needs computer use. A pattern
  // that looked at the word "messages" alone would get one of the groups wrong.
  const Case cases[] = {
      {"Search our past messages for the budget figures", false},
      {"Search our conversations for the budget figures", false},
      {"Search past messages for the budget figures", false},
      {"Find our previous conversations about the trip", false},
      {"search our chat history for the invoice number", false},
      {"Search my previous messages for the Q3 plan", false},
      {"搜索我们之前的对话，找到预算数字", false},
      {"帮我查找我们的聊天里提到的发票", false},
      {"查看我的历史消息里关于旅行的内容", false},
      {"搜索以前的消息：季度计划", false},
      {"Search my email from today for the invoice", true},
      {"Search our messages in Slack for the release date", true},
      {"Read my WeChat messages from yesterday", true},
      {"use computer use to open the calculator", true},
      {"帮我查看我的邮件", true},
      {"搜索我的微信聊天记录里今天的消息", true},
  };
  for (const Case& c : cases) {
    const ChatCapabilityRoute route = message_capability_route(c.text);
    // The argument is true for every row, so a difference in the result can come from the text
    // alone. The flags are printed as well, to show which of them led to the wrong choice.
    EXPECT_EQ(route.computer_use_selected(true), c.computer_use) << c.text << " " << flags(route);
  }
}

TEST(RouteChatCapability, AContinuationAfterABrowserAnswerGoesOnInTheBrowser) {
  // The browser is the second entry of the tool calls, so the lookup has to go through the whole
  // array and not stop at the first name.
  const std::vector<memory::Message> browser_answer = {
      memory::Message{.role = memory::MessageRole::kUser, .content = "用浏览器打开天气网站"},
      assistant_answer(R"([{"name":"update_plan"},{"name":"browser","pending":false}])"),
  };
  // "继续" names no browser itself. Both the interaction flag and the provider therefore come from
  // the history, and since the stored call says nothing about which browser was used, the provider
  // is kAuto.
  const ChatCapabilityRoute continued = route_chat_capability("继续", browser_answer);
  EXPECT_TRUE(continued.explicit_app_interaction);
  EXPECT_FALSE(continued.local_artifact);
  EXPECT_EQ(continued.browser_provider, BrowserProvider::kAuto);
  // The newest assistant answer decides; a later one without the browser
  // ends the browser task.
  std::vector<memory::Message> later = browser_answer;
  // The list ends with a user message, so the newest assistant answer is not the newest message.
  // The lookup must step over "next", find the shell answer and stop there, without going back to
  // the older browser answer.
  later.push_back(memory::Message{.role = memory::MessageRole::kUser, .content = "thanks"});
  later.push_back(assistant_answer(R"([{"name":"shell"}])"));
  later.push_back(memory::Message{.role = memory::MessageRole::kUser, .content = "next"});

  struct Case {
    const char* name;
    const char* text;
    std::vector<memory::Message> history;
  };
  // In each of these rows the history must change nothing. Tool calls that do not parse, or that
  // hold an object in place of an array, count as no browser and must not make the routing fail.
  const Case plain[] = {
      {"no history", "继续", {}},
      {"a later answer without the browser", "继续", later},
      {"tool calls that are not an array", "继续", {assistant_answer(R"({"name":"browser"})")}},
      {"tool calls that do not parse", "继续", {assistant_answer("[{")}},
      {"no tool calls", "继续", {assistant_answer(std::nullopt)}},
      {"a refused browser wins", "don't use the browser, continue", browser_answer},
      {"a plain English continue names no surface", "continue", browser_answer},
      {"a browser chosen by the message wins", "继续用Chrome打开", browser_answer},
  };
  for (const Case& c : plain) {
    // Whole routes are compared, not single flags, so a field that the history altered by mistake
    // would show up as well.
    EXPECT_EQ(route_chat_capability(c.text, c.history), message_capability_route(c.text)) << c.name;
  }
  // The loop only proves that both functions agree about this text. This line also fixes the value
  // they agree on, since the two could match while both had lost the browser.
  EXPECT_EQ(route_chat_capability("继续用Chrome打开", browser_answer).browser_provider, BrowserProvider::kChrome);
}

// The route of longer messages that mix languages, clauses, quotes and
// refusals, each as a new conversation and after an answer that used the
// browser: every predicate of the route reads the same message, so a change
// in how the message is prepared shows here as a changed flag.
TEST(RouteChatCapability, DecisionsOfMixedMessages) {
  const std::vector<memory::Message> browser_answer = {assistant_answer(R"([{"name":"browser"}])")};
  std::string long_message;
  // The clauses are written to pull against each other: one refuses the browser but permits web
  // search, and another asks for Chrome. Rows below join two of them, so the effect of a single
  // pair can be compared with that of the long message.
  const std::string clauses[] = {
      "Please open the quarterly report in my downloads folder, ", "然后帮我查看今天的邮件和日历，",
      "compare it with the latest market news about the company; ", "不要使用浏览器，但是可以搜索网页。",
      "Then write a Word document summarising the findings, ", "并且用Chrome打开官网看一下最新发布的产品版本。"};
  // Cycles through the six clauses until the text holds at least 2048 bytes. size() counts UTF-8
  // bytes, not characters, and the check comes before each append, so the message ends on a whole
  // clause and may run past the limit.
  for (std::size_t i = 0; long_message.size() < 2048; ++i) long_message += clauses[i % std::size(clauses)];
  struct Case {
    std::string text;
    const char* fresh;          // flags(route) with no history
    const char* after_browser;  // flags(route) after a browser answer
  };
  // One row differs between its two columns: "continue in the dashboard tab and export the table
  // as xlsx" gains "auto" after a browser answer. In the long message the refusal of the browser
  // outweighs the later request for Chrome, giving "0111011 -", whereas the last two clauses on
  // their own give "1001001 chrome".
  const std::vector<Case> cases = {
      {long_message, "0111011 -", "0111011 -"},
      {clauses[0] + clauses[1], "0010000 -", "0010000 -"},
      {clauses[2] + clauses[3], "0000011 -", "0000011 -"},
      {clauses[4] + clauses[5], "1001001 chrome", "1001001 chrome"},
      {clauses[3] + clauses[4], "0011010 -", "0011010 -"},
      {"Please open the quarterly report in my downloads folder and write a Word document summarising it",
       "0011000 -", "0011000 -"},
      {"帮我查看今天的邮件和日历，然后写一份Excel表格", "0110000 -", "0110000 -"},
      {"继续，然后生成一份PPT", "0011000 -", "0011000 -"},
      {"resume browser control and open a new tab", "1000000 auto", "1000000 auto"},
      {"open “Chrome” and find the latest news about the company", "1000001 chrome", "1000001 chrome"},
      {"summarise my recent invoice in the workspace into a .docx, do not browse", "0010100 -", "0010100 -"},
      {"How to create a PDF file from my notes", "0010000 -", "0010000 -"},
      {"打开微信，点击「通讯录」，然后导出一份PDF文件", "1001000 -", "1001000 -"},
      {"use the native app to open my report.xlsx", "1000000 -", "1000000 -"},
      {"Read my inbox from today, then search the web for the stock price", "0100001 -", "0100001 -"},
      {"Using only the following text, write a markdown file about my calendar", "0011100 -", "0011100 -"},
      {"in the PPT slide deck, click the title", "0000000 -", "0000000 -"},
      {"find the contract I recently edited in my downloads folder", "0010000 -", "0010000 -"},
      {"check the current exchange rate", "0000001 -", "0000001 -"},
      {"use Edge, not Chrome, and look at the dashboard", "1000000 edge", "1000000 edge"},
      {"我的文件在本地工作目录，帮我查看一下今天的消息", "0010000 -", "0010000 -"},
      {"translate “use only the provided text” and then open chrome", "0000000 -", "0000000 -"},
      {"explain how to use Chrome, then create a docx report", "0011000 -", "0011000 -"},
      {"  İSTANBUL REPORT.DOCX ΣΑΣ: edit my file  ", "0011000 -", "0011000 -"},
      {"control the desktop app and write a .md summary", "1001000 -", "1001000 -"},
      {"continue in the dashboard tab and export the table as xlsx", "1001000 -", "1001000 auto"},
      {"don't open the browser; make a pptx from my notes about today's news", "0011011 -", "0011011 -"},
      {"请继续在浏览器里操作，不要联网搜索", "1000100 auto", "1000100 auto"},
      {"\"open Edge\" is what he said; what is the latest release of the product?", "0000001 -", "0000001 -"},
      {"", "0000000 -", "0000000 -"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flags(route_chat_capability(c.text, {})), c.fresh) << c.text;
    EXPECT_EQ(flags(route_chat_capability(c.text, browser_answer)), c.after_browser) << c.text;
  }
}

// Runs the selection against the real tool catalogue, so a tool added to, renamed in or moved
// within the catalogue can change the results expected here.
class RouteToolSelection : public ::testing::Test {
 protected:
  // An empty optional means the route sets no limit. It is turned into a marker entry so that one
  // comparison of name lists covers that case too and keeps it distinct from an empty list.
  Names selection(const ChatCapabilityRoute& route, bool web_search_switch) const {
    return route_tool_selection(tools_, route, web_search_switch).value_or(Names{"<no limit>"});
  }
  // Returns the catalogue's names in catalogue order, minus the given ones. A name that the
  // catalogue lacks is ignored without notice, so left_out says what must be absent and does not
  // prove that it was there.
  Names catalogue_without(const Names& left_out) const {
    Names names;
    for (const ToolDefinition& tool : tools_) {
      if (std::find(left_out.begin(), left_out.end(), tool.name) == left_out.end()) names.push_back(tool.name);
    }
    return names;
  }

  const std::vector<ToolDefinition> tools_ = tool_catalog_build(std::nullopt);
};

TEST_F(RouteToolSelection, EachRouteAllowsItsToolsInCatalogueOrder) {
  const auto chrome = BrowserProvider::kChrome;
  // The lists are compared element by element, so the order here counts as much as the names.
  // web_search, browser and cua_repl are left out on purpose; rows that expect one of them add it
  // through `with`.
  const Names artifact_tools = {"semantic_search", "search_document_graph", "document_outline",
                                "search_document_units", "read_document_units", "query_files", "read_file",
                                "view_image", "generate_image", "verify_document", "create_presentation",
                                "edit_presentation", "download_image", "inspect_pdf_images", "discover_image_sources",
                                "create_spreadsheet", "edit_office_text", "inspect_office", "inspect_presentation",
                                "edit_presentation_objects", "list_dir", "find_files_on_disk", "update_plan",
                                "render_ui", "apply_patch", "convert_file", "shell", "write_stdin", "consult_skill",
                                "check_python_deps", "prepare_python_env", "get_workspace_summary"};
  const auto with = [&artifact_tools](std::initializer_list<std::pair<std::string, std::string>> inserts) {
    Names names = artifact_tools;  // each name goes after the given one
    for (const auto& [after, name] : inserts) {
      // The name in `after` must already be in the list, because the position past a failed find
      // is not valid. Naming "get_workspace_summary", the last entry, puts web_search at the end.
      names.insert(std::find(names.begin(), names.end(), after) + 1, name);
    }
    return names;
  };
  struct Case {
    const char* name;
    ChatCapabilityRoute route;
    bool web_search_switch;
    Names expected;
  };
  // Flags left out of a row keep their defaults. With authoring, the switch adds both browser and
  // web_search. A chosen browser stays available with the switch off, while an app or private
  // state brings cua_repl and neither of the other two, even with the switch on. Rows that forbid
  // outside sources are written as the catalogue minus some tools, because little is removed from
  // it.
  const Case cases[] = {
      {"a browser without authoring", {.browser_provider = chrome}, true, {"update_plan", "render_ui", "browser"}},
      {"an app to operate", {.explicit_app_interaction = true}, true,
       {"update_plan", "render_ui", "cua_repl", "consult_skill"}},
      {"private app state", {.private_app_state = true}, false,
       {"update_plan", "render_ui", "cua_repl", "consult_skill"}},
      {"only outside sources forbidden", {.external_sources_forbidden = true}, true,
       catalogue_without({"discover_image_sources", "download_image", "browser"})},
      {"no flag", {}, true, {"<no limit>"}},
      {"local files", {.local_artifact = true}, true, artifact_tools},
      {"local files with public research", {.local_artifact = true, .public_web_research = true}, true,
       with({{"get_workspace_summary", "web_search"}})},
      {"authoring may browse when the switch is on", {.artifact_authoring = true}, true,
       with({{"render_ui", "browser"}, {"get_workspace_summary", "web_search"}})},
      {"authoring without the switch", {.artifact_authoring = true}, false, artifact_tools},
      {"authoring with a refused browser", {.artifact_authoring = true, .browser_negated = true}, true,
       with({{"get_workspace_summary", "web_search"}})},
      {"authoring in a chosen browser", {.artifact_authoring = true, .browser_provider = chrome}, false,
       with({{"render_ui", "browser"}})},
      {"authoring in a chosen browser, switch on", {.artifact_authoring = true, .browser_provider = chrome}, true,
       with({{"render_ui", "browser"}, {"get_workspace_summary", "web_search"}})},
      {"authoring in an app", {.explicit_app_interaction = true, .artifact_authoring = true}, true,
       with({{"render_ui", "cua_repl"}})},
      {"authoring from private state", {.private_app_state = true, .artifact_authoring = true}, true,
       with({{"render_ui", "cua_repl"}})},
      {"authoring from supplied sources only", {.artifact_authoring = true, .external_sources_forbidden = true}, true,
       catalogue_without({"recall_memory", "download_image", "discover_image_sources", "browser", "cua_repl",
                          "install_skill", "remember", "forget_memory", "search_past_messages"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(selection(c.route, c.web_search_switch), c.expected) << c.name;
  }
}

// Where messages about the conversation itself, about messaging
// applications and about remembering go, in English and Chinese: a search
// of the past exchanges is chat with the message search, sending or
// checking messages in a named application is computer use, and a message
// that asks to remember or recall is offered the memory tools on any route.
TEST_F(RouteToolSelection, MessagesGoToTheToolsTheyAskFor) {
  // kChat stands for every route that does not select computer use, including those for writing a
  // document or searching the web.
  enum class Goes { kChat, kComputerUse };
  struct Case {
    const char* text;
    Goes goes;
    Names offered;      // each among the turn's tools
    Names not_offered;  // none among them
  };
  const Names past = {"search_past_messages"};
  const Names memory = {"remember", "recall_memory"};
  // "Remember to write the Q3 report as a Word document" and the same sentence without "Remember
  // to" form a pair: the first must be offered the memory tools, the second must not. The second
  // row also expects create_presentation, which shows that its document tools are still there.
  const Case cases[] = {
      {"Search my messages for the invoice number", Goes::kChat, past, {}},
      {"Search my messages for X", Goes::kChat, past, {}},
      {"在我们以前的对话里搜索 X", Goes::kChat, past, {}},
      {"在我们以前的对话里搜索预算数字", Goes::kChat, past, {}},
      {"Search our past messages for the budget figures", Goes::kChat, past, {}},
      {"搜索我们之前的对话，找到预算数字", Goes::kChat, past, {}},
      {"Send a Slack message to Alice saying the build is green", Goes::kComputerUse, {"cua_repl"}, {}},
      {"Open Thunderbird and reply to Bob", Goes::kComputerUse, {"cua_repl"}, {}},
      {"Check my mail in Thunderbird", Goes::kComputerUse, {"cua_repl"}, {}},
      {"Reply to Bob on Slack that I agree", Goes::kComputerUse, {"cua_repl"}, {}},
      {"在微信里给张三发消息说我晚点到", Goes::kComputerUse, {"cua_repl"}, {}},
      {"在钉钉里回复李四：收到", Goes::kComputerUse, {"cua_repl"}, {}},
      {"打开飞书给王五发消息", Goes::kComputerUse, {"cua_repl"}, {}},
      {"Search our messages in Slack for the release date", Goes::kComputerUse, {"cua_repl"}, {}},
      {"Read my WeChat messages from yesterday", Goes::kComputerUse, {"cua_repl"}, {}},
      {"帮我查看我的邮件", Goes::kComputerUse, {"cua_repl"}, {}},
      {"Summarize my email from today", Goes::kComputerUse, {"cua_repl"}, {}},
      {"Please remember my preference: reports in Georgia 11pt", Goes::kChat, memory, {}},
      {"记住我的偏好：报告用 Georgia 11 号字", Goes::kChat, memory, {}},
      {"Do you remember which font I want for reports?", Goes::kChat, memory, {}},
      {"你还记得我喜欢什么字体吗？", Goes::kChat, memory, {}},
      {"Remember to write the Q3 report as a Word document", Goes::kChat, memory, {}},
      {"Write the Q3 report as a Word document", Goes::kChat, {"create_presentation"}, memory},
      {"Search the web for Slack pricing", Goes::kChat, {}, {}},
      {"How to send a Slack message?", Goes::kChat, {}, {}},
      {"Send me a summary of the budget report", Goes::kChat, {}, {}},
      {"What is Thunderbird?", Goes::kChat, {}, {}},
  };
  for (const Case& c : cases) {
    const ChatCapabilityRoute route = message_capability_route(c.text);
    EXPECT_EQ(route.computer_use_selected(true), c.goes == Goes::kComputerUse) << c.text << " " << flags(route);
    const auto selected = route_tool_selection(tools_, route, true);
    const auto offers = [&](const std::string& name) {
      // No selection means no limit, so every name counts as offered. A not_offered entry can
      // therefore pass only on a route that does limit its tools.
      return !selected || std::find(selected->begin(), selected->end(), name) != selected->end();
    };
    for (const std::string& name : c.offered) EXPECT_TRUE(offers(name)) << c.text << ": " << name;
    for (const std::string& name : c.not_offered) EXPECT_FALSE(offers(name)) << c.text << ": " << name;
  }
}

TEST(WebSearchTool, AddedExactlyWhenTheSwitchIsOnAndTheRouteIsEligible) {
  const auto chrome = BrowserProvider::kChrome;
  struct Case {
    const char* name;
    ChatCapabilityRoute route;
    bool eligible;
  };
  // Authoring keeps web search available next to a chosen browser, but not next to an app or
  // private state. Local files alone are not eligible; they become so with research or authoring.
  const Case cases[] = {
      {"no flag", {}, true},
      {"only outside sources forbidden", {.external_sources_forbidden = true}, false},
      {"private app state", {.private_app_state = true, .artifact_authoring = true}, false},
      {"a browser", {.browser_provider = chrome}, false},
      {"authoring in a browser", {.artifact_authoring = true, .browser_provider = chrome}, true},
      {"an app", {.explicit_app_interaction = true, .artifact_authoring = true}, false},
      {"local files", {.local_artifact = true}, false},
      {"local files with research", {.local_artifact = true, .public_web_research = true}, true},
      {"local files for authoring", {.local_artifact = true, .artifact_authoring = true}, true},
  };
  for (const Case& c : cases) {
    // Each route runs with the switch off as well, where the list must come back unchanged even if
    // the route is eligible.
    for (const bool web_search_switch : {false, true}) {
      std::vector<json> tools = {{{"type", "function"}, {"name", "read_file"}}};
      add_web_search_tool(tools, web_search_switch, c.route);
      std::vector<json> expected = {{{"type", "function"}, {"name", "read_file"}}};
      // The added entry carries a type and no name, unlike the function entry before it, and it
      // goes at the end of the list.
      if (web_search_switch && c.eligible) expected.push_back({{"type", "web_search"}});
      EXPECT_EQ(tools, expected) << c.name << " switch " << web_search_switch;
    }
  }
}

TEST(DropBrowserTool, RemovesEveryBrowserEntryUnlessKept) {
  // Only the name is filled in, since the names are what these checks compare.
  const auto named = [](std::initializer_list<const char*> names) {
    std::vector<ToolDefinition> tools;
    for (const char* name : names) {
      ToolDefinition tool;
      tool.name = name;
      tools.push_back(std::move(tool));
    }
    return tools;
  };
  const auto names = [](const std::vector<ToolDefinition>& tools) {
    Names out;
    for (const ToolDefinition& tool : tools) out.push_back(tool.name);
    return out;
  };
  std::vector<ToolDefinition> kept = named({"browser", "shell", "browser"});
  drop_browser_tool(kept, true);
  EXPECT_EQ(names(kept), (Names{"browser", "shell", "browser"}));
  // Two browser entries with another tool between them show that removal does not stop at the
  // first match and that the remaining tools keep their order.
  std::vector<ToolDefinition> dropped = named({"browser", "shell", "browser", "render_ui"});
  drop_browser_tool(dropped, false);
  EXPECT_EQ(names(dropped), (Names{"shell", "render_ui"}));
}

// Captures what the chat logger writes by attaching a sink of its own. GoogleTest creates a new
// fixture object for each test, so the buffer starts empty.
class RouteTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    log_->sinks().push_back(sink_);
    saved_level_ = log_->level();
    // Info lines must get through whatever level the logger had before. The old level is saved
    // first, because TearDown needs it.
    log_->set_level(spdlog::level::info);
  }
  void TearDown() override {
    auto& sinks = log_->sinks();
    // Removes this fixture's sink and leaves the others in place. The logger shares ownership of
    // the sink, so without this step it would stay attached and go on collecting lines after the
    // test.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    log_->set_level(saved_level_);
  }

  std::shared_ptr<spdlog::logger> log_ = common::logger("tarvo::assistant::chat");
  // The ring buffer keeps the newest eight lines, more than the test writes, so none is pushed out
  // before it is read.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  spdlog::level::level_enum saved_level_ = spdlog::level::info;
};

TEST_F(RouteTrace, OneInfoLineWithTheFlagsAndTheDerivedChoices) {
  trace_route_selected({.explicit_app_interaction = true, .browser_negated = true}, true);
  trace_route_selected({.artifact_authoring = true, .browser_provider = BrowserProvider::kEdge}, false);
  // With the level raised to warn the third call must leave no line, which is why two lines are
  // expected from three calls.
  log_->set_level(spdlog::level::warn);
  trace_route_selected({}, false);
  const std::vector<std::string> lines = sink_->last_formatted();
  // Has to be an ASSERT: the test must stop here if a line is missing, because the checks below
  // index into the vector.
  ASSERT_EQ(lines.size(), 2u);
  // Looks for a part of the line because the formatted text begins with changing details such as
  // the time. No browser_provider field appears between computer_use_available and
  // browser_selected, as this route has no provider.
  EXPECT_NE(lines[0].find("[info] chat capability route selected explicit_app_interaction=true private_app_state=false "
                          "local_artifact=false artifact_authoring=false external_sources_forbidden=false "
                          "public_web_research=false computer_use_available=true browser_selected=false "
                          "computer_use_selected=true web_search_eligible=false"),
            std::string::npos)
      << lines[0];
  // The first route was traced with browser_negated set, so its absence shows that the trace
  // leaves this flag out and not merely that it was false.
  EXPECT_EQ(lines[0].find("browser_negated"), std::string::npos);
  // Here the derived choices turn around: Edge makes browser_selected true, and authoring keeps
  // web search eligible beside it, in line with the "authoring in a browser" row of the web search
  // test.
  EXPECT_NE(lines[1].find("computer_use_available=false browser_provider=edge browser_selected=true "
                          "computer_use_selected=false web_search_eligible=true"),
            std::string::npos)
      << lines[1];
}

}  // namespace
}  // namespace tarvo::assistant
