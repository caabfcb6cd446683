#include "assistant/chat/catalogue/turn_tool_definitions.hpp"

#include <algorithm>
#include <utility>

#include "assistant/chat/catalogue/render_ui_tool.hpp"
#include "assistant/chat/catalogue/tool_catalog.hpp"
#include "cua/client/computer_use_switch.hpp"
#include "memory/app_settings.hpp"

namespace tarvo::assistant {

std::vector<ToolDefinition> turn_tool_definitions(store::Connection& connection, std::optional<std::string> owner_key) {
  std::vector<ToolDefinition> tools = tool_catalog_build(std::move(owner_key));
  if (!cua_client::computer_use_enabled(connection)) {
    std::erase_if(tools, [](const ToolDefinition& tool) { return tool.name == "cua_repl"; });
  }
  const auto layout = memory::get_app_setting(connection, kChatLayoutSetting);
  if (!layout || *layout != kSimpleLayoutValue) return tools;
  const auto render_ui =
      std::find_if(tools.begin(), tools.end(), [](const ToolDefinition& tool) { return tool.name == "render_ui"; });
  if (render_ui != tools.end()) render_ui->description = render_ui_simple_layout_description(render_ui->description);
  return tools;
}

}  // namespace tarvo::assistant
