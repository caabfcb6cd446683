#include "cua/service/actions/action_steps.hpp"

#include "common/text/ascii.hpp"
#include "cua/protocol/key_chord.hpp"
#include "cua/service/actions/element_actions.hpp"
#include "cua/service/actions/input_delivery.hpp"
#include "cua/service/actions/input_lease.hpp"
#include "cua/service/observation/observation_budget.hpp"
#include "cua/service/targeting/app_activation.hpp"
#include "cua/service/targeting/instance_binding.hpp"
#include "cua/service/targeting/window_targeting.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace tarvo::cua::service {
namespace {

std::int32_t whole_size(float size) {
  if (std::isnan(size)) return 0;
  const double up = std::ceil(static_cast<double>(size));
  if (up > 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (up < 0) return 0;
  return static_cast<std::int32_t>(up);
}

CuaError paused() { return CuaError::paused(); }

AppError identity_changed() {
  return AppError{AppErrorKind::kLaunchFailed, "Observed window identity changed; re-observe before activation"};
}

float scale_of(float screenshot, float capture) { return capture > 0 ? screenshot / capture : 1.0f; }

// Invalidated after a success, reset after a failure.
template <typename T>
CuaResult<T> closing(ServiceSession& session, const AppRecord& app, CuaResult<T> outcome) {
  if (session.app_states.find(app_identity_key(app)) != session.app_states.end()) {
    if (outcome) {
      invalidate_app_observation(session, app);
    } else {
      reset_observation_of_app(session, app);
    }
  }
  return outcome;
}

}  // namespace

CuaError invalid_action(std::string text) { return CuaError::with_text(CuaError::Kind::kInvalidAction, std::move(text)); }

CuaResult<AppObservationState*> current_app_state(ServiceSession& session, const AppRecord& app) {
  const auto found = session.app_states.find(app_identity_key(app));
  if (found == session.app_states.end() || !found->second.memory.native) {
    return tl::unexpected(CuaError::with_text(CuaError::Kind::kNoAppState, app.display_name));
  }
  return &found->second;
}

void invalidate_app_observation(ServiceSession& session, const AppRecord& app) {
  AppObservationState& state = session.app_states[app_identity_key(app)];
  state.observation_token.reset();
  state.memory.invalidated = true;
  state.memory.invalidated_at = observation_clock().now();
}

void reset_observation_of_app(ServiceSession& session, const AppRecord& app) { reset_app_observation(session, app); }

CuaResult<void> require_observed_app_window(ServiceSession& session, const AppRecord& app) {
  if (auto bound = require_bound_app_instance(session, app); !bound) {
    return tl::unexpected(invalid_action(std::move(bound).error()));
  }
  auto state = current_app_state(session, app);
  if (!state) return tl::unexpected(std::move(state).error());
  const SemanticObservation& native = *(*state)->memory.native;
  if (auto geometry = check_approved_window_geometry(native.identity, native.window_bounds); !geometry) {
    return tl::unexpected(CuaError::app(std::move(geometry).error()));
  }
  const std::uint32_t pid = app.pid.value_or(0);
  if (native.identity.pid != pid) return tl::unexpected(CuaError::app(identity_changed()));
  auto now = window_info_for_process(native.identity.window, pid);
  if (!now || *now != native.identity) return tl::unexpected(CuaError::app(identity_changed()));
  if (auto resolved = resolve_app_window(app, native.identity, session.guardian); !resolved) {
    return tl::unexpected(CuaError::app(std::move(resolved).error()));
  }
  return {};
}

CuaResult<void> check_screenshot_point(ServiceSession& session, const AppRecord& app, std::int32_t x, std::int32_t y) {
  auto state = current_app_state(session, app);
  if (!state) return tl::unexpected(std::move(state).error());
  const std::int32_t w = whole_size((*state)->memory.screenshot_width);
  const std::int32_t h = whole_size((*state)->memory.screenshot_height);
  if (x >= 0 && y >= 0 && x < w && y < h) return {};
  return tl::unexpected(invalid_action(fmt::format(
      "target ({}, {}) is outside the captured {} window ({}x{}); observe the visible app window and choose an "
      "in-bounds target",
      x, y, app.display_name, w, h)));
}

CuaResult<InputAction> scroll_amount(std::int32_t x, std::int32_t y, const std::string& direction, double pages,
                                     std::optional<std::pair<double, double>> element_size, double window_width,
                                     double window_height) {
  const std::string lowered = common::ascii_lower(direction);
  const bool up = lowered == "up" || lowered == "u";
  const bool down = lowered == "down" || lowered == "d";
  const bool left = lowered == "left" || lowered == "l";
  const bool right = lowered == "right" || lowered == "r";
  if (!up && !down && !left && !right) return tl::unexpected(invalid_action("direction must be up, down, left, or right"));
  if (!std::isfinite(pages) || pages <= 0) return tl::unexpected(invalid_action("pages must be finite and greater than zero"));
  const double width = element_size ? element_size->first : window_width;
  const double height = element_size ? element_size->second : window_height;
  const double extent = (up || down) ? height : width;
  if (!std::isfinite(extent) || extent <= 0) {
    return tl::unexpected(invalid_action("scroll geometry must be finite and greater than zero"));
  }
  const double amount = std::round(pages * std::max(extent, 100.0));
  if (!std::isfinite(amount) || amount > 2147483647.0) {
    return tl::unexpected(invalid_action("pages exceeds the native scroll delta range"));
  }
  InputAction action;
  action.kind = InputAction::Kind::kScroll;
  action.point = {x, y};
  const auto delta = static_cast<std::int32_t>(amount);
  if (up) action.scroll_y = -delta;
  if (down) action.scroll_y = delta;
  if (left) action.scroll_x = -delta;
  if (right) action.scroll_x = delta;
  return action;
}

CuaResult<void> perform_app_action(ServiceSession& session, const AppRecord& app, const InputAction& action,
                                   const std::optional<HoldDuration>& hold) {
  if (auto bound = require_bound_app_instance(session, app); !bound) {
    return tl::unexpected(invalid_action(std::move(bound).error()));
  }
  auto found = current_app_state(session, app);
  if (!found) return tl::unexpected(std::move(found).error());
  AppObservationState& state = **found;
  const ObservationMemory& memory = state.memory;
  auto inside = [&](ScreenPoint p) {
    return p.x >= 0 && p.y >= 0 && static_cast<double>(p.x) < memory.screenshot_width &&
           static_cast<double>(p.y) < memory.screenshot_height;
  };
  bool in_bounds = true;
  if (action.kind == InputAction::Kind::kDrag) {
    for (const ScreenPoint& p : action.path) in_bounds = in_bounds && inside(p);
  } else if (action.is_pointer()) {
    in_bounds = inside(action.point);
  }
  if (!in_bounds) return tl::unexpected(invalid_action("Coordinates must remain inside the approved app screenshot"));
  const float scale_x = scale_of(memory.screenshot_width, memory.capture_width);
  const float scale_y = scale_of(memory.screenshot_height, memory.capture_height);
  if (!state.input_context) {
    if (auto devices = input_devices(); !devices) return tl::unexpected(std::move(devices).error());
    state.input_context = InputContext{scale_x > 0 ? scale_x : 1.0f, scale_y > 0 ? scale_y : 1.0f, 0, 0};
  }
  if (session.desktop_locked()) return tl::unexpected(invalid_action(std::string(kLostForeground)));
  platform::XConnection* connection = checks_connection();
  if (!app.pid || connection == nullptr) return tl::unexpected(invalid_action(std::string(kLostForeground)));
  const unsigned long foreground = platform::active_window(*connection);
  if (!window_info_for_process(*connection, foreground, *app.pid)) {
    return tl::unexpected(invalid_action(std::string(kLostForeground)));
  }
  const SemanticObservation& native = *memory.native;
  if (auto geometry = check_approved_window_geometry(*connection, native.identity, native.window_bounds); !geometry) {
    return tl::unexpected(invalid_action(geometry.error().message()));
  }
  if (foreground != native.identity.window) {
    return tl::unexpected(invalid_action("Observed X11 window lost foreground; re-observe before input"));
  }
  if (action.kind == InputAction::Kind::kType || action.kind == InputAction::Kind::kKeypress) {
    if (auto focus = keyboard_focus_check(native); !focus) return tl::unexpected(input_failed(std::move(focus).error()));
  }
  if (auto armed = arm_input_target(session, *app.pid, native.identity.window); !armed) {
    return tl::unexpected(input_failed(std::move(armed).error()));
  }
  ArmedTargetScope armed_scope;
  state.input_context->scale_x = scale_x > 0 ? scale_x : 1.0f;
  state.input_context->scale_y = scale_y > 0 ? scale_y : 1.0f;
  state.input_context->origin_x = memory.origin_x;
  state.input_context->origin_y = memory.origin_y;
  const InputContext context = *state.input_context;
  if (hold) return dispatch_input_action(context, action, *hold, [] { return false; });
  return run_input_action(context, action);
}

CuaResult<void> run_pointer_action(ServiceSession& session, const AppRecord& app, const InputAction& action) {
  if (auto observed = require_observed_app_window(session, app); !observed) return observed;
  return perform_app_action(session, app, action, std::nullopt);
}

CuaResult<std::string> drag_in_app(ServiceSession& session, const AppRecord& app, std::int32_t from_x,
                                   std::int32_t from_y, std::int32_t to_x, std::int32_t to_y) {
  auto outcome = [&]() -> CuaResult<std::string> {
    if (session.desktop_locked()) return tl::unexpected(paused());
    if (auto from = check_screenshot_point(session, app, from_x, from_y); !from) return tl::unexpected(from.error());
    if (auto to = check_screenshot_point(session, app, to_x, to_y); !to) return tl::unexpected(to.error());
    InputAction action;
    action.kind = InputAction::Kind::kDrag;
    action.path = {{from_x, from_y}, {to_x, to_y}};
    if (auto observed = require_observed_app_window(session, app); !observed) return tl::unexpected(observed.error());
    if (auto done = perform_app_action(session, app, action, std::nullopt); !done) return tl::unexpected(done.error());
    return describe_action(action);
  }();
  return closing(session, app, std::move(outcome));
}

CuaResult<void> click_in_app(ServiceSession& session, const AppRecord& app, std::int32_t x, std::int32_t y,
                             MouseButton button, std::uint32_t count, const std::vector<std::string>& modifiers,
                             const std::optional<HoldDuration>& hold) {
  InputAction action;
  action.point = {x, y};
  action.modifiers = modifiers;
  action.button = button;
  if (hold) {
    action.kind = InputAction::Kind::kClick;
    if (auto observed = require_observed_app_window(session, app); !observed) return observed;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (auto done = perform_app_action(session, app, action, hold); !done) return done;
    }
    return {};
  }
  const bool double_click = button == MouseButton::kLeft && count == 2;
  action.kind = double_click ? InputAction::Kind::kDoubleClick : InputAction::Kind::kClick;
  const std::uint32_t times = double_click ? 1 : count;
  for (std::uint32_t i = 0; i < times; ++i) {
    if (auto observed = require_observed_app_window(session, app); !observed) return observed;
    if (auto done = perform_app_action(session, app, action, std::nullopt); !done) return done;
  }
  return {};
}

CuaResult<std::string> scroll_in_app_at_point(ServiceSession& session, const AppRecord& app, std::int32_t x,
                                              std::int32_t y, const std::string& direction, double pages) {
  auto outcome = [&]() -> CuaResult<std::string> {
    if (session.desktop_locked()) return tl::unexpected(paused());
    if (auto point = check_screenshot_point(session, app, x, y); !point) return tl::unexpected(point.error());
    auto state = current_app_state(session, app);
    if (!state) return tl::unexpected(std::move(state).error());
    const auto& bounds = (*state)->memory.native->window_bounds;
    auto action = scroll_amount(x, y, direction, pages, std::nullopt, bounds.width, bounds.height);
    if (!action) return tl::unexpected(std::move(action).error());
    if (auto done = run_pointer_action(session, app, *action); !done) return tl::unexpected(done.error());
    return describe_action(*action);
  }();
  return closing(session, app, std::move(outcome));
}

CuaResult<std::string> type_text_in_app(ServiceSession& session, const AppRecord& app, const std::string& text) {
  if (session.desktop_locked()) return tl::unexpected(paused());
  InputAction action;
  action.kind = InputAction::Kind::kType;
  action.text = text;
  if (auto observed = require_observed_app_window(session, app); !observed) return tl::unexpected(observed.error());
  if (auto done = perform_app_action(session, app, action, std::nullopt); !done) return tl::unexpected(done.error());
  invalidate_app_observation(session, app);
  return describe_action(action);
}

CuaResult<std::string> press_key_in_app(ServiceSession& session, const AppRecord& app, const std::string& chord,
                                        const std::optional<HoldDuration>& hold) {
  auto outcome = [&]() -> CuaResult<std::string> {
    if (session.desktop_locked()) return tl::unexpected(paused());
    InputAction action;
    action.kind = InputAction::Kind::kKeypress;
    action.keys = split_key_chord(chord);
    if (action.keys.empty()) return tl::unexpected(invalid_action("key is required"));
    if (key_chord_has_empty_key(chord)) {
      return tl::unexpected(invalid_action("a plus of the key chord has no key beside it; name each key, as in ctrl+a or ctrl+plus"));
    }
    if (auto observed = require_observed_app_window(session, app); !observed) return tl::unexpected(observed.error());
    if (auto done = perform_app_action(session, app, action, hold); !done) return tl::unexpected(done.error());
    return describe_action(action);
  }();
  return closing(session, app, std::move(outcome));
}

CuaResult<std::string> perform_secondary_action_in_app(ServiceSession& session, const AppRecord& app,
                                                       std::uint32_t element_index, const std::string& action_name) {
  if (session.desktop_locked()) return tl::unexpected(paused());
  if (auto point = element_screenshot_point(session, app, element_index); !point) return tl::unexpected(point.error());
  auto state = current_app_state(session, app);
  if (!state) return tl::unexpected(std::move(state).error());
  auto delivered = deliver_secondary_action(**state, element_index, action_name);
  if (!delivered) {
    reset_observation_of_app(session, app);
    return tl::unexpected(CuaError::with_text(CuaError::Kind::kSemanticUnavailable, std::move(delivered).error()));
  }
  invalidate_app_observation(session, app);
  return std::move(*delivered);
}

}  // namespace tarvo::cua::service
