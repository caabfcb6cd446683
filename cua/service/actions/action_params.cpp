#include "cua/service/actions/action_params.hpp"

#include "common/text/unicode.hpp"
#include "cua/service/dispatch/params.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace tarvo::cua::service {
namespace {

using Kind = NativeAction::Kind;

constexpr std::string_view kExpectedOnly = "click expected must contain only automationId";
constexpr std::string_view kExpectedBounded = "click expected automationId must be a nonempty bounded native identifier";
constexpr std::string_view kExpectedPlain =
    "expected identifier supports only single left native-index click without modifiers or hold";
constexpr std::size_t kIdentifierLimit = 1024;

tl::unexpected<std::string> refuse(std::string_view text) { return tl::unexpected(std::string(text)); }

bool present(const nlohmann::json& params, std::string_view key) { return params.contains(key); }

bool absent_or_null(const nlohmann::json& params, std::string_view key) {
  return !present(params, key) || params.at(std::string(key)).is_null();
}

// Absent, or null: no value; otherwise read.
template <typename Read>
auto optional_param(const nlohmann::json& params, std::string_view key, Read read)
    -> tl::expected<std::optional<typename decltype(read(params, key))::value_type>, std::string> {
  using Value = typename decltype(read(params, key))::value_type;
  if (absent_or_null(params, key)) return std::optional<Value>();
  auto value = read(params, key);
  if (!value) return tl::unexpected(value.error());
  return std::optional<Value>(*value);
}

bool is_integer_one(const nlohmann::json& value) {
  return (value.is_number_unsigned() || value.is_number_integer()) && value.get<std::int64_t>() == 1;
}

tl::expected<std::optional<std::string>, std::string> read_expected(const nlohmann::json& params) {
  if (!present(params, "expected")) return std::optional<std::string>();
  const nlohmann::json& expected = params.at("expected");
  if (!expected.is_object() || expected.size() != 1) return refuse(kExpectedOnly);
  const auto id = expected.find("automationId");
  if (id == expected.end() || !id->is_string()) return refuse(kExpectedBounded);
  const std::string text = id->get<std::string>();
  if (text.size() > kIdentifierLimit || common::trim_white_space_view(text).empty()) return refuse(kExpectedBounded);
  const bool plain = read_u32_param(params, "elementIndex").has_value() &&
                     absent_or_null(params, "x") && absent_or_null(params, "y") &&
                     (!present(params, "mouseButton") ||
                      (params.at("mouseButton").is_string() && params.at("mouseButton") == "left")) &&
                     (!present(params, "clickCount") || is_integer_one(params.at("clickCount"))) &&
                     !present(params, "key") && !present(params, "duration") && !present(params, "durationMs");
  if (!plain) return refuse(kExpectedPlain);
  return std::optional<std::string>(text);
}

tl::expected<ParsedAction, std::string> read_click(const nlohmann::json& params) {
  ParsedAction parsed;
  parsed.action.kind = Kind::kClick;
  auto hold = read_hold_duration(params);
  if (!hold) return tl::unexpected(hold.error());
  parsed.options.hold = *hold;
  if (present(params, "key")) {
    const nlohmann::json& key = params.at("key");
    if (!key.is_string()) return refuse("click key must be a string");
    const std::string text = key.get<std::string>();
    if (!common::trim_white_space_view(text).empty()) parsed.options.modifier_key = text;
  }
  auto expected = read_expected(params);
  if (!expected) return tl::unexpected(expected.error());
  ClickRequest& click = parsed.action.click;
  click.expected_automation_id = *expected;
  if (present(params, "requireExpectedIdentifier")) {
    const nlohmann::json& flag = params.at("requireExpectedIdentifier");
    if (!flag.is_boolean()) return refuse("requireExpectedIdentifier must be boolean");
    click.require_expected_identifier = flag.get<bool>();
  }
  auto index = optional_param(params, "elementIndex", read_u32_param);
  if (!index) return tl::unexpected(index.error());
  auto x = optional_param(params, "x", read_coordinate_param);
  if (!x) return tl::unexpected(x.error());
  auto y = optional_param(params, "y", read_coordinate_param);
  if (!y) return tl::unexpected(y.error());
  click.element_index = *index;
  click.x = *x;
  click.y = *y;
  if (present(params, "mouseButton")) {
    auto button = read_mouse_button(params.at("mouseButton"));
    if (!button) return tl::unexpected(button.error());
    click.button = *button;
  }
  if (present(params, "clickCount")) {
    auto count = read_u32_param(params, "clickCount");
    if (!count) return tl::unexpected(count.error());
    if (*count < 1 || *count > kMostClicks) {
      return refuse(fmt::format("clickCount must be from 1 to {}: a single, double or triple click", kMostClicks));
    }
    click.click_count = *count;
  }
  return parsed;
}

tl::expected<ParsedAction, std::string> read_drag(const nlohmann::json& params) {
  ParsedAction parsed;
  parsed.action.kind = Kind::kDrag;
  std::int32_t* targets[] = {&parsed.action.from_x, &parsed.action.from_y, &parsed.action.to_x, &parsed.action.to_y};
  const std::array<std::string_view, 4> keys = {"fromX", "fromY", "toX", "toY"};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto value = read_coordinate_param(params, keys[i]);
    if (!value) return tl::unexpected(value.error());
    *targets[i] = *value;
  }
  return parsed;
}

tl::expected<ParsedAction, std::string> read_scroll(const nlohmann::json& params) {
  ParsedAction parsed;
  parsed.action.kind = Kind::kScroll;
  const bool at_point = present(params, "x") || present(params, "y");
  if (at_point) {
    if (!absent_or_null(params, "elementIndex")) return refuse("scroll accepts elementIndex or x/y, not both");
    auto x = read_coordinate_param(params, "x");
    if (!x) return tl::unexpected(x.error());
    auto y = read_coordinate_param(params, "y");
    if (!y) return tl::unexpected(y.error());
    parsed.options.scroll_at_point = true;
    parsed.options.point_x = *x;
    parsed.options.point_y = *y;
  }
  if (present(params, "pages")) {
    const nlohmann::json& pages = params.at("pages");
    if (!pages.is_number()) return refuse("pages must be numeric");
    const double value = pages.get<double>();
    if (!std::isfinite(value) || value <= 0) return refuse("pages must be positive and finite");
    parsed.action.pages = value;
  }
  if (!at_point) {
    auto index = read_u32_param(params, "elementIndex");
    if (!index) return tl::unexpected(index.error());
    parsed.action.element_index = *index;
  }
  auto direction = read_string_param(params, "direction");
  if (!direction) return tl::unexpected(direction.error());
  parsed.action.direction = *direction;
  return parsed;
}

// Reads the keys in order into the named fields.
tl::expected<ParsedAction, std::string> read_text_methods(std::string_view method, const nlohmann::json& params) {
  ParsedAction parsed;
  NativeAction& action = parsed.action;
  auto index = [&]() -> tl::expected<void, std::string> {
    auto value = read_u32_param(params, "elementIndex");
    if (!value) return tl::unexpected(value.error());
    action.element_index = *value;
    return {};
  };
  auto text = [&](std::string_view key, std::string& into) -> tl::expected<void, std::string> {
    auto value = read_string_param(params, key);
    if (!value) return tl::unexpected(value.error());
    into = *value;
    return {};
  };
  tl::expected<void, std::string> read;
  if (method == "pressKey") {
    action.kind = Kind::kPressKey;
    auto hold = read_hold_duration(params);
    if (!hold) return tl::unexpected(hold.error());
    parsed.options.hold = *hold;
    read = text("key", action.key);
  } else if (method == "typeText") {
    action.kind = Kind::kTypeText;
    read = text("text", action.text);
    if (read && common::scalar_count(action.text) > kMostTypedCharacters) {
      read = refuse(fmt::format("text must be at most {} characters to type; set a longer value with setValue",
                                kMostTypedCharacters));
    }
  } else if (method == "setValue") {
    action.kind = Kind::kSetValue;
    read = index();
    if (read) read = text("value", action.value);
    if (read && action.value.size() > kMostValueBytes) {
      read = refuse(fmt::format("value must be at most {} bytes ({} KiB)", kMostValueBytes, kMostValueBytes / 1024));
    }
  } else if (method == "selectText") {
    action.kind = Kind::kSelectText;
    read = index();
    if (read) read = text("text", action.text);
    if (read) {
      for (auto [key, into] : {std::pair{"prefix", &action.prefix}, std::pair{"suffix", &action.suffix}}) {
        const auto found = params.find(key);
        if (found != params.end() && found->is_string()) *into = found->get<std::string>();
      }
      read = text("selectionType", action.selection_type);
    }
  } else {
    action.kind = Kind::kPerformSecondaryAction;
    read = index();
    if (read) read = text("action", action.action_name);
  }
  if (!read) return tl::unexpected(read.error());
  return parsed;
}

}  // namespace

bool is_native_action_method(std::string_view method) {
  constexpr std::array<std::string_view, 8> kMethods = {"click",    "drag",     "scroll",     "pressKey",
                                                        "typeText", "setValue", "selectText", "performSecondaryAction"};
  for (std::string_view known : kMethods) {
    if (method == known) return true;
  }
  return false;
}

tl::expected<ParsedAction, std::string> read_native_action(std::string_view method, const nlohmann::json& params) {
  if (method == "click") return read_click(params);
  if (method == "drag") return read_drag(params);
  if (method == "scroll") return read_scroll(params);
  return read_text_methods(method, params);
}

tl::expected<MouseButton, std::string> read_mouse_button(const nlohmann::json& value) {
  auto by_name = [](const std::string& name) -> tl::expected<MouseButton, std::string> {
    constexpr std::array<std::pair<std::string_view, MouseButton>, 5> kButtons = {{
        {"left", MouseButton::kLeft},
        {"right", MouseButton::kRight},
        {"middle", MouseButton::kMiddle},
        {"back", MouseButton::kBack},
        {"forward", MouseButton::kForward},
    }};
    for (const auto& [known, button] : kButtons) {
      if (name == known) return button;
    }
    return tl::unexpected("unknown variant `" + name + "`, expected one of `left`, `right`, `middle`, `back`, `forward`");
  };
  if (value.is_string()) return by_name(value.get<std::string>());
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) return by_name(value.begin().key());
  if (value.is_object() && value.size() > 1) {
    return tl::unexpected("invalid length " + std::to_string(value.size()) + ", expected map with a single key");
  }
  const std::string kind = value.is_null() ? "null" : value.is_boolean() ? "boolean" : value.is_number() ? "number"
                           : value.is_array() ? "sequence" : "map";
  return tl::unexpected("invalid type: " + kind + ", expected string or map");
}

}  // namespace tarvo::cua::service
