#pragma once

// Bringing an approved application to the front: a running instance is
// checked to still be the same process of the same executable, a stopped
// one is started (detached, with /dev/null for its standard streams, so its
// output never reaches the service's frame stream) and waited for until its
// first window shows; then the window manager is asked to activate its one
// eligible window and the activation is confirmed on _NET_ACTIVE_WINDOW,
// refused when the user's own input or a change of the window came between.

#include "cua/protocol/app_record.hpp"
#include "cua/protocol/errors.hpp"
#include "cua/service/server/service_session.hpp"
#include "cua/service/targeting/window_targeting.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tarvo::cua::service {

class InputGuardian;

// The running record (with its pid) whose window is now active. With
// `observed`, that very window must still be there and is the one activated.
tl::expected<AppRecord, AppError> foreground_app_window(const AppRecord& record,
                                                       const std::optional<WindowIdentity>& observed,
                                                       const InputGuardian* guardian);

// foreground_app_window() of whichever window the application offers.
tl::expected<AppRecord, AppError> activate_app_window(const AppRecord& record, const InputGuardian* guardian);

// The running instance's window that `retained` (an observation's window)
// names, found again among the window manager's client windows: the same
// window with the same identity, still eligible, and no activation check
// failing. "Observed window incarnation changed; re-observe before
// activation" when the identity differs.
tl::expected<WindowCandidate, AppError> resolve_app_window(const AppRecord& record, const WindowIdentity& retained,
                                                          const InputGuardian* guardian);

// Whether the active window is one of the running instance's own.
bool instance_owns_foreground(const AppRecord& record);

// The running instance of `record`: attached when it runs, else started.
tl::expected<AppRecord, AppError> launch_or_attach_app(const AppRecord& record);

// The session's bound instance of `record` (bound now when it is not yet),
// brought to the front.
tl::expected<AppRecord, CuaError> focus_bound_app_window(ServiceSession& session, const AppRecord& record);

}  // namespace tarvo::cua::service
