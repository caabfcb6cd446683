#include "cua/service/actions/input_lease.hpp"

#include "cua/service/guardian/guardian_child.hpp"
#include "cua/service/targeting/instance_binding.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace tarvo::cua::service {
namespace {

// Far longer than the server takes to handle a queued XTest event.
constexpr std::chrono::milliseconds kOwnReleaseWait{500};

thread_local std::optional<InputLease> t_lease;
thread_local std::optional<InputDevices> t_devices;
thread_local std::string t_announced;
thread_local std::unique_ptr<platform::XConnection> t_connection;

bool window_shown(platform::XConnection& connection, unsigned long window) {
  const auto facts = platform::read_client_window(connection, window);
  return facts && !facts->hidden;
}

}  // namespace

tl::expected<InputDevices*, CuaError> input_devices() {
  if (!t_devices) {
    auto x = platform::XTestInput::open();
    if (!x) return tl::unexpected(CuaError::input(InputFailure{InputFailureKind::kInit, x.error()}));
    auto layout = platform::KeyboardLayout::open((*x)->display());
    if (!layout) return tl::unexpected(CuaError::input(InputFailure{InputFailureKind::kInit, layout.error()}));
    t_devices = InputDevices{std::move(*x), std::move(*layout)};
  }
  // The guardian takes this connection's input for the service's from its
  // marker on; a guardian started since the last one needs it again.
  if (std::string marker = InputGuardian::current_marker(); !marker.empty() && marker != t_announced) {
    t_devices->x->send_marker(marker);
    t_announced = std::move(marker);
  }
  return &*t_devices;
}

platform::XConnection* checks_connection() {
  if (!t_connection) {
    if (auto opened = platform::XConnection::open()) t_connection = std::make_unique<platform::XConnection>(std::move(*opened));
  }
  return t_connection.get();
}

tl::expected<void, std::string> arm_input_target(const ServiceSession& session, std::uint32_t pid,
                                                 unsigned long window) {
  auto devices = input_devices();
  if (!devices) return tl::unexpected(devices.error().message());
  // Only the service's own releases, still in the server's queue, are
  // waited for; a key or button anyone else holds is refused at once.
  if ((*devices)->x->wait_for_own_releases(kOwnReleaseWait).any()) return tl::unexpected(std::string(kHeldInput));
  auto identity = window_info_for_process(window, pid);
  if (!identity) return tl::unexpected(identity.error().message());
  if (identity->pid != pid) return tl::unexpected(std::string("Approved input window changed process; re-observe before input"));
  const std::uint64_t count = session.guardian != nullptr ? session.guardian->activity_count() : 0;
  t_lease = InputLease{*identity, count, session.guardian, session.desktop_locked};
  return {};
}

void clear_input_target() { t_lease.reset(); }

const InputLease* current_input_lease() { return t_lease ? &*t_lease : nullptr; }

InputResult check_input_interruption() {
  if (!t_lease) return {};
  const InputLease& lease = *t_lease;
  // The server handles what this thread sent before the guardian's marker,
  // so a key of another program that came in between is counted.
  if (t_devices) t_devices->x->sync();
  platform::XConnection* connection = checks_connection();
  const bool holds = lease.guardian != nullptr && lease.guardian->connected() &&
                     !(lease.desktop_locked && lease.desktop_locked()) && connection != nullptr &&
                     platform::active_window(*connection) == lease.identity.window && [&] {
                       auto now = window_info_for_process(*connection, lease.identity.window, lease.identity.pid);
                       return now && *now == lease.identity;
                     }() && lease.guardian->activity_count() == lease.activity_count;
  if (!holds) return tl::unexpected(input_failed(std::string(kInterrupted)));
  return {};
}

InputResult check_surface_after_dispatch(InputResult dispatched) {
  auto outcome = [&]() -> InputResult {
    if (!dispatched) return dispatched;
    if (auto checked = check_input_interruption(); !checked) return checked;
    if (const InputLease* lease = current_input_lease()) {
      platform::XConnection* connection = checks_connection();
      if (connection == nullptr || !window_shown(*connection, lease->identity.window)) {
        return tl::unexpected(input_failed("Approved input surface became hidden or minimized after dispatch"));
      }
    }
    return check_input_interruption();
  }();
  if (outcome) return {};
  return tl::unexpected(input_failed("Pointer dispatch outcome unknown; events may already have been delivered: " +
                                     outcome.error().message() +
                                     "; re-observe the affected app and do not replay the action automatically"));
}

tl::expected<void, std::string> check_paste_preparation(const ServiceSession& session, const AppRecord& app,
                                                        const WindowIdentity& window,
                                                        const platform::WindowBounds& bounds) {
  if (auto bound = require_bound_app_instance(session, app); !bound) return bound;
  platform::XConnection* connection = checks_connection();
  const auto facts = connection != nullptr ? platform::read_client_window(*connection, window.window) : std::nullopt;
  if (session.desktop_locked() || window.pid != app.pid.value_or(0) || !facts || !facts->enabled) {
    return tl::unexpected(std::string("Paste preparation lost approved target"));
  }
  if (auto geometry = check_approved_window_geometry(*connection, window, bounds); !geometry) {
    return tl::unexpected(geometry.error().message());
  }
  if (platform::active_window(*connection) != window.window) {
    return tl::unexpected(std::string("Paste preparation lost foreground; re-observe before input"));
  }
  return {};
}

}  // namespace tarvo::cua::service
