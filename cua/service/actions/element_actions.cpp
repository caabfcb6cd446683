/*
 * Carries out clicks, scrolls, value changes and secondary actions on elements of the last
 * observed accessibility tree, and reads the keyboard focus. An element index is looked up in the
 * stored observation, then checked against the live AT-SPI object and the window geometry before
 * anything is delivered. A plain left click tries the element's own action first and falls back to
 * a pointer click at its centre on the screenshot. The helpers return plain string errors, which
 * the session-level steps turn into CuaError. A successful step invalidates the observation, so
 * the next one needs a new app state.
 */
#include "cua/service/actions/element_actions.hpp"

#include "common/text/ascii.hpp"
#include "cua/protocol/key_chord.hpp"
#include "cua/service/observation/element_text.hpp"
#include "cua/service/observation/tree_walk.hpp"
#include "cua/service/targeting/app_activation.hpp"
#include "cua/service/targeting/window_targeting.hpp"
#include "platform/desktop/accessible_actions.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tarvo::cua::service {
namespace {

// Shared by the check and the lookup of the focused element, so both searches run with the same
// limit.
constexpr std::size_t kFocusSearchLimit = 400;

// Turns the helpers' string errors into the error kind that callers of the steps receive.
CuaError semantic(std::string text) {
  return CuaError::with_text(CuaError::Kind::kSemanticUnavailable, std::move(text));
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. NaN and out-of-range values are
// handled before the cast, because casting them to an integer is undefined behaviour.
std::int32_t rounded_i32(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

// Index 0 never matches, even if a record carries it. The result points into native.elements, so
// it must not be kept across a refetch that replaces the observation.
const SemanticElement* element_with_index(const SemanticObservation& native, std::uint32_t index) {
  if (index == 0) return nullptr;
  for (const SemanticElement& element : native.elements) {
    if (element.index == index) return &element;
  }
  return nullptr;
}

// The cast yields null both for a missing root and for a root that is not an AT-SPI element, so
// one test covers the two cases.
std::optional<platform::Accessible> root_accessible(const SemanticObservation& native) {
  const auto* root = dynamic_cast<const AtspiElement*>(native.root.get());
  if (root == nullptr) return std::nullopt;
  return root->accessible;
}

// Which of the element's actions a semantic click delivers, and its name.
struct SemanticAction {
  // The string as the element offered it, which is what do_accessible_action is given.
  std::string name;
  // Views a string literal of the preference table, so it stays valid after that local table is
  // gone.
  std::string_view delivered;
};

// The order of the table decides, not the order in which the element lists its actions: {"toggle",
// "click"} yields "click". Names must match exactly, so "Click" is not found.
std::optional<SemanticAction> semantic_action_of(const std::vector<std::string>& names) {
  const std::array<std::pair<std::string_view, std::string_view>, 5> preference = {{
      {"click", "AT-SPI invoke delivered"},
      {"activate", "AT-SPI invoke delivered"},
      {"press", "AT-SPI invoke delivered"},
      {"toggle", "AT-SPI toggle delivered"},
      {"expand or contract", "AT-SPI expand delivered"},
  }};
  for (const auto& [name, text] : preference) {
    for (const std::string& offered : names) {
      if (offered == name) return SemanticAction{offered, text};
    }
  }
  return std::nullopt;
}

// An unbound click reports the base text alone. A bound click without an expected identifier
// passes verification only when the observed identifier is known to be empty, hence the
// "identifier absent" wording.
std::string format_delivery_text(std::string_view base, bool bound, bool verified) {
  if (!bound) return std::string(base);
  if (verified) return std::string(base) + "; expected native identifier verified (delivery only)";
  return std::string(base) + "; native identifier absent, not identifier-bound (delivery only)";
}

// The expected identifier, or the guard alone, binds the click to the
// identifier the model saw; the live element must still carry it.
tl::expected<void, std::string> verify_native_identity(const AppObservationState& state, std::uint32_t index,
                                                       const std::optional<std::string>& expected, bool guard) {
  auto element = check_element_actionable(state, index);
  if (!element) return tl::unexpected(element.error());
  // Without a binding request the general actionable check is enough, and the identifier is
  // neither needed nor read.
  if (!expected && !guard) return {};
  const SemanticElement& record = **element;
  // An identifier not recorded exactly can't prove a match or an absence, so both kinds of binding
  // stop here.
  if (!record.automation_id_exact) return tl::unexpected(std::string("Native identifier is unknown; re-observe"));
  // With the guard alone, an element that has an identifier is refused, which forces the caller to
  // name it. For example, an observed "save" with no expected value fails, while an observed empty
  // identifier goes on.
  if (!expected) {
    if (!record.automation_id.empty()) {
      return tl::unexpected(std::string("Observed native identifier requires an exact expected identifier"));
    }
  } else if (expected->empty() || expected->size() > kExactBytes || *expected != record.automation_id) {
    return tl::unexpected(std::string("Expected native identifier does not match the observed index"));
  }
  // From here on the live object is read, since the record only tells what was true at observation
  // time. The enabled state and the password role are tested again for the same reason.
  auto live = live_accessible(record);
  if (!live) return tl::unexpected(std::string("Native target is disabled or protected; re-observe"));
  auto states = platform::accessible_states(*live);
  auto role = platform::accessible_role(*live);
  auto id = platform::accessible_id(*live);
  if (!states) return tl::unexpected(states.error());
  if (!role) return tl::unexpected(role.error());
  if (!id) return tl::unexpected(id.error());
  if (!states->enabled || *role == platform::kPasswordRole) {
    return tl::unexpected(std::string("Native target is disabled or protected; re-observe"));
  }
  // The element may have changed while its properties were being read, so the window, process and
  // identity checks run once more before the live identifier is compared with the observed one.
  if (auto again = check_element_actionable(state, index); !again) return tl::unexpected(again.error());
  if (*id != record.automation_id) return tl::unexpected(std::string("Native identifier changed since observation; re-observe"));
  return {};
}

// The click's semantic delivery: the text, or nothing when the element
// has no semantic action.
tl::expected<std::optional<std::string>, std::string> perform_semantic_action(
    const AppObservationState& state, std::uint32_t index, const std::optional<std::string>& expected, bool guard) {
  // Besides the identifier check, this proves that the index exists in the observation, which the
  // dereference of the looked-up record below relies on.
  if (auto checked = verify_native_identity(state, index, expected, guard); !checked) {
    return tl::unexpected(checked.error());
  }
  const SemanticElement* record = element_with_index(*state.memory.native, index);
  auto live = live_accessible(*record);
  // A missing handle gives an empty list, and a failed query gives an error; both end up as "no
  // semantic action" rather than as a failure of the click.
  auto names = live ? platform::accessible_action_names(*live) : tl::expected<std::vector<std::string>, std::string>();
  const auto chosen = names ? semantic_action_of(*names) : std::nullopt;
  if (!chosen) {
    // A pointer click hits whatever lies at the point and can't be tied to an identifier, so an
    // expected identifier turns the lack of an action into an error. Otherwise the empty optional
    // tells click_step to go on with the pointer.
    if (expected) {
      return tl::unexpected(std::string("Expected native target has no semantic action; pointer fallback is not allowed"));
    }
    return std::optional<std::string>();
  }
  if (auto done = platform::do_accessible_action(*live, chosen->name); !done) return tl::unexpected(done.error());
  return std::optional<std::string>(format_delivery_text(chosen->delivered, expected || guard, expected.has_value()));
}

// Editable text takes precedence over a numeric range, so an element that has both receives the
// value as text, without number parsing.
tl::expected<void, std::string> set_element_value(const AppObservationState& state, std::uint32_t index,
                                                  const std::string& value) {
  auto element = check_element_actionable(state, index);
  if (!element) return tl::unexpected(element.error());
  auto live = live_accessible(**element);
  if (!live) return tl::unexpected(std::string("the element offers no value"));
  auto range = platform::accessible_range(*live);
  if (!range) return tl::unexpected(range.error());
  auto states = platform::accessible_states(*live);
  if (!states) return tl::unexpected(states.error());
  if (states->editable) return platform::set_accessible_text(*live, value);
  if (*range) {
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // The whole string has to be a finite number: "12.5" passes, "12px" stops at "p" and fails,
    // and "inf" or "1e999" fail the finite test. The empty string needs its own test, because
    // strtod then leaves end on the terminator.
    if (value.empty() || end == nullptr || *end != '\0' || !std::isfinite(number)) {
      return tl::unexpected(std::string("value must be a number for a range element"));
    }
    return platform::set_accessible_range_value(*live, number);
  }
  // The element is neither editable nor a range. Trying to read its text only selects the error:
  // readable text means read-only, anything else means there is no value to set.
  if (platform::accessible_text(*live, 1)) return tl::unexpected(std::string("Element is read-only"));
  return tl::unexpected(std::string("the element offers no value"));
}

// Window bounds in whole quarter units, so that tiny floating-point differences between two
// readings don't count as a move.
struct QuarterBounds {
  std::array<std::int64_t, 4> v;
  bool operator==(const QuarterBounds&) const = default;
};

QuarterBounds quarter_bounds(const platform::WindowBounds& bounds) {
  // For example, 100.1 becomes 400 and equals 100.0, while 100.2 becomes 401 and differs. NaN maps
  // to 0 because NaN never equals itself, and huge values are clamped because the cast would be
  // undefined.
  auto quarter = [](double value) -> std::int64_t {
    if (std::isnan(value)) return 0;
    const double r = std::round(4.0 * value);
    if (r >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
  };
  return {{quarter(bounds.x), quarter(bounds.y), quarter(bounds.width), quarter(bounds.height)}};
}

}  // namespace

// Empty when the record has no element or one of another type, so callers must test it unless
// check_element_actionable has already succeeded for that record.
std::optional<platform::Accessible> live_accessible(const SemanticElement& element) {
  const auto* live = dynamic_cast<const AtspiElement*>(element.element.get());
  if (live == nullptr) return std::nullopt;
  return live->accessible;
}

// The gate that every action on an element passes. It requires that state.memory.native is set, as
// it is in entries returned by current_app_state. The returned pointer lives inside that
// observation.
tl::expected<const SemanticElement*, std::string> check_element_actionable(const AppObservationState& state,
                                                                          std::uint32_t index) {
  const SemanticObservation& native = *state.memory.native;
  if (auto geometry = check_approved_window_geometry(native.identity, native.window_bounds); !geometry) {
    return tl::unexpected(geometry.error().message());
  }
  const SemanticElement* element = element_with_index(native, index);
  if (element == nullptr) return tl::unexpected(std::string("Unknown element index; obtain a fresh app state"));
  auto live = live_accessible(*element);
  // A missing handle is turned into an error here, so the single condition below also rejects
  // elements without a live object.
  auto pid = live ? platform::accessible_pid(*live) : tl::expected<std::int32_t, std::string>(tl::unexpect, "");
  auto identity = live ? platform::accessible_identity(*live) : tl::expected<std::string, std::string>(tl::unexpect, "");
  // Process and identity are read live and compared with the observation, so an index can't reach
  // an object that has since been replaced or that belongs to another process.
  if (!pid || !identity || *pid != native.pid || *identity != element->runtime_id) {
    return tl::unexpected(std::string("Stale or cross-process AT-SPI element"));
  }
  // These two flags come from the observation, not from the live object; verify_native_identity
  // reads the live state in addition when a click is bound.
  if (element->is_password) return tl::unexpected(std::string("Protected password fields require user input"));
  if (!element->enabled) return tl::unexpected(std::string("Element is disabled"));
  return element;
}

// Fails when no focused element is found under the observed root, or when the focused one is a
// password field, so that keys don't go to an unrelated or protected target.
tl::expected<void, std::string> keyboard_focus_check(const SemanticObservation& native) {
  constexpr std::string_view kPrefix = "semantic UI state is unavailable: ";
  const auto root = root_accessible(native);
  auto focused = root ? platform::focused_accessible(*root, kFocusSearchLimit)
                      : tl::expected<std::optional<platform::Accessible>, std::string>();
  if (!focused) return tl::unexpected(std::string(kPrefix) + focused.error());
  // A missing root also arrives here, because the default-constructed result above holds an empty
  // optional and not an error.
  if (!*focused) {
    return tl::unexpected(std::string(kPrefix) + "AT-SPI focus is not linked to the stable native target; re-observe before input");
  }
  auto role = platform::accessible_role(**focused);
  if (!role) return tl::unexpected(std::string(kPrefix) + role.error());
  if (*role == platform::kPasswordRole) {
    return tl::unexpected(std::string(kPrefix) + "Protected password fields require direct user input");
  }
  return {};
}

tl::expected<std::string, std::string> focused_element_identity(const SemanticObservation& native) {
  if (auto ready = keyboard_focus_check(native); !ready) return tl::unexpected(ready.error());
  // The check returns no element, so the focus is searched again. The root can be dereferenced
  // because the check fails without one, but focus may have moved in between, so the new result is
  // tested too.
  auto focused = platform::focused_accessible(*root_accessible(native), kFocusSearchLimit);
  if (!focused || !*focused) {
    return tl::unexpected(std::string("semantic UI state is unavailable: Missing AT-SPI identity data"));
  }
  auto identity = platform::accessible_identity(**focused);
  if (!identity) return tl::unexpected("semantic UI state is unavailable: " + identity.error());
  return identity;
}

CuaResult<ScreenPoint> element_screenshot_point(ServiceSession& session, const AppRecord& app, std::uint32_t index) {
  auto state = current_app_state(session, app);
  if (!state) return tl::unexpected(std::move(state).error());
  auto element = check_element_actionable(**state, index);
  if (!element) return tl::unexpected(semantic(std::move(element).error()));
  // The handle is known to exist, since check_element_actionable fails without one.
  auto extents = platform::accessible_extents(*live_accessible(**element), (*state)->memory.native->origin);
  if (!extents) return tl::unexpected(semantic(std::move(extents).error()));
  if (!*extents) return tl::unexpected(semantic("the element reports no extents"));
  const ObservationMemory& memory = (*state)->memory;
  const auto& e = **extents;
  // The centre is made relative to the window, then scaled from capture size to screenshot size.
  // With x 300, width 80, a window at x 100, a capture 1600 wide and a screenshot 800 wide: 340 -
  // 100 = 240, times 0.5 gives 120.
  const double centre_x = (static_cast<double>(e.x) + static_cast<double>(e.x + e.width)) * 0.5 - memory.native->window_bounds.x;
  const double centre_y = (static_cast<double>(e.y) + static_cast<double>(e.y + e.height)) * 0.5 - memory.native->window_bounds.y;
  // The lower bound of 1 avoids a division by zero when the capture size is 0.
  const double scale_x = static_cast<double>(memory.screenshot_width) / std::max(static_cast<double>(memory.capture_width), 1.0);
  const double scale_y = static_cast<double>(memory.screenshot_height) / std::max(static_cast<double>(memory.capture_height), 1.0);
  const ScreenPoint point{rounded_i32(centre_x * scale_x), rounded_i32(centre_y * scale_y)};
  // The centre of a partly hidden or scrolled-out element can fall outside the screenshot, and
  // such a point is refused rather than clamped.
  if (auto inside = check_screenshot_point(session, app, point.x, point.y); !inside) return tl::unexpected(inside.error());
  return point;
}

tl::expected<std::string, std::string> deliver_secondary_action(const AppObservationState& state, std::uint32_t index,
                                                                const std::string& action_name) {
  auto element = check_element_actionable(state, index);
  if (!element) return tl::unexpected(element.error());
  auto live = live_accessible(**element);
  if (!live) return tl::unexpected(std::string("the element offers no actions"));
  // Acceptable action names in order of preference. A "toggle" request on an element that offers
  // {"press", "click"} therefore runs "click". The focus request leaves the list empty, as it is
  // served by a focus grab and not by a named action.
  std::vector<std::string_view> wanted;
  if (action_name == "invoke") wanted = {"click", "activate", "press"};
  else if (action_name == "toggle") wanted = {"toggle", "click"};
  else if (action_name == "expand" || action_name == "collapse") wanted = {"expand or contract"};
  else if (action_name == "select") wanted = {"select", "activate"};
  else if (action_name != "focus") return tl::unexpected(std::string("Unsupported AT-SPI secondary action"));
  if (action_name == "focus") {
    if (auto focused = platform::grab_accessible_focus(*live); !focused) return tl::unexpected(focused.error());
    return "AT-SPI focus delivered";
  }
  auto names = platform::accessible_action_names(*live);
  if (!names) return tl::unexpected(names.error());
  for (std::string_view candidate : wanted) {
    for (const std::string& offered : *names) {
      if (offered != candidate) continue;
      // The first match settles the request: if it fails, the error is returned and no further
      // candidate is tried, so at most one action is attempted per call.
      if (auto done = platform::do_accessible_action(*live, offered); !done) return tl::unexpected(done.error());
      return fmt::format("AT-SPI {} delivered", action_name);
    }
  }
  return tl::unexpected("the element offers no " + action_name + " action");
}

CuaResult<std::string> click_step(ServiceSession& session, const AppRecord& app, const ClickRequest& click) {
  // The body runs in a lambda so that each early error return still passes through the reset of
  // the observation at the end.
  auto outcome = [&]() -> CuaResult<std::string> {
    if (session.desktop_locked()) return tl::unexpected(CuaError::paused());
    // A count of 0 means one click, which is why the plain test accepts both 0 and 1.
    const std::uint32_t count = click.click_count == 0 ? 1 : click.click_count;
    const std::vector<std::string> modifiers = click.modifier_key ? split_key_chord(*click.modifier_key)
                                                                  : std::vector<std::string>();
    // An element's own action can't express a button, a hold, modifiers or repeated clicks, so
    // only a plain click may use it.
    const bool plain = click.click_count <= 1 && !click.hold && click.button == MouseButton::kLeft && modifiers.empty();
    const bool bound = click.expected_automation_id.has_value() || click.require_expected_identifier;
    // Rejecting bound clicks without an index here is also what allows the index to be
    // dereferenced in the guard check below.
    if (bound && (!plain || !click.element_index)) {
      return tl::unexpected(invalid_action("expected native identifier requires a single unmodified indexed native click"));
    }
    // The guard is checked before any point is computed. An expected identifier given without the
    // guard is verified later, inside perform_semantic_action.
    if (click.require_expected_identifier) {
      auto state = current_app_state(session, app);
      if (!state) return tl::unexpected(std::move(state).error());
      if (auto checked = verify_native_identity(**state, *click.element_index, click.expected_automation_id, true);
          !checked) {
        return tl::unexpected(semantic(std::move(checked).error()));
      }
    }
    ScreenPoint point;
    if (click.element_index) {
      // This first point is not clicked. It only requires that the element has a centre on the
      // screenshot before its semantic action may run.
      auto at = element_screenshot_point(session, app, *click.element_index);
      if (!at) return tl::unexpected(std::move(at).error());
      if (plain) {
        auto state = current_app_state(session, app);
        if (!state) return tl::unexpected(std::move(state).error());
        auto delivered = perform_semantic_action(**state, *click.element_index, click.expected_automation_id,
                                                 click.require_expected_identifier);
        if (!delivered) return tl::unexpected(semantic(std::move(delivered).error()));
        // The element's own action was delivered, so returning here prevents a second,
        // pointer-made click.
        if (*delivered) {
          invalidate_app_observation(session, app);
          return **delivered;
        }
      }
      // Measured again because the element may have moved during the semantic attempt; the pointer
      // uses this later point.
      auto again = element_screenshot_point(session, app, *click.element_index);
      if (!again) return tl::unexpected(std::move(again).error());
      point = *again;
    } else if (click.x && click.y) {
      if (auto inside = check_screenshot_point(session, app, *click.x, *click.y); !inside) {
        return tl::unexpected(inside.error());
      }
      point = {*click.x, *click.y};
    } else {
      return tl::unexpected(invalid_action("click requires element_index or x and y"));
    }
    if (auto done = click_in_app(session, app, point.x, point.y, click.button, count, modifiers, click.hold); !done) {
      return tl::unexpected(done.error());
    }
    invalidate_app_observation(session, app);
    InputAction described;
    // Only the returned description depends on this. A left click with count 2 is described as a
    // double click, any other combination as a click, though the delivery above used the real
    // count.
    described.kind = click.button == MouseButton::kLeft && click.click_count == 2 ? InputAction::Kind::kDoubleClick
                                                                                  : InputAction::Kind::kClick;
    described.button = click.button;
    described.point = point;
    return describe_action(described);
  }();
  if (!outcome) reset_observation_of_app(session, app);
  return outcome;
}

// The wheel amounts are measured on the element's recorded size, while the pointer is placed at
// its live centre. Any failure resets the observation, as in click_step.
CuaResult<std::string> element_scroll_step(ServiceSession& session, const AppRecord& app, std::uint32_t index,
                                           const std::string& direction, double pages) {
  auto outcome = [&]() -> CuaResult<std::string> {
    if (session.desktop_locked()) return tl::unexpected(CuaError::paused());
    auto point = element_screenshot_point(session, app, index);
    if (!point) return tl::unexpected(std::move(point).error());
    auto state = current_app_state(session, app);
    if (!state) return tl::unexpected(std::move(state).error());
    // Looked up again after the point was computed, because the scroll amount needs the record's
    // bounds and the element must still be the observed one.
    auto element = check_element_actionable(**state, index);
    if (!element) return tl::unexpected(semantic(std::move(element).error()));
    const auto& window = (*state)->memory.native->window_bounds;
    auto action = scroll_amount(point->x, point->y, direction, pages,
                                std::make_pair((*element)->bounds.width, (*element)->bounds.height), window.width,
                                window.height);
    if (!action) return tl::unexpected(std::move(action).error());
    if (auto done = run_pointer_action(session, app, *action); !done) return tl::unexpected(done.error());
    invalidate_app_observation(session, app);
    return describe_action(*action);
  }();
  if (!outcome) reset_observation_of_app(session, app);
  return outcome;
}

CuaResult<std::string> set_value_step(ServiceSession& session, const AppRecord& app, std::uint32_t index,
                                      const std::string& value) {
  if (session.desktop_locked()) return tl::unexpected(CuaError::paused());
  // This check and the lock check stand outside the lambda, so their errors return without the
  // reset at the end of this function.
  if (auto point = element_screenshot_point(session, app, index); !point) return tl::unexpected(point.error());
  auto outcome = [&]() -> CuaResult<std::string> {
    auto state = current_app_state(session, app);
    if (!state) return tl::unexpected(std::move(state).error());
    // An element that went stale after the point check gets one retry: the tree is read again, and
    // the same index is then looked up in the new observation.
    if (!check_element_actionable(**state, index)) {
      if (auto refetched = refetch_element_windows(session, app); !refetched) return tl::unexpected(refetched.error());
    }
    // A refetch replaces the native observation, so the state is fetched anew, and
    // set_element_value repeats the actionable check on it.
    state = current_app_state(session, app);
    if (!state) return tl::unexpected(std::move(state).error());
    if (auto set = set_element_value(**state, index, value); !set) return tl::unexpected(semantic(std::move(set).error()));
    invalidate_app_observation(session, app);
    return fmt::format("set value of element #{}", index);
  }();
  if (!outcome) reset_observation_of_app(session, app);
  return outcome;
}

// Replaces the stored tree with a new one, but only if process, window and bounds are unchanged.
// The stored screenshot data is left alone, so a moved or resized window would no longer fit it.
CuaResult<void> refetch_element_windows(ServiceSession& session, const AppRecord& app) {
  auto outcome = [&]() -> CuaResult<void> {
    auto state = current_app_state(session, app);
    if (!state) return tl::unexpected(std::move(state).error());
    const SemanticObservation& old = *(*state)->memory.native;
    // Copied as values, so that the comparison doesn't depend on the old observation still being
    // there after the attach and the tree walk.
    const std::int32_t old_pid = old.pid;
    const std::int64_t old_window = old.window;
    const QuarterBounds old_bounds = quarter_bounds(old.window_bounds);
    auto instance = launch_or_attach_app(app);
    if (!instance) return tl::unexpected(CuaError::app(std::move(instance).error()));
    if (!instance->pid) return tl::unexpected(CuaError::with_text(CuaError::Kind::kNoAppState, app.display_name));
    auto fresh = walk_tree_until_window(static_cast<std::int32_t>(*instance->pid), app.display_name);
    if (!fresh) return tl::unexpected(std::move(fresh).error());
    if (fresh->pid != old_pid || fresh->window != old_window || !(quarter_bounds(fresh->window_bounds) == old_bounds)) {
      return tl::unexpected(CuaError::with_text(
          CuaError::Kind::kScreenCapture,
          app.display_name +
              " changed capture or interaction windows during element refetch; call get_app_state before acting again"));
    }
    // The entry is looked up again instead of reusing the earlier pointer, and it must still hold
    // an observation to replace.
    const auto found = session.app_states.find(app_identity_key(app));
    if (found == session.app_states.end() || !found->second.memory.native) {
      return tl::unexpected(CuaError::with_text(CuaError::Kind::kNoAppState, app.display_name));
    }
    // Numbering has to come before the move: it uses the entry's remembered ids, and
    // set_value_step goes on with the index it was given. If it fails, the new tree is not stored.
    if (auto numbered = assign_element_id(found->second.memory.element_ids, *fresh); !numbered) {
      return tl::unexpected(semantic(std::move(numbered).error()));
    }
    found->second.memory.native = std::move(*fresh);
    return {};
  }();
  if (!outcome) reset_observation_of_app(session, app);
  return outcome;
}

}  // namespace tarvo::cua::service
