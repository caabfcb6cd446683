/*
 * Fits the catalogue to the settings of one turn. The list is copied from the catalogue first,
 * then entries are removed or reworded in that copy, so the settings read from the connection
 * affect this turn's list and not the shared one. The strict form of the reworded render_ui schema
 * is kept in a static that later turns share.
 */
#include "assistant/chat/catalogue/turn_tool_definitions.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "assistant/chat/catalogue/render_ui_tool.hpp"
#include "assistant/chat/catalogue/tool_catalog.hpp"
#include "assistant/offer/tool_offer.hpp"
#include "cua/client/approvals/computer_use_switch.hpp"
#include "memory/app_settings.hpp"

namespace tarvo::assistant {
namespace {

// The Simple-layout wording of the catalogue's render_ui entry and its
// request form: the same for every turn, so made on first use instead of
// making the large UI schema strict again for each turn.
struct SimpleLayoutRenderUi {
  std::string description;
  std::shared_ptr<const nlohmann::json> request_form;
};

// The argument of the first call fixes the result for the life of the process; later arguments are
// ignored. That holds as long as render_ui has the same text and schema in every turn.
const SimpleLayoutRenderUi& simple_layout_render_ui(const ToolDefinition& render_ui) {
  static const SimpleLayoutRenderUi simple = [&] {
    ToolDefinition entry{.name = render_ui.name,
                         .description = render_ui_simple_layout_description(render_ui.description),
                         .parameters = render_ui.parameters};
    // Must precede the next line, which moves the description out of entry.
    auto form = std::make_shared<const nlohmann::json>(tool_definitions_json(entry));
    return SimpleLayoutRenderUi{std::move(entry.description), std::move(form)};
  }();
  return simple;
}

}  // namespace

std::vector<ToolDefinition> turn_tool_definitions(store::Connection& connection, std::optional<std::string> owner_key) {
  std::vector<ToolDefinition> tools = tool_catalog_build(std::move(owner_key));
  if (!cua_client::computer_use_enabled(connection)) {
    std::erase_if(tools, [](const ToolDefinition& tool) { return tool.name == "cua_repl"; });
  }
  const auto layout = memory::get_app_setting(connection, kChatLayoutSetting);
  if (!layout || *layout != kSimpleLayoutValue) return tools;
  const auto render_ui =
      std::find_if(tools.begin(), tools.end(), [](const ToolDefinition& tool) { return tool.name == "render_ui"; });
  if (render_ui == tools.end()) return tools;
  const SimpleLayoutRenderUi& simple = simple_layout_render_ui(*render_ui);
  render_ui->description = simple.description;
  // Replaced together with the description, because the form copied from the catalogue still
  // carries the old wording.
  render_ui->request_form = simple.request_form;
  return tools;
}

}  // namespace tarvo::assistant
