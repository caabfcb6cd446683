#pragma once

// Between the method handler and the work on the application: one native
// action carried out once an instance is bound, the observation of
// "getAppState" and the presentation of "presentApp", each answered with
// the text the client receives.

#include "cua/service/actions/element_actions.hpp"
#include "cua/service/actions/text_selection.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tarvo::cua::service {

struct NativeAction {
  enum class Kind { kClick, kDrag, kScroll, kPressKey, kTypeText, kSetValue, kSelectText, kPerformSecondaryAction };
  Kind kind = Kind::kClick;
  ClickRequest click;  // without modifier and hold, which the options carry
  std::int32_t from_x = 0, from_y = 0, to_x = 0, to_y = 0;
  std::optional<std::uint32_t> element_index;  // Scroll, SetValue, SelectText, PerformSecondaryAction
  double pages = 1.0;
  std::string direction;
  std::string key;    // PressKey
  std::string text;   // TypeText, SelectText
  std::string value;  // SetValue
  std::optional<std::string> prefix, suffix;
  std::string selection_type;
  std::string action_name;  // PerformSecondaryAction
};

struct ActionOptions {
  std::optional<std::string> modifier_key;
  std::optional<HoldDuration> hold;
  bool scroll_at_point = false;
  std::int32_t point_x = 0;
  std::int32_t point_y = 0;
};

tl::expected<void, std::string> execute_native_action(ServiceSession& session, const AppRecord& app,
                                                      const NativeAction& action, const ActionOptions& options);
tl::expected<nlohmann::json, std::string> get_app_state_for_request(ServiceSession& session, const AppRecord& app,
                                                                    bool disable_diff);
tl::expected<void, std::string> present_app_for_request(ServiceSession& session, const AppRecord& app);

}  // namespace tarvo::cua::service
