#include "assistant/answer/ui_widgets.hpp"

#include "common/json_equal.hpp"

#include <algorithm>

namespace tarvo::assistant {
namespace {

const nlohmann::json* member(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

bool shows_visual(const nlohmann::json& step, const nlohmann::json& visual) {
  const nlohmann::json* summary = member(step, "result_summary");
  const nlohmann::json* ui = summary ? member(*summary, "ui") : nullptr;
  const nlohmann::json* spec = ui ? member(*ui, "spec") : nullptr;
  return spec && common::json_equal_strict(*spec, visual);
}

}  // namespace

tl::expected<nlohmann::json, std::string> store_ui_widget(store::Store&, std::int64_t, const nlohmann::json&) {
  return tl::unexpected(std::string(kUiWidgetsNotAvailable));
}

tl::expected<std::optional<nlohmann::json>, ChatError> store_turn_ui_widgets(
    store::Store& store, std::int64_t conversation_id, const nlohmann::json& visual,
    std::vector<nlohmann::json>& tool_steps, const UiWidgetStore& widget_store) {
  if (std::any_of(tool_steps.begin(), tool_steps.end(),
                  [&](const nlohmann::json& step) { return shows_visual(step, visual); })) {
    return std::nullopt;
  }
  auto summary = widget_store(store, conversation_id, visual);
  if (!summary) return tl::unexpected(ChatError(ChatError::BadJson{std::move(summary.error())}));
  nlohmann::json step = {{"name", "render_ui"},
                         {"arguments", visual},
                         {"result_summary", std::move(*summary)},
                         {"source", std::string(kStructuredAnswerSource)}};
  tool_steps.push_back(step);
  return step;
}

}  // namespace tarvo::assistant
