#include "cua/service/actions/executor.hpp"

#include "cua/service/observation/app_observation.hpp"
#include "cua/service/targeting/app_activation.hpp"
#include "cua/service/targeting/instance_binding.hpp"

namespace tarvo::cua::service {
namespace {

template <typename T>
tl::expected<void, std::string> answer(CuaResult<T> outcome) {
  if (!outcome) return tl::unexpected(outcome.error().message());
  return {};
}

}  // namespace

tl::expected<void, std::string> execute_native_action(ServiceSession& session, const AppRecord& app,
                                                      const NativeAction& action, const ActionOptions& options) {
  if (auto bound = require_bound_app_instance(session, app); !bound) return bound;
  using Kind = NativeAction::Kind;
  switch (action.kind) {
    case Kind::kClick: {
      ClickRequest click = action.click;
      click.modifier_key = options.modifier_key;
      click.hold = options.hold;
      return answer(click_step(session, app, click));
    }
    case Kind::kDrag:
      return answer(drag_in_app(session, app, action.from_x, action.from_y, action.to_x, action.to_y));
    case Kind::kPerformSecondaryAction:
      return answer(perform_secondary_action_in_app(session, app, *action.element_index, action.action_name));
    case Kind::kPressKey: return answer(press_key_in_app(session, app, action.key, options.hold));
    case Kind::kScroll:
      if (options.scroll_at_point) {
        return answer(scroll_in_app_at_point(session, app, options.point_x, options.point_y, action.direction,
                                             action.pages));
      }
      return answer(element_scroll_step(session, app, *action.element_index, action.direction, action.pages));
    case Kind::kSelectText:
      return answer(select_text_step(
          session, app,
          SelectionRequest{*action.element_index, action.text, action.prefix, action.suffix, action.selection_type}));
    case Kind::kSetValue: return answer(set_value_step(session, app, *action.element_index, action.value));
    case Kind::kTypeText: return answer(type_text_in_app(session, app, action.text));
  }
  return {};
}

tl::expected<nlohmann::json, std::string> get_app_state_for_request(ServiceSession& session, const AppRecord& app,
                                                                    bool disable_diff) {
  auto state = get_app_state(session, app, disable_diff);
  if (!state) return tl::unexpected(state.error().message());
  return std::move(*state);
}

tl::expected<void, std::string> present_app_for_request(ServiceSession& session, const AppRecord& app) {
  auto focused = focus_bound_app_window(session, app);
  if (!focused) return tl::unexpected(focused.error().message());
  reset_observation_of_app(session, app);
  return {};
}

}  // namespace tarvo::cua::service
