#pragma once

// What a paste needs of the session it runs in: the checks of the bound
// instance, the observed window and its current state, the paste shortcut
// pressed through the session's key path, and the reset of the app's
// observation. The service binds each member to its session, the request's
// application and its input steps; tests bind them to the same parts of a
// real desktop.

#include "platform/desktop/windows_x11.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace tarvo::cua::service {

// The approved window of the application's current state.
struct PasteWindow {
  std::uint32_t pid = 0;
  unsigned long window = 0;
  platform::WindowBounds bounds;
};

using PasteCheck = tl::expected<void, std::string>;

struct PasteSession {
  // The request's application's process id; 0 when its record has none.
  std::uint32_t target_pid = 0;
  // An active literal unit owns every mutation while it is present.
  std::function<bool()> literal_unit_active;
  // Whether the interactive session is locked now.
  std::function<bool()> desktop_locked;
  // The application is bound to this instance, the guardian watches and
  // the user has not acted since the observation: the error text as it is.
  std::function<PasteCheck()> require_bound_instance;
  // The observed window is still the approved one: the display text of the
  // computer-use error otherwise.
  std::function<PasteCheck()> require_observed_window;
  // The window of the application's current state, or the display text of
  // its absence.
  std::function<tl::expected<PasteWindow, std::string>()> current_window;
  // The target is still enabled, in the approved process, unchanged in
  // geometry and in the foreground: the error text as it is.
  std::function<PasteCheck(const PasteWindow&)> check_preparation;
  // The checks of the paste target with the clipboard in hand: the window
  // is the foreground window of the approved process, unmoved, and the one
  // the state approved ("X11 paste target lost foreground; re-observe
  // before input", "Paste process differs from the approved observation",
  // the geometry's own text, "Observed paste window lost foreground: …").
  std::function<PasteCheck(const PasteWindow&)> check_target_window;
  // Presses "ctrl+v" on the observed window through the session's key path,
  // without a hold, stopping when `interrupted` answers true: the display
  // text of its computer-use error otherwise.
  std::function<PasteCheck(const std::function<bool()>& interrupted)> press_paste_shortcut;
  // Resets the application's observation; nothing when it has none.
  std::function<void()> reset_observation;
};

}  // namespace tarvo::cua::service
