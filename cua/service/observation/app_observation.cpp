#include "cua/service/observation/app_observation.hpp"

#include "common/crypto/siphash.hpp"
#include "common/logging/logging.hpp"
#include "common/text/base64.hpp"
#include "cua/service/guardian/guardian_child.hpp"
#include "cua/service/observation/tree_walk.hpp"
#include "cua/service/observation/window_capture.hpp"
#include "cua/service/targeting/app_activation.hpp"
#include "platform/desktop/windows_x11.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tarvo::cua::service {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSessionTarget = "tarvo_cua::session";

std::uint64_t activity_count(const ServiceSession& session) {
  return session.guardian != nullptr ? session.guardian->activity_count() : 0;
}

std::int64_t rounded_i64(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::uint64_t whole_ms(ObservationInstant from, ObservationInstant to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

void bind_state_to_process(AppObservationState& state, std::uint32_t pid) {
  ObservationMemory& memory = state.memory;
  if (memory.observed_pid == pid) return;
  memory.observed_pid = pid;
  memory.element_ids = ElementIdRegistry{};
  memory.native.reset();
  memory.verification_targets.clear();
  state.observed = false;
  memory.invalidated = false;
  state.observation_token.reset();
  memory.invalidated_at.reset();
  memory.geometry.reset();
}

// The timing line goes out only for exactly "1".
bool diagnostics_wanted() {
  const char* value = std::getenv("TARVO_CUA_DIAGNOSTICS");
  return value != nullptr && std::string_view(value) == "1";
}

struct Timing {
  ObservationInstant start, running, semantic, capture, model_view, render;
};

void report_timing(const AppRecord& app, const Timing& t) {
  ObservationClock& clock = observation_clock();
  const ObservationInstant now = clock.now();
  if (now - t.start >= 2s) {
    common::logger(kSessionTarget)
        ->warn("Slow Computer Use observation app={} running_ms={} semantic_ms={} capture_ms={} model_view_ms={} "
               "total_ms={}",
               app.id, whole_ms(t.start, t.running), whole_ms(t.running, t.semantic), whole_ms(t.semantic, t.capture),
               whole_ms(t.capture, t.model_view), whole_ms(t.start, now));
  }
  if (diagnostics_wanted()) {
    const std::string line = fmt::format(
        "tarvo-cua timing app={} running={}ms semantic={}ms capture={}ms model_view={}ms render={}ms total={}ms\n",
        app.id, whole_ms(t.start, t.running), whole_ms(t.running, t.semantic), whole_ms(t.semantic, t.capture),
        whole_ms(t.capture, t.model_view), whole_ms(t.model_view, t.render), whole_ms(t.start, clock.now()));
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
}

bool frontmost(const SemanticObservation& observation) {
  return platform::active_window() == static_cast<unsigned long>(observation.window);
}

tl::expected<nlohmann::json, CuaError> observe_app(ServiceSession& session, const AppRecord& app, bool disable_diff,
                                                   bool allow_retry) {
  ObservationClock& clock = observation_clock();
  Timing timing{};
  timing.start = clock.now();
  const std::uint64_t activity_before = activity_count(session);
  auto focused = focus_bound_app_window(session, app);
  if (!focused) return tl::unexpected(std::move(focused).error());
  AppRecord bound = std::move(*focused);
  timing.running = clock.now();
  BudgetScope budget;
  if (!bound.pid) return tl::unexpected(CuaError::with_text(CuaError::Kind::kNoAppState, bound.display_name));

  AppObservationState& state = session.app_states[app_identity_key(bound)];
  bind_state_to_process(state, *bound.pid);
  ObservationMemory& memory = state.memory;
  std::optional<std::uint64_t> expected;
  if (memory.native) expected = memory.native->revision;
  if (memory.observation_revision != std::numeric_limits<std::uint64_t>::max()) ++memory.observation_revision;
  state.observation_token.reset();

  const bool settle = std::exchange(memory.invalidated, false);
  if (settle && memory.invalidated_at) {
    const auto since = clock.now() - *memory.invalidated_at;
    memory.invalidated_at.reset();
    if (since < 250ms) clock.sleep_for(250ms - since);
  }
  const auto pid = static_cast<std::int32_t>(*bound.pid);
  auto observed = observe_session_with_budget(pid, bound.display_name, expected, settle);
  if (!observed && is_missing_window_error(observed.error())) {
    common::logger(kSessionTarget)
        ->info("Computer Use target has no observable window; requesting app reopen app={} error={}", bound.id,
               observed.error().message());
    auto reopened = activate_app_window(bound, session.guardian);
    if (!reopened) return tl::unexpected(CuaError::app(std::move(reopened).error()));
    const CuaError first = observed.error();
    bound = std::move(*reopened);
    if (!bound.pid) return tl::unexpected(CuaError::with_text(CuaError::Kind::kNoAppState, bound.display_name));
    bind_state_to_process(state, *bound.pid);
    clock.sleep_for(120ms);
    observed = observe_session_with_budget(static_cast<std::int32_t>(*bound.pid), bound.display_name, std::nullopt,
                                           settle);
    if (!observed) {
      common::logger(kSessionTarget)
          ->warn("Computer Use app reopen did not restore an observable window app={} initial_error={} error={}",
                 bound.id, first.message(), observed.error().message());
    }
  }
  if (!observed) return tl::unexpected(std::move(observed).error());
  SemanticObservation native = std::move(*observed);
  timing.semantic = clock.now();

  const std::array<std::int64_t, 4> geometry = {rounded_i64(native.window_bounds.x), rounded_i64(native.window_bounds.y),
                                                rounded_i64(native.window_bounds.width),
                                                rounded_i64(native.window_bounds.height)};
  const bool changed = !memory.geometry || *memory.geometry != geometry || memory.geometry_pid != *bound.pid || settle;
  if (!memory.geometry || *memory.geometry != geometry || memory.geometry_pid != *bound.pid) {
    memory.geometry = geometry;
    memory.geometry_pid = *bound.pid;
    if (memory.geometry_revision != std::numeric_limits<std::uint64_t>::max()) ++memory.geometry_revision;
  }

  auto capture = capture_window(native);
  if (!capture) {
    if (allow_retry) {
      common::logger(kSessionTarget)
          ->debug("Retrying one read-only Linux observation after capture failure app={} error={}", bound.id,
                  capture.error());
      return observe_app(session, bound, disable_diff, false);
    }
    return tl::unexpected(CuaError::with_text(CuaError::Kind::kScreenCapture, capture.error()));
  }
  if (auto valid = validate_capture_frame(*capture); !valid) return tl::unexpected(std::move(valid).error());
  if (const auto log = common::logger(kSessionTarget); log->should_log(spdlog::level::debug)) {
    log->debug("Computer Use capture diagnostics; low-detail content remains valid app={} visual_detail={} "
               "flat_content={} uniform_region={}",
               bound.id, screenshot_detail_ratio(capture->png), screenshot_flat_content(capture->png),
               screenshot_uniform_region(capture->png));
  }
  if (changed && check_approved_window_geometry(native.identity, native.window_bounds).has_value() == false) {
    memory.geometry.reset();
    memory.invalidated = true;
    if (allow_retry) {
      common::logger(kSessionTarget)
          ->debug("Computer Use window changed during lumenshot; retrying coherent observation app={}", bound.id);
      return observe_app(session, bound, disable_diff, false);
    }
    return tl::unexpected(CuaError::with_text(
        CuaError::Kind::kScreenCapture,
        bound.display_name + " changed windows while Computer Use was capturing it; retry the scoped observation"));
  }
  timing.capture = clock.now();
  ModelImage image = scale_screenshot_for_model(*capture, session.image_long_edge);
  timing.model_view = clock.now();
  const ImageFrame frame{static_cast<float>(image.width),
                         static_cast<float>(image.height),
                         static_cast<float>(capture->width),
                         static_cast<float>(capture->height),
                         static_cast<float>(native.window_bounds.x),
                         static_cast<float>(native.window_bounds.y)};
  // The text numbers the elements against a copy of the registry, so that a
  // voided observation leaves the numbers as they were.
  ElementIdRegistry registry = memory.element_ids;
  auto text = ui_tree_diff_text(registry, native, frame, disable_diff);
  if (!text) return tl::unexpected(CuaError::with_text(CuaError::Kind::kSemanticUnavailable, text.error()));
  timing.render = clock.now();
  const std::uint64_t revision = observation_revision(static_cast<std::uint64_t>(native.window), image.png);

  if (activity_count(session) != activity_before) {
    return tl::unexpected(CuaError::with_text(CuaError::Kind::kInvalidAction,
                                              "Real user input interrupted capture; obtain fresh app state"));
  }

  nlohmann::json controls = nlohmann::json::array();
  for (const SemanticElement& element : native.elements) {
    if (auto entry = element_list_entry(element)) controls.push_back(std::move(*entry));
  }
  nlohmann::json projection = build_indexed_target_projection(native);
  const bool complete = !native.truncation.has_value();
  state.activity_count_at_observation = activity_before;
  state.observation_token = new_observation_token();
  memory.element_ids = std::move(registry);
  memory.screenshot_width = static_cast<float>(image.width);
  memory.screenshot_height = static_cast<float>(image.height);
  memory.capture_width = static_cast<float>(capture->width);
  memory.capture_height = static_cast<float>(capture->height);
  memory.origin_x = static_cast<float>(native.window_bounds.x);
  memory.origin_y = static_cast<float>(native.window_bounds.y);
  const bool is_frontmost = frontmost(native);
  memory.native = std::move(native);
  state.observed = true;
  report_timing(bound, timing);

  nlohmann::json answer = {
      {"app", write_app_record(bound)},
      {"is_frontmost", is_frontmost},
      {"text", std::move(*text)},
      {"controls_complete", complete},
      {"controls_scope", "observed_window"},
      {"observation_diagnostic", nullptr},
      {"observation_token", *state.observation_token},
      {"indexed_target_projection", std::move(projection)},
      {"screenshot_data_url", png_data_url(image.png)},
      {"width", image.width},
      {"height", image.height},
      {"revision", revision},
      {"png", nlohmann::json::array()},
  };
  if (!controls.empty()) answer["controls"] = std::move(controls);
  return answer;
}

}  // namespace

std::string new_observation_token() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02x}", bytes[i]);
  }
  return text;
}

std::uint64_t observation_revision(std::uint64_t window, const std::vector<std::uint8_t>& png) {
  std::string message;
  message.reserve(16 + png.size());
  const std::uint64_t length = png.size();
  for (int i = 0; i < 8; ++i) message += static_cast<char>((window >> (8 * i)) & 0xff);
  for (int i = 0; i < 8; ++i) message += static_cast<char>((length >> (8 * i)) & 0xff);
  message.append(reinterpret_cast<const char*>(png.data()), png.size());
  return common::siphash13(0, 0, message);
}

std::string png_data_url(const std::vector<std::uint8_t>& png) {
  return "data:image/png;base64," + common::base64_encode(png);
}

tl::expected<nlohmann::json, CuaError> get_app_state(ServiceSession& session, const AppRecord& app, bool disable_diff) {
  auto answer = observe_app(session, app, disable_diff, true);
  if (!answer) reset_app_observation(session, app);
  return answer;
}

}  // namespace tarvo::cua::service
