/*
 * Records the visual of a structured answer as a render_ui step of the turn. The steps taken so
 * far are searched first; only when none shows the same spec is the widget store called and a step
 * appended.
 */
#include "assistant/answer/ui_widgets.hpp"

#include "common/json/json_equal.hpp"
#include "common/json/json_member.hpp"

#include <algorithm>

namespace tarvo::assistant {
namespace {

bool shows_visual(const nlohmann::json& step, const nlohmann::json& visual) {
  // A step that lacks any link of this path counts as not showing the visual.
  const nlohmann::json* spec = common::json_member_path(step, {"result_summary", "ui", "spec"});
  return spec != nullptr && common::json_equal_strict(*spec, visual);
}

}  // namespace

tl::expected<std::optional<nlohmann::json>, ChatError> store_turn_ui_widgets(
    store::Connection& connection, std::int64_t conversation_id, const nlohmann::json& visual,
    std::vector<nlohmann::json>& tool_steps, const UiWidgetStore& widget_store) {
  if (std::any_of(tool_steps.begin(), tool_steps.end(),
                  [&](const nlohmann::json& step) { return shows_visual(step, visual); })) {
    return std::nullopt;
  }
  auto summary = widget_store(connection, conversation_id, visual);
  if (!summary) return tl::unexpected(ChatError(ChatError::BadJson{std::move(summary.error())}));
  nlohmann::json step = {{"name", "render_ui"},
                         {"arguments", visual},
                         {"result_summary", std::move(*summary)},
                         {"source", std::string(kStructuredAnswerSource)}};
  // Appended as a copy, because the caller gets the step too.
  tool_steps.push_back(step);
  return step;
}

}  // namespace tarvo::assistant
