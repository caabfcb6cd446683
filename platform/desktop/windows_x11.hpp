#pragma once

// This desktop's client windows through the window manager's EWMH
// properties: the list of managed windows (_NET_CLIENT_LIST), the process
// behind each (_NET_WM_PID), the active one (_NET_ACTIVE_WINDOW), and the
// request to activate one. Every X call runs under an error handler that
// records instead of ending the process, so a window that closes in between
// fails the one operation that used it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::platform {

struct ClientWindow {
  unsigned long window = 0;
  std::uint32_t pid = 0;  // 0 when the window does not say
  bool hidden = false;    // _NET_WM_STATE_HIDDEN: minimised
  unsigned long transient_for = 0;  // WM_TRANSIENT_FOR: its owner, 0 for none
};

struct ClientWindows {
  unsigned long active_window = 0;
  std::uint32_t active_pid = 0;
  std::vector<ClientWindow> windows;  // in _NET_CLIENT_LIST order
};

// Nothing when no display can be opened ($DISPLAY unset or refused) or no
// EWMH window manager publishes the list.
std::optional<ClientWindows> read_client_windows();

// Asks the window manager to activate `window` (a _NET_ACTIVE_WINDOW client
// message, as a pager sends it); false when the display is gone.
bool request_window_activation(unsigned long window);

// The active window as the window manager reports it now; 0 for none.
unsigned long active_window();

}  // namespace tarvo::platform
