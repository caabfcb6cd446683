#pragma once

// The visual of a structured answer, kept as a chat widget of its
// conversation like a render_ui result, unless the turn already rendered the
// same visual through render_ui. The widget store that compiles and saves a
// spec is a parameter so that tests can play it.

#include "assistant/answer/widget_store.hpp"
#include "assistant/turn/chat_error.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

inline constexpr std::string_view kStructuredAnswerSource = "structured_answer";

// Compiles and validates `spec` and saves it among the conversation's
// widgets; the widget result ({"summary", "ui"}, as store_ui_widget gives
// it), or the error text.
using UiWidgetStore = std::function<tl::expected<nlohmann::json, std::string>(
    store::Connection& connection, std::int64_t conversation_id, const nlohmann::json& spec)>;

// Nothing when a step of `tool_steps` already shows `visual` (its
// result_summary.ui.spec is the same JSON, 1 and 1.0 told apart). Otherwise
// stores the widget and appends, and returns, the step {"name": "render_ui",
// "arguments": visual, "result_summary": the widget's summary, "source":
// "structured_answer"}. A store failure is BadJson with its text and adds no
// step.
tl::expected<std::optional<nlohmann::json>, ChatError> store_turn_ui_widgets(
    store::Connection& connection, std::int64_t conversation_id, const nlohmann::json& visual,
    std::vector<nlohmann::json>& tool_steps, const UiWidgetStore& widget_store = store_ui_widget);

}  // namespace tarvo::assistant
