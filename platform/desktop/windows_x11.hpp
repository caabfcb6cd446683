#pragma once

// This desktop's client windows through the window manager's EWMH
// properties: the list of managed windows (_NET_CLIENT_LIST), the process
// behind each (_NET_WM_PID), the facts that decide whether a window can take
// input, the active one (_NET_ACTIVE_WINDOW), and the requests to activate
// or restore one. Every X call runs under an error handler that records
// instead of ending the process, so a window that closes in between fails
// the one operation that used it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::platform {

// One connection to the X server for a run of reads that belong together,
// so that they cost no new connection each (and Xlib's atom cache holds).
// Used by one thread at a time.
class XConnection {
 public:
  // Nothing when no display can be opened.
  static std::optional<XConnection> open();

  XConnection(XConnection&& other) noexcept : display_(std::exchange(other.display_, nullptr)) {}
  XConnection& operator=(XConnection&&) = delete;
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  ~XConnection();

  void* display() const { return display_; }  // Display*

 private:
  explicit XConnection(void* display) : display_(display) {}
  void* display_ = nullptr;
};

// A window's frame on the screen, in pixels: the client area grown by the
// window manager's _NET_FRAME_EXTENTS.
struct WindowBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct ClientWindow {
  unsigned long window = 0;
  std::uint32_t pid = 0;  // 0 when the window does not say
  bool hidden = false;    // _NET_WM_STATE_HIDDEN: minimised
  unsigned long transient_for = 0;  // WM_TRANSIENT_FOR: its owner, 0 for none
  WindowBounds bounds;
  // The client area's top-left corner on the screen, where the window's
  // own coordinates start.
  double client_x = 0;
  double client_y = 0;
  // False while a modal window (_NET_WM_STATE_MODAL) that is transient for
  // it is mapped: the application then takes input only in that dialog.
  bool enabled = true;
  // WM_HINTS says it takes no input and it does not offer WM_TAKE_FOCUS.
  bool no_activate = false;
  // A utility, toolbar or menu window (_NET_WM_WINDOW_TYPE).
  bool tool_window = false;
  // On another workspace than the current one (_NET_WM_DESKTOP).
  bool cloaked = false;
  // Every property above was read without an X error.
  bool facts_known = true;
};

struct ClientWindows {
  unsigned long active_window = 0;
  std::uint32_t active_pid = 0;
  std::vector<ClientWindow> windows;  // in _NET_CLIENT_LIST order
};

// Nothing when no display can be opened ($DISPLAY unset or refused) or no
// EWMH window manager publishes the list. With a connection, its reads
// share it.
std::optional<ClientWindows> read_client_windows();
std::optional<ClientWindows> read_client_windows(XConnection& connection);
// The windows of process `pid` only (and `active_pid` only when the active
// window is one of them): of the others only what says whether they are a
// shown modal window over one of these is read.
std::optional<ClientWindows> read_client_windows(XConnection& connection, std::uint32_t pid);

// Asks the window manager to activate `window` (a _NET_ACTIVE_WINDOW client
// message, as a pager sends it); false when the display is gone.
bool request_window_activation(unsigned long window);

// Asks the window's client to answer a _NET_WM_PING and waits for the
// answer at most `limit`: the client has then handled every event that
// reached it before. False when it does not take pings, did not answer, or
// the display is gone. The first form works on an open Xlib display.
bool ping_window_on(void* display, unsigned long window, std::chrono::milliseconds limit);
bool ping_window(unsigned long window, std::chrono::milliseconds limit);

// The active window as the window manager reports it now; 0 for none.
unsigned long active_window();
unsigned long active_window(XConnection& connection);

// The facts of one managed window now, as read_client_windows gives them;
// nothing when it is gone, no longer managed or not a target.
std::optional<ClientWindow> read_client_window(unsigned long window);
std::optional<ClientWindow> read_client_window(XConnection& connection, unsigned long window);

// The process a managed window names (_NET_WM_PID); 0 when the window is
// not managed or names none. Two reads instead of a window's dozen.
std::uint32_t managed_window_pid(XConnection& connection, unsigned long window);

// The WM_CLASS names (the instance, then the class) of every managed window
// of `pid`, as the program set them; none without a display.
std::vector<std::string> window_class_names(std::uint32_t pid);

// Asks for a minimised window to be shown again (a map request, which the
// window manager answers by restoring it); false when the display is gone.
bool request_window_restore(unsigned long window);

// Whether the X input focus is `window` or one of its child windows; false
// when the display is gone.
bool input_focus_within(unsigned long window);

// The number of X errors seen in this process so far, with the counting
// error handler installed; a call that raised none leaves it unchanged.
int x_error_count();

}  // namespace tarvo::platform
