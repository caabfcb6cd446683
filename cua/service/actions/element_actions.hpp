#pragma once

// Acting on one element of an observation, named by its index, through its
// accessibility interfaces rather than synthetic input wherever it can:
// the refusals of elements that must not be touched, its named actions, its
// value, its centre on the screenshot, and the click, element scroll, set
// value and secondary action of the session. Before it sets a value or
// selects text, an element that no longer passes its checks gets one fresh
// walk of its window.

#include "cua/service/actions/action_steps.hpp"
#include "cua/service/observation/semantic_element.hpp"
#include "platform/desktop/accessibility_atspi.hpp"

#include <optional>
#include <string>

namespace tarvo::cua::service {

// The element's live accessible; nothing for a record without one.
std::optional<platform::Accessible> live_accessible(const SemanticElement& element);

// The record still stands for the same live, enabled, non-password element
// of the approved window.
tl::expected<const SemanticElement*, std::string> check_element_actionable(const AppObservationState& state,
                                                                          std::uint32_t index);

// The keyboard focus is in the observed window and not in a password
// field; the refusal begins "semantic UI state is unavailable: ".
tl::expected<void, std::string> keyboard_focus_check(const SemanticObservation& native);
// The identity of the focused element of the observed window.
tl::expected<std::string, std::string> focused_element_identity(const SemanticObservation& native);

CuaResult<ScreenPoint> element_screenshot_point(ServiceSession& session, const AppRecord& app, std::uint32_t index);

tl::expected<std::string, std::string> deliver_secondary_action(const AppObservationState& state, std::uint32_t index,
                                                                const std::string& action_name);

struct ClickRequest {
  std::optional<std::uint32_t> element_index;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  MouseButton button = MouseButton::kLeft;
  std::uint32_t click_count = 1;
  std::optional<std::string> expected_automation_id;
  bool require_expected_identifier = false;
  std::optional<std::string> modifier_key;
  std::optional<HoldDuration> hold;
};
CuaResult<std::string> click_step(ServiceSession& session, const AppRecord& app, const ClickRequest& click);

CuaResult<std::string> element_scroll_step(ServiceSession& session, const AppRecord& app, std::uint32_t index,
                                           const std::string& direction, double pages);
CuaResult<std::string> set_value_step(ServiceSession& session, const AppRecord& app, std::uint32_t index,
                                      const std::string& value);

// One fresh walk of the application's window, taken in place of the
// current observation only when it is still the same window of the same
// process at the same bounds (to a quarter pixel).
CuaResult<void> refetch_element_windows(ServiceSession& session, const AppRecord& app);

}  // namespace tarvo::cua::service
