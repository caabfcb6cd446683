#pragma once

// The session's input steps: every pointer or keyboard action runs against
// the application's last observation and only while it can still be
// trusted (the bound instance, no input of the user since, the observed
// window in front and in place, the point on the screenshot the model saw).
// A success invalidates the observation (the token goes, the native
// observation stays); most failures reset it.

#include "cua/protocol/app_record.hpp"
#include "cua/protocol/errors.hpp"
#include "cua/service/actions/input_action.hpp"
#include "cua/service/dispatch/params.hpp"
#include "cua/service/server/service_session.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::cua::service {

template <typename T>
using CuaResult = tl::expected<T, CuaError>;

// The entry with a native observation, else "{name} has no current app
// state; call get_app_state first".
CuaResult<AppObservationState*> current_app_state(ServiceSession& session, const AppRecord& app);
// The token goes, the native observation stays.
void invalidate_app_observation(ServiceSession& session, const AppRecord& app);
// reset_app_observation() of the application's entry, when there is one.
void reset_observation_of_app(ServiceSession& session, const AppRecord& app);

// The bound instance, its observation and the observed window: still that
// window of that process, shown and in place.
CuaResult<void> require_observed_app_window(ServiceSession& session, const AppRecord& app);

CuaError invalid_action(std::string text);

// The point lies on the last screenshot, else the out-of-bounds text that
// names the window and the screenshot's size.
CuaResult<void> check_screenshot_point(ServiceSession& session, const AppRecord& app, std::int32_t x, std::int32_t y);

// The wheel amounts for `pages` pages in `direction` ("up", "down", "left",
// "right" or their first letters, any case), measured on the element when
// given, else on the window.
CuaResult<InputAction> scroll_amount(std::int32_t x, std::int32_t y, const std::string& direction, double pages,
                                     std::optional<std::pair<double, double>> element_size, double window_width,
                                     double window_height);

CuaResult<void> perform_app_action(ServiceSession& session, const AppRecord& app, const InputAction& action,
                                   const std::optional<HoldDuration>& hold);
CuaResult<void> run_pointer_action(ServiceSession& session, const AppRecord& app, const InputAction& action);

CuaResult<std::string> drag_in_app(ServiceSession& session, const AppRecord& app, std::int32_t from_x,
                                   std::int32_t from_y, std::int32_t to_x, std::int32_t to_y);
CuaResult<void> click_in_app(ServiceSession& session, const AppRecord& app, std::int32_t x, std::int32_t y,
                             MouseButton button, std::uint32_t count, const std::vector<std::string>& modifiers,
                             const std::optional<HoldDuration>& hold);
CuaResult<std::string> scroll_in_app_at_point(ServiceSession& session, const AppRecord& app, std::int32_t x,
                                              std::int32_t y, const std::string& direction, double pages);
CuaResult<std::string> type_text_in_app(ServiceSession& session, const AppRecord& app, const std::string& text);
CuaResult<std::string> press_key_in_app(ServiceSession& session, const AppRecord& app, const std::string& chord,
                                        const std::optional<HoldDuration>& hold);
CuaResult<std::string> perform_secondary_action_in_app(ServiceSession& session, const AppRecord& app,
                                                       std::uint32_t element_index, const std::string& action_name);

inline constexpr std::string_view kLostForeground = "X11 target lost foreground; obtain fresh app state before input";

}  // namespace tarvo::cua::service
