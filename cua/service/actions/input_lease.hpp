#pragma once

// The input target armed for one dispatch on this thread (the lease), and
// the checks every injected event repeats against it: the guardian still
// watches and saw no input of the user, the desktop is not locked, and the
// armed window is still the same window and still in front. Also the input
// devices of this thread and the preflight of a clipboard paste.

#include "cua/service/actions/input_action.hpp"
#include "cua/service/server/service_session.hpp"
#include "cua/service/targeting/window_targeting.hpp"
#include "platform/desktop/input_xtest.hpp"
#include "platform/desktop/keyboard_layout_xkb.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarvo::cua::service {

class InputGuardian;

// XTest and the keyboard layout, opened on first use and kept by the
// thread.
struct InputDevices {
  std::unique_ptr<platform::XTestInput> x;
  std::unique_ptr<platform::KeyboardLayout> layout;
};
tl::expected<InputDevices*, CuaError> input_devices();

struct InputLease {
  WindowIdentity identity;
  std::uint64_t activity_count = 0;
  const InputGuardian* guardian = nullptr;
  std::function<bool()> desktop_locked;

  bool operator==(const InputLease& other) const {
    return identity == other.identity && activity_count == other.activity_count && guardian == other.guardian;
  }
};

inline constexpr std::string_view kHeldInput = "Release held modifier keys/mouse buttons before Computer Use input";
inline constexpr std::string_view kInterrupted =
    "X11 input interrupted by user activity or target focus change; re-observe before any further action";

// Refuses while a modifier key or a mouse button is held; then the window
// must be `pid`'s, and it is armed with the guardian's count now.
tl::expected<void, std::string> arm_input_target(const ServiceSession& session, std::uint32_t pid,
                                                 unsigned long window);
void clear_input_target();
const InputLease* current_input_lease();

// Clears the armed target when it goes out of scope, on every path.
struct ArmedTargetScope {
  ~ArmedTargetScope() { clear_input_target(); }
};

// Succeeds at once with nothing armed.
InputResult check_input_interruption();

// The dispatch's pointer result, judged once the events are sent: any
// failure becomes the outcome-unknown text.
InputResult check_surface_after_dispatch(InputResult dispatched);

// Before a paste touches the clipboard: the application is still bound and
// observed, its window is the approved one, enabled, in place and in front.
tl::expected<void, std::string> check_paste_preparation(const ServiceSession& session, const AppRecord& app,
                                                        const WindowIdentity& window,
                                                        const platform::WindowBounds& bounds);

// The connection the checks read through, kept by the thread.
platform::XConnection* checks_connection();

}  // namespace tarvo::cua::service
