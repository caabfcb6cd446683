// The route's tools as the backend receives them: the first model request of
// a turn, built from the message's route and sent through the model client
// to the stand-in backend.

#include "assistant/routing/capability_route.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/chat/catalogue/tool_catalog.hpp"
#include "assistant/model/responses_call.hpp"
#include "assistant/model/responses_request.hpp"
#include "assistant/tests/model_stand_in.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;
using Names = std::vector<std::string>;

class RoutedRequestTest : public testing::ModelStandInTest {
 protected:
  // The body the backend received for the first request of a turn on
  // `text`, with the web-search switch on.
  json first_request(const std::string& text) {
    std::vector<ToolDefinition> tools = tool_catalog_build(std::nullopt);
    const ChatCapabilityRoute route = route_chat_capability(text, {});
    const auto allowed = route_tool_selection(tools, route, true);
    std::vector<json> offered = load_tools_definition(tools, allowed);
    add_web_search_tool(offered, true, route);
    const json body = build_responses_request("tarvo-response", {{{"role", "user"}, {"content", text}}}, offered,
                                              allowed, std::nullopt, RequestPreamble{.instructions = "help"}, true);
    backend().clear_requests();
    auto response = call_model_responses(client_, responses_url_, token_, body, [](json) {});
    EXPECT_TRUE(response) << response.error().detail();
    const auto requests = backend().requests("POST", "/responses");
    if (requests.size() != 1) {
      ADD_FAILURE() << requests.size() << " requests";
      return json();
    }
    return json::parse(requests[0].body);
  }

  // The "name" of each element, else its "type".
  static Names names(const json& tools) {
    Names out;
    for (const json& tool : tools) out.push_back(tool.value("name", tool.value("type", "")));
    return out;
  }
};

TEST_F(RoutedRequestTest, ABrowserRouteAllowsOnlyItsToolsAndNoWebSearch) {
  const json sent = first_request("用Chrome搜索天气");
  const Names browser_tools = {"update_plan", "render_ui", "browser"};
  EXPECT_EQ(sent["tool_choice"]["type"], "allowed_tools");
  EXPECT_EQ(names(sent["tool_choice"]["tools"]), browser_tools);
  EXPECT_EQ(names(sent["tools"]), browser_tools);
  EXPECT_FALSE(sent.contains("include"));
}

TEST_F(RoutedRequestTest, PublicResearchHasNoAllowListAndCarriesTheHostedWebSearch) {
  const json sent = first_request("latest news about X");
  EXPECT_EQ(sent["tool_choice"], "auto");
  ASSERT_FALSE(sent["tools"].empty());
  EXPECT_EQ(sent["tools"].back(), (json{{"type", "web_search"}}));
  EXPECT_EQ(sent["include"], json::array({"web_search_call.action.sources"}));
}

}  // namespace
}  // namespace tarvo::assistant
