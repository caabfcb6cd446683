#include "assistant/chat/turn_tool_catalog.hpp"

#include <algorithm>
#include <utility>

#include "assistant/chat/render_ui_tool.hpp"
#include "assistant/chat/tool_catalog.hpp"
#include "common/ascii.hpp"
#include "common/config_env.hpp"
#include "memory/app_settings.hpp"

namespace tarvo::assistant {
namespace {

bool reads_on(std::string_view value) { return value == "1" || common::ascii_iequals(value, "true"); }

}  // namespace

bool computer_use_enabled(store::Connection& connection) {
  if (const auto variable = common::ConfigEnv::instance().get(kComputerUseVariable); variable && reads_on(*variable)) {
    return true;
  }
  const auto setting = memory::get_app_setting(connection, kComputerUseSetting);
  return setting && *setting && reads_on(**setting);
}

std::vector<ToolDefinition> turn_tool_catalog(store::Connection& connection, std::optional<std::string> owner_key) {
  std::vector<ToolDefinition> tools = tool_catalog_build(std::move(owner_key));
  if (!computer_use_enabled(connection)) {
    std::erase_if(tools, [](const ToolDefinition& tool) { return tool.name == "cua_repl"; });
  }
  const auto layout = memory::get_app_setting(connection, kChatLayoutSetting);
  if (!layout || *layout != "simple") return tools;
  const auto render_ui =
      std::find_if(tools.begin(), tools.end(), [](const ToolDefinition& tool) { return tool.name == "render_ui"; });
  if (render_ui != tools.end()) render_ui->description = render_ui_simple_layout_description(render_ui->description);
  return tools;
}

}  // namespace tarvo::assistant
