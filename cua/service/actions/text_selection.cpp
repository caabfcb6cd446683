#include "cua/service/actions/text_selection.hpp"

#include "common/text/unicode.hpp"
#include "cua/service/actions/element_actions.hpp"
#include "cua/service/actions/input_lease.hpp"
#include "cua/service/targeting/window_targeting.hpp"
#include "platform/desktop/accessible_actions.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>

namespace tarvo::cua::service {
namespace {

using namespace std::chrono_literals;

constexpr std::int32_t kDocumentLimit = 1000000;
constexpr auto kFocusWait = 500ms;
constexpr auto kFocusPoll = 10ms;

using Step = tl::expected<void, std::string>;

Step check_selection_target(const AppObservationState& state, std::uint32_t index) {
  if (auto checked = check_input_interruption(); !checked) {
    return tl::unexpected(checked.error().message());
  }
  const SemanticObservation& native = *state.memory.native;
  if (auto geometry = check_approved_window_geometry(native.identity, native.window_bounds); !geometry) {
    return tl::unexpected(geometry.error().message());
  }
  auto element = check_element_actionable(state, index);
  if (!element) return tl::unexpected(element.error());
  auto live = live_accessible(**element);
  auto role = platform::accessible_role(*live);
  if (!role) return tl::unexpected(role.error());
  auto states = platform::accessible_states(*live);
  if (!states) return tl::unexpected(states.error());
  if (*role == platform::kPasswordRole || !states->enabled) {
    return tl::unexpected(std::string("Selection target is protected or disabled"));
  }
  return {};
}

Step wait_selection_focus(const AppObservationState& state, std::uint32_t index, const SemanticElement& element) {
  const auto deadline = std::chrono::steady_clock::now() + kFocusWait;
  while (true) {
    if (auto checked = check_selection_target(state, index); !checked) return checked;
    auto focused = focused_element_identity(*state.memory.native);
    if (!focused) return tl::unexpected("input failed: " + focused.error());
    if (*focused == element.runtime_id) return {};
    if (std::chrono::steady_clock::now() >= deadline) {
      return tl::unexpected(std::string("Selection target did not retain keyboard focus"));
    }
    std::this_thread::sleep_for(kFocusPoll);
  }
}

Step resolve_and_select_text(const AppObservationState& state, const SelectionRequest& request) {
  const std::uint32_t index = request.element_index;
  auto element = check_element_actionable(state, index);
  if (!element) return tl::unexpected(element.error());
  if (request.text.empty()) return tl::unexpected(std::string("Selection text must not be empty"));
  if (auto checked = check_selection_target(state, index); !checked) return checked;
  const platform::Accessible live = *live_accessible(**element);
  const std::string needle = request.prefix.value_or("") + request.text + request.suffix.value_or("");
  auto document = platform::accessible_text(live, kDocumentLimit);
  if (!document) return tl::unexpected(document.error());
  if (auto checked = check_selection_target(state, index); !checked) return checked;
  const Occurrences found = count_occurrences(*document, needle);
  if (found.count != 1) {
    return tl::unexpected(std::string("Selection is missing or ambiguous; provide unique prefix/suffix context"));
  }
  const auto start = static_cast<std::int32_t>(
      common::scalar_count(std::string_view(*document).substr(0, found.first)) +
      common::scalar_count(request.prefix.value_or("")));
  const auto end = start + static_cast<std::int32_t>(common::scalar_count(request.text));
  std::int32_t target_start = start;
  std::int32_t target_end = end;
  if (request.selection_type == "cursor_before") {
    target_end = start;
  } else if (request.selection_type == "cursor_after") {
    target_start = end;
  } else if (request.selection_type != "text") {
    return tl::unexpected(std::string("Unknown selection type"));
  }
  if (auto checked = check_selection_target(state, index); !checked) return checked;
  if (auto focused = platform::grab_accessible_focus(live); !focused) return tl::unexpected(focused.error());
  if (auto checked = check_selection_target(state, index); !checked) return checked;
  if (auto kept = wait_selection_focus(state, index, **element); !kept) return kept;
  auto again = platform::accessible_text(live, kDocumentLimit);
  if (!again) return tl::unexpected(again.error());
  if (auto checked = check_selection_target(state, index); !checked) return checked;
  const Occurrences now = count_occurrences(*again, needle);
  if (now.count != 1 || now.first != found.first || *again != *document) {
    return tl::unexpected(std::string("Selection context changed during focus preparation"));
  }
  if (auto selected = platform::select_accessible_text(live, target_start, target_end); !selected) return selected;
  if (auto checked = check_selection_target(state, index); !checked) return checked;
  auto ranges = platform::accessible_selections(live);
  if (!ranges) return tl::unexpected(ranges.error());
  if (ranges->size() != 1) return tl::unexpected(std::string("Text provider did not retain a single selected range"));
  if ((*ranges)[0] != std::make_pair(target_start, target_end)) {
    return tl::unexpected(std::string("Text provider did not retain the exact requested selection"));
  }
  if (auto checked = check_selection_target(state, index); !checked) return checked;
  return wait_selection_focus(state, index, **element);
}

}  // namespace

Occurrences count_occurrences(std::string_view text, std::string_view needle) {
  Occurrences found;
  if (needle.empty()) return found;
  std::size_t at = 0;
  while ((at = text.find(needle, at)) != std::string_view::npos) {
    if (found.count == 0) found.first = at;
    ++found.count;
    at += needle.size();
  }
  return found;
}

CuaResult<std::string> select_text_step(ServiceSession& session, const AppRecord& app, const SelectionRequest& request) {
  if (session.desktop_locked()) return tl::unexpected(CuaError::paused());
  if (auto point = element_screenshot_point(session, app, request.element_index); !point) {
    return tl::unexpected(point.error());
  }
  if (auto observed = require_observed_app_window(session, app); !observed) return tl::unexpected(observed.error());
  auto state = current_app_state(session, app);
  if (!state) return tl::unexpected(std::move(state).error());
  if (auto armed = arm_input_target(session, app.pid.value_or(0), (*state)->memory.native->identity.window); !armed) {
    return tl::unexpected(input_failed(std::move(armed).error()));
  }
  ArmedTargetScope armed_scope;
  auto outcome = [&]() -> CuaResult<void> {
    auto current = current_app_state(session, app);
    if (!current) return tl::unexpected(std::move(current).error());
    if (!check_element_actionable(**current, request.element_index)) {
      if (auto refetched = refetch_element_windows(session, app); !refetched) return refetched;
      current = current_app_state(session, app);
      if (!current) return tl::unexpected(std::move(current).error());
    }
    if (auto selected = resolve_and_select_text(**current, request); !selected) {
      return tl::unexpected(CuaError::with_text(CuaError::Kind::kSemanticUnavailable, std::move(selected).error()));
    }
    return {};
  }();
  if (!outcome) {
    reset_observation_of_app(session, app);
    return tl::unexpected(std::move(outcome).error());
  }
  invalidate_app_observation(session, app);
  return fmt::format("select {} in element #{}", request.selection_type, request.element_index);
}

}  // namespace tarvo::cua::service
