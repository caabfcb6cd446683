/*
 * Binds the steps of a paste to one session and application, then runs the clipboard transaction
 * over them. The request's parameters are read first, so a malformed request fails before the
 * transaction starts. The bound steps look up the application's current state again when they need
 * the approved window, so they follow a newer observation instead of a saved one.
 */
#include "cua/service/paste/paste_request.hpp"

#include "cua/service/actions/action_steps.hpp"
#include "cua/service/actions/input_lease.hpp"
#include "cua/service/dispatch/params.hpp"
#include "cua/service/paste/paste_transaction.hpp"
#include "cua/service/targeting/instance_binding.hpp"
#include "cua/service/targeting/window_targeting.hpp"

#include <fmt/format.h>

#include <atomic>

namespace tarvo::cua::service {
namespace {

constexpr std::string_view kTargetLostForeground = "X11 paste target lost foreground; re-observe before input";

tl::unexpected<std::string> fail(std::string_view text) { return tl::unexpected(std::string(text)); }

// The approved window of the application's current state.
tl::expected<const SemanticObservation*, std::string> approved_observation(ServiceSession& session,
                                                                           const AppRecord& app) {
  auto state = current_app_state(session, app);
  if (!state) return tl::unexpected(state.error().message());
  // Points into the current state instead of copying it, so callers use the result at once and ask
  // again at the next step.
  return &*(*state)->memory.native;
}

}  // namespace

PasteCheck check_paste_target_window(ServiceSession& session, const AppRecord& app) {
  platform::XConnection* connection = checks_connection();
  // A locked desktop, a record without a process id and a missing X connection all give the
  // lost-foreground text.
  if (session.desktop_locked() || !app.pid || connection == nullptr) return fail(kTargetLostForeground);
  // Asks only whether the active window belongs to the process; another window of the same
  // application can pass here and is refused by the exact comparison below.
  if (!window_info_for_process(*connection, platform::active_window(*connection), *app.pid)) {
    return fail(kTargetLostForeground);
  }
  auto native = approved_observation(session, app);
  if (!native) return tl::unexpected(native.error());
  const WindowIdentity& approved = (*native)->identity;
  if (approved.pid != *app.pid) return fail("Paste process differs from the approved observation");
  if (auto geometry = check_approved_window_geometry(*connection, approved, (*native)->window_bounds); !geometry) {
    return tl::unexpected(geometry.error().message());
  }
  // Read afresh, since the foreground can change while the state and geometry are being checked.
  const unsigned long foreground = platform::active_window(*connection);
  if (foreground != approved.window) {
    const auto facts = platform::read_client_window(*connection, foreground);
    // With window 7 of process 812 approved and window 9 of process 900 in front, the text has
    // expected=7/812 actual=9/900; the last number is 0 when the foreground window's facts cannot
    // be read.
    return tl::unexpected(
        fmt::format("Observed paste window lost foreground: expected={}/{} actual={}/{}; re-observe before input",
                    static_cast<long>(approved.window), *app.pid, static_cast<long>(foreground),
                    facts ? facts->pid : 0));
  }
  return {};
}

// The process id is copied here, while the steps hold references to the session and record and see
// later changes to both.
PasteSession paste_session_for(ServiceSession& session, const AppRecord& app) {
  PasteSession paste;
  paste.target_pid = app.pid.value_or(0);
  // This platform prepares no literal unit (the literal-unit methods are
  // refused), so none is ever active.
  paste.literal_unit_active = [] { return false; };
  paste.desktop_locked = [&session] { return session.desktop_locked(); };
  paste.require_bound_instance = [&session, &app] { return require_bound_app_instance(session, app); };
  paste.require_observed_window = [&session, &app]() -> PasteCheck {
    auto observed = require_observed_app_window(session, app);
    if (!observed) return tl::unexpected(observed.error().message());
    return {};
  };
  paste.current_window = [&session, &app]() -> tl::expected<PasteWindow, std::string> {
    auto native = approved_observation(session, app);
    if (!native) return tl::unexpected(native.error());
    return PasteWindow{(*native)->identity.pid, (*native)->identity.window, (*native)->window_bounds};
  };
  // The window passed in is ignored: identity and bounds come from the state as it is at the time
  // of the call.
  paste.check_preparation = [&session, &app](const PasteWindow&) -> PasteCheck {
    auto native = approved_observation(session, app);
    if (!native) return tl::unexpected(native.error());
    return check_paste_preparation(session, app, (*native)->identity, (*native)->window_bounds);
  };
  paste.check_target_window = [&session, &app](const PasteWindow&) { return check_paste_target_window(session, app); };
  // The key path looks for the user's own input between keys itself; the
  // serving loop runs one request at a time, so nothing else interrupts it.
  paste.press_paste_shortcut = [&session, &app](const std::function<bool()>&) -> PasteCheck {
    auto pressed = press_key_in_app(session, app, "ctrl+v", std::nullopt);
    if (!pressed) return tl::unexpected(pressed.error().message());
    return {};
  };
  paste.reset_observation = [&session, &app] { reset_observation_of_app(session, app); };
  return paste;
}

tl::expected<nlohmann::json, std::string> paste_for_request(ServiceSession& session, const AppRecord& app,
                                                            const nlohmann::json& params) {
  auto text = read_string_param(params, "text");
  if (!text) return tl::unexpected(text.error());
  std::string format = "text";
  if (params.is_object()) {
    // Without a format the word is "text"; a format that is present but null is refused, because
    // null is not a string. Any other string goes on unchecked to the transaction.
    if (const auto given = params.find("format"); given != params.end()) {
      if (!given->is_string()) return fail("format must be a string");
      format = given->get<std::string>();
    }
  }
  // Requests are served one at a time: nothing cancels a paste once begun.
  static const std::atomic<bool> kNeverCancelled{false};
  auto pasted = prepare_paste_content(paste_session_for(session, app), *text, format, kNeverCancelled);
  if (!pasted) return tl::unexpected(std::move(pasted).error());
  return nlohmann::json();
}

}  // namespace tarvo::cua::service
