/*
 * Builds the render_ui definition and rewords its description for the Simple layout.
 */
#include "assistant/chat/catalogue/render_ui_tool.hpp"

#include "assistant/chat/catalogue/catalogue_entry.hpp"

namespace tarvo::assistant {

ToolDefinition render_ui_tool_definition() {
  return catalogue_entry("render_ui", kRenderUiDescription, ui_spec_schema());
}

std::string render_ui_simple_layout_description(std::string_view description) {
  std::string text(description);
  // The match is exact, so kRenderUiAutomaticLayoutPassage must stay identical to the
  // description's opening; otherwise the text returns unchanged.
  if (const auto at = text.find(kRenderUiAutomaticLayoutPassage); at != std::string::npos) {
    text.replace(at, kRenderUiAutomaticLayoutPassage.size(), kRenderUiSimpleLayoutPassage);
  }
  return text;
}

}  // namespace tarvo::assistant
