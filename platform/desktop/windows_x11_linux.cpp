/*
 * Reads managed windows and sends them requests over Xlib, with failures of X calls turned into
 * counted errors instead of an exit. The list readers fetch _NET_CLIENT_LIST from the root window,
 * build one record per window, drop those that are no target, and then mark owners of shown modal
 * dialogs as disabled. X errors go into one process-wide counter; code that cares about a failure
 * notes the count, makes its calls and compares, which works only once the server has answered
 * them. Functions without a connection parameter open a display of their own and close it on
 * return, while the others work on the caller's.
 */
#include "platform/desktop/windows_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <memory>
#include <mutex>

namespace tarvo::platform {
namespace {

// Only grows and is never reset, so a reader compares two values of it and draws nothing from the
// number itself.
std::atomic<int> g_x_errors{0};

// Xlib ignores the returned value. The handler runs inside Xlib's own processing, so it must make
// no X requests itself; counting is all it does.
int record_x_error(Display*, XErrorEvent*) {
  g_x_errors.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// Xlib's default handler ends the process on the first BadWindow; this one
// only counts, and each operation checks the count around its calls.
void install_error_handler() {
  // The handler belongs to the process, not to one connection, so one installation covers every
  // display opened here.
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(record_x_error); });
}

struct DisplayClose {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

// The handler goes in before the connection exists, so even the first request on it is covered.
// The result is null when the display named by $DISPLAY cannot be opened.
DisplayPtr open_display() {
  install_error_handler();
  return DisplayPtr(XOpenDisplay(nullptr));
}

// The items of a 32-bit property (longs in Xlib's client form).
std::vector<unsigned long> read_cardinals(Display* display, Window window, const char* name, Atom type) {
  // With False the atom is created when the server does not know it yet; the property is then
  // simply absent and the result empty.
  const Atom property = XInternAtom(display, name, False);
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  // The length is counted in 32-bit units, so one call returns at most 65536 items. Absent
  // property, wrong type and failed read all end in an empty vector, and callers that must tell an
  // error apart compare the error count.
  if (XGetWindowProperty(display, window, property, 0, 1 << 16, False, type, &actual_type, &actual_format, &count,
                         &remaining, &data) == Success &&
      data != nullptr) {
    // Format 32 arrives as an array of longs, 8 bytes each on 64-bit Linux, which is why the data
    // is read as unsigned long and not as uint32_t.
    if (actual_format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      items.assign(values, values + count);
    }
    XFree(data);
  }
  return items;
}

// 0 stands for both a window without the property and a read that failed.
std::uint32_t window_pid(Display* display, Window window) {
  const auto pid = read_cardinals(display, window, "_NET_WM_PID", XA_CARDINAL);
  return pid.empty() ? 0 : static_cast<std::uint32_t>(pid.front());
}

// Atoms and window ids are both unsigned long here, so this also serves to look up a window in a
// list of windows.
bool has_atom(const std::vector<unsigned long>& atoms, Atom wanted) {
  return std::find(atoms.begin(), atoms.end(), wanted) != atoms.end();
}

unsigned long read_active(Display* display) {
  const auto active = read_cardinals(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  return active.empty() ? 0 : active.front();
}

// Takes no input when WM_HINTS says so and it offers no WM_TAKE_FOCUS either
// (ICCCM's "no input" model).
bool refuses_input(Display* display, Window window) {
  bool refuses = false;
  if (XWMHints* hints = XGetWMHints(display, window)) {
    // The input field means something only when InputHint is set in the flags; without hints or
    // without that flag the window counts as taking input.
    refuses = (hints->flags & InputHint) != 0 && hints->input == False;
    XFree(hints);
  }
  if (!refuses) return false;
  Atom* protocols = nullptr;
  int count = 0;
  bool takes_focus = false;
  if (XGetWMProtocols(display, window, &protocols, &count) != 0) {
    const Atom take_focus = XInternAtom(display, "WM_TAKE_FOCUS", False);
    takes_focus = std::find(protocols, protocols + count, take_focus) != protocols + count;
    XFree(protocols);
  }
  return !takes_focus;
}

// What one window's read yields: the record handed to callers, plus two facts that are needed only
// to pick targets and to find modal owners.
struct WindowRead {
  ClientWindow client;
  bool viewable = false;
  bool modal = false;
};

// Nothing when the window is gone.
// `current_desktop` lists the current workspace, or nothing when the window
// manager does not say.
std::optional<WindowRead> read_window(Display* display, Window window, const std::vector<unsigned long>& current_desktop) {
  const Window root = DefaultRootWindow(display);
  int errors_before = g_x_errors.load();
  XWindowAttributes attributes{};
  const bool have_attributes = XGetWindowAttributes(display, window, &attributes) != 0;
  int x = 0;
  int y = 0;
  Window child = None;
  // Each read below waits for its reply, so an error of it has been counted
  // when it returns.
  const bool translated = have_attributes && XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
  // A window that fails here is treated as gone. Without its size and its place on the root window
  // no bounds could be computed.
  if (!have_attributes || !translated || g_x_errors.load() != errors_before) return std::nullopt;

  // From here on an X error no longer discards the window; it only clears facts_known at the end.
  errors_before = g_x_errors.load();
  WindowRead read;
  ClientWindow& client = read.client;
  client.window = window;
  client.pid = window_pid(display, window);
  const auto states = read_cardinals(display, window, "_NET_WM_STATE", XA_ATOM);
  client.hidden = has_atom(states, XInternAtom(display, "_NET_WM_STATE_HIDDEN", False));
  read.modal = has_atom(states, XInternAtom(display, "_NET_WM_STATE_MODAL", False));
  Window owner = None;
  // A dialog transient for the root window names no particular owner, so it is recorded as having
  // none.
  if (XGetTransientForHint(display, window, &owner) && owner != root) client.transient_for = owner;
  auto extents = read_cardinals(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  // Guarantees four entries, so a window without the property gets zero extents and its bounds
  // equal the client area.
  extents.resize(4, 0);  // left, right, top, bottom
  // With the client area at (100, 200), 800 by 600, and extents 2, 2, 30, 4, the bounds become x
  // 98, y 170, width 804 and height 634.
  client.bounds = {static_cast<double>(x) - static_cast<double>(extents[0]),
                   static_cast<double>(y) - static_cast<double>(extents[2]),
                   static_cast<double>(attributes.width) + static_cast<double>(extents[0] + extents[1]),
                   static_cast<double>(attributes.height) + static_cast<double>(extents[2] + extents[3])};
  client.client_x = x;
  client.client_y = y;
  client.no_activate = refuses_input(display, window);
  const auto types = read_cardinals(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  client.tool_window = has_atom(types, XInternAtom(display, "_NET_WM_WINDOW_TYPE_UTILITY", False)) ||
                       has_atom(types, XInternAtom(display, "_NET_WM_WINDOW_TYPE_TOOLBAR", False)) ||
                       has_atom(types, XInternAtom(display, "_NET_WM_WINDOW_TYPE_MENU", False));
  constexpr unsigned long kAllDesktops = 0xFFFFFFFFul;
  const auto desktop = read_cardinals(display, window, "_NET_WM_DESKTOP", XA_CARDINAL);
  // True only when both desktop numbers were read: a window on desktop 2 while 0 is current is
  // cloaked, one that states no desktop is not.
  client.cloaked = !current_desktop.empty() && !desktop.empty() && desktop.front() != kAllDesktops &&
                   desktop.front() != current_desktop.front();
  client.facts_known = g_x_errors.load() == errors_before;
  read.viewable = attributes.map_state == IsViewable;
  return read;
}

// Windows that are not shown are no targets, unless they are only minimised
// or on another workspace; slivers of a pixel neither.
bool is_target(const WindowRead& read) {
  if (!read.viewable && !read.client.hidden && !read.client.cloaked) return false;
  // A side of exactly 1 pixel is already too small. The bounds include the frame extents, so the
  // frame counts towards the size.
  return read.client.bounds.width > 1 && read.client.bounds.height > 1;
}

// A mapped modal window transient for `owner` among the managed `windows`.
bool has_modal_over(Display* display, const std::vector<unsigned long>& windows, Window owner) {
  const Window root = DefaultRootWindow(display);
  const Atom modal = XInternAtom(display, "_NET_WM_STATE_MODAL", False);
  for (unsigned long window : windows) {
    if (window == owner) continue;
    // A window that closed in between has no owner (its read fails).
    Window transient = None;
    // The owner test comes first because it rules out most windows with one read; the map state
    // and the modal state are fetched only for dialogs of this owner.
    if (XGetTransientForHint(display, window, &transient) == 0 || transient == root || transient != owner) continue;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) continue;
    if (has_atom(read_cardinals(display, window, "_NET_WM_STATE", XA_ATOM), modal)) return true;
  }
  return false;
}

}  // namespace

std::optional<XConnection> XConnection::open() {
  auto display = open_display();
  if (!display) return std::nullopt;
  // Ownership passes from the smart pointer to the XConnection, whose destructor closes the
  // display.
  return XConnection(display.release());
}

XConnection::~XConnection() {
  // A moved-from connection holds null and must not be closed, since the object it moved into
  // closes the display.
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

int x_error_count() {
  // A caller may take its first count before anything here has opened a display, so the handler is
  // installed here as well.
  install_error_handler();
  return g_x_errors.load();
}

std::optional<ClientWindows> read_client_windows() {
  auto connection = XConnection::open();
  if (!connection) return std::nullopt;
  return read_client_windows(*connection);
}

std::vector<std::string> window_class_names(std::uint32_t pid) {
  std::vector<std::string> names;
  auto connection = XConnection::open();
  if (!connection) return names;
  Display* d = static_cast<Display*>(connection->display());
  // With True no atom is created: None means nobody on this server has used the name, so there is
  // no list to read.
  if (XInternAtom(d, "_NET_CLIENT_LIST", True) == None) return names;
  for (unsigned long window : read_cardinals(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW)) {
    if (window_pid(d, window) != pid) continue;
    XClassHint hint{};
    if (XGetClassHint(d, window, &hint) == 0) continue;
    // Both strings are allocated by Xlib and belong to the caller, so each is copied and then
    // freed; either may be null.
    for (char* name : {hint.res_name, hint.res_class}) {
      if (name == nullptr) continue;
      names.emplace_back(name);
      XFree(name);
    }
  }
  return names;
}

namespace {

// The window `window` is a shown modal dialog of, if it is one.
std::optional<Window> modal_owner(Display* display, Window window) {
  Window owner = None;
  if (XGetTransientForHint(display, window, &owner) == 0 || owner == None || owner == DefaultRootWindow(display)) {
    return std::nullopt;
  }
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) return std::nullopt;
  if (!has_atom(read_cardinals(display, window, "_NET_WM_STATE", XA_ATOM), XInternAtom(display, "_NET_WM_STATE_MODAL", False))) {
    return std::nullopt;
  }
  return owner;
}

// Shared body of the list readers; without only_pid every managed window is read in full.
std::optional<ClientWindows> read_windows(XConnection& connection, std::optional<std::uint32_t> only_pid) {
  Display* d = static_cast<Display*>(connection.display());
  const Window root = DefaultRootWindow(d);
  const Atom client_list = XInternAtom(d, "_NET_CLIENT_LIST", True);
  if (client_list == None) return std::nullopt;
  ClientWindows result;
  result.active_window = read_active(d);
  const auto current = read_cardinals(d, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);

  std::vector<unsigned long> modal_owners;
  for (unsigned long window : read_cardinals(d, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
    // Windows of other processes are left out of the result, but a modal dialog of theirs can
    // still block a window of the wanted process, so its owner is noted.
    if (only_pid && window_pid(d, window) != *only_pid) {
      if (const auto owner = modal_owner(d, window)) modal_owners.push_back(*owner);
      continue;
    }
    // A window that closed while it was read is left out.
    auto read = read_window(d, window, current);
    if (!read) continue;
    const ClientWindow& client = read->client;
    // Done before the target test, so a modal dialog that is itself too small to be listed still
    // disables its owner.
    if (read->modal && read->viewable && client.transient_for != 0) modal_owners.push_back(client.transient_for);
    if (!is_target(*read)) continue;
    // Reached only for windows that are kept, so active_pid stays 0 when the active window was
    // filtered out or is no target.
    if (window == result.active_window) result.active_pid = client.pid;
    result.windows.push_back(client);
  }
  // A second pass is needed because a dialog may follow its owner in the list: with A, then B
  // modal over A, A is already stored as enabled when B is read.
  for (auto& client : result.windows) {
    if (has_atom(modal_owners, client.window)) client.enabled = false;
  }
  return result;
}

}  // namespace

std::optional<ClientWindows> read_client_windows(XConnection& connection) { return read_windows(connection, std::nullopt); }

std::optional<ClientWindows> read_client_windows(XConnection& connection, std::uint32_t pid) {
  return read_windows(connection, pid);
}
namespace {

// What identifies the answer to one particular ping; is_pong receives it through Xlib's untyped
// argument.
struct PongWanted {
  Atom protocols;
  Atom ping;
  long stamp;
  Window window;
};

// Xlib calls this for queued events while it holds its lock, so it may not call Xlib. The stamp
// keeps a late answer to an earlier ping from passing as the answer to this one.
Bool is_pong(Display*, XEvent* event, XPointer wanted_pointer) {
  const auto* wanted = reinterpret_cast<const PongWanted*>(wanted_pointer);
  return event->type == ClientMessage && event->xclient.message_type == wanted->protocols &&
         event->xclient.format == 32 && static_cast<Atom>(event->xclient.data.l[0]) == wanted->ping &&
         event->xclient.data.l[1] == wanted->stamp && static_cast<Window>(event->xclient.data.l[2]) == wanted->window;
}

}  // namespace

bool ping_window_on(void* connection, unsigned long window, std::chrono::milliseconds limit) {
  auto* display = static_cast<Display*>(connection);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  Atom* offered = nullptr;
  int count = 0;
  bool takes_ping = false;
  if (XGetWMProtocols(display, window, &offered, &count) != 0) {
    for (int i = 0; i < count; ++i) takes_ping = takes_ping || offered[i] == ping;
    XFree(offered);
  }
  if (!takes_ping) return false;
  // The answer goes to the root window, to those who listen there.
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  // XSelectInput replaces this client's whole mask on the root window, so the bits already
  // selected are passed along. The selection stays in place on the connection after the call.
  if ((attributes.your_event_mask & SubstructureNotifyMask) == 0) {
    XSelectInput(display, root, attributes.your_event_mask | SubstructureNotifyMask);
  }
  static long next_stamp = 1;
  PongWanted wanted{protocols, ping, next_stamp++, window};
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(ping);
  event.xclient.data.l[1] = wanted.stamp;
  event.xclient.data.l[2] = static_cast<long>(window);
  // With an empty event mask the server delivers the message to the client that created the
  // window, whatever events that client selected.
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    XEvent answer;
    // Tested before the clock, so an answer already queued counts even when the limit has run out
    // or was zero. Events that do not match stay in the queue for the connection's other users.
    if (XCheckIfEvent(display, &answer, is_pong, reinterpret_cast<XPointer>(&wanted))) return true;
    // Rounded down to whole milliseconds, so less than 1 ms left counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The result of poll is not needed: data, a timeout or a signal all lead back to the check of
    // queue and clock above.
    pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
    ::poll(&descriptor, 1, static_cast<int>(left.count()));
    // Reads what arrived into the queue without taking anything out.
    XEventsQueued(display, QueuedAfterReading);
  }
}

bool ping_window(unsigned long window, std::chrono::milliseconds limit) {
  auto display = open_display();
  if (!display) return false;
  return ping_window_on(display.get(), window, limit);
}

// True means that the server took the message without an error, not that the window manager acted
// on it; active_window tells whether the window became active.
bool request_window_activation(unsigned long window) {
  auto display = open_display();
  if (!display) return false;
  Display* d = display.get();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // source: a pager, which window managers obey
  event.xclient.data.l[1] = CurrentTime;
  const int errors_before = g_x_errors.load();
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  // Neither the send nor its flush waits for the server. The round trip makes sure that an error
  // has been counted before the comparison below.
  XSync(d, False);
  return g_x_errors.load() == errors_before;
}

unsigned long active_window() {
  auto display = open_display();
  if (!display) return 0;
  return read_active(display.get());
}

unsigned long active_window(XConnection& connection) {
  return read_active(static_cast<Display*>(connection.display()));
}

bool input_focus_within(unsigned long window) {
  auto display = open_display();
  if (!display) return false;
  Display* d = display.get();
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  const Window root = DefaultRootWindow(d);
  // Up from the focus towards the root: the window itself or an ancestor of
  // the focus is inside.
  for (Window at = focus; at != None && at != PointerRoot && at != root;) {
    if (at == window) return true;
    Window parent = None;
    Window top = None;
    Window* children = nullptr;
    unsigned count = 0;
    // A window on the path closed during the walk; the answer is then false.
    if (XQueryTree(d, at, &top, &parent, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    at = parent;
  }
  return false;
}

std::optional<ClientWindow> read_client_window(unsigned long window) {
  auto connection = XConnection::open();
  if (!connection) return std::nullopt;
  return read_client_window(*connection, window);
}

// The one window's part of read_client_windows, without reading the facts
// of every other window: only whether a modal one of them stands over it.
std::uint32_t managed_window_pid(XConnection& connection, unsigned long window) {
  Display* d = static_cast<Display*>(connection.display());
  if (XInternAtom(d, "_NET_CLIENT_LIST", True) == None) return 0;
  // Membership is checked first, so the id of an unmanaged window yields 0 even if that window
  // carries a _NET_WM_PID.
  if (!has_atom(read_cardinals(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW), window)) return 0;
  return window_pid(d, window);
}

std::optional<ClientWindow> read_client_window(XConnection& connection, unsigned long window) {
  Display* d = static_cast<Display*>(connection.display());
  const Window root = DefaultRootWindow(d);
  if (XInternAtom(d, "_NET_CLIENT_LIST", True) == None) return std::nullopt;
  const auto managed = read_cardinals(d, root, "_NET_CLIENT_LIST", XA_WINDOW);
  if (!has_atom(managed, window)) return std::nullopt;
  const auto current = read_cardinals(d, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
  auto read = read_window(d, window, current);
  if (!read || !is_target(*read)) return std::nullopt;
  // Every managed window is searched, whatever its process, so a dialog of another program
  // disables this one just as in the full list. It runs last because it costs at least one read
  // per other window.
  if (has_modal_over(d, managed, window)) read->client.enabled = false;
  return std::move(read->client);
}

bool request_window_restore(unsigned long window) {
  auto display = open_display();
  if (!display) return false;
  const int errors_before = g_x_errors.load();
  XMapWindow(display.get(), window);
  // XMapWindow has no reply, so an error such as a closed window would otherwise arrive after the
  // count was compared.
  XSync(display.get(), False);
  return g_x_errors.load() == errors_before;
}

}  // namespace tarvo::platform
