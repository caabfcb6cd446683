#include "platform/desktop/windows_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace tarvo::platform {
namespace {

std::atomic<int> g_x_errors{0};

int record_x_error(Display*, XErrorEvent*) {
  g_x_errors.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// Xlib's default handler ends the process on the first BadWindow; this one
// only counts, and each operation checks the count around its calls.
void install_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(record_x_error); });
}

struct DisplayClose {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

DisplayPtr open_display() {
  install_error_handler();
  return DisplayPtr(XOpenDisplay(nullptr));
}

// The items of a 32-bit property (longs in Xlib's client form).
std::vector<unsigned long> read_cardinals(Display* display, Window window, const char* name, Atom type) {
  const Atom property = XInternAtom(display, name, False);
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  if (XGetWindowProperty(display, window, property, 0, 1 << 16, False, type, &actual_type, &actual_format, &count,
                         &remaining, &data) == Success &&
      data != nullptr) {
    if (actual_format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      items.assign(values, values + count);
    }
    XFree(data);
  }
  return items;
}

std::uint32_t window_pid(Display* display, Window window) {
  const auto pid = read_cardinals(display, window, "_NET_WM_PID", XA_CARDINAL);
  return pid.empty() ? 0 : static_cast<std::uint32_t>(pid.front());
}

bool window_hidden(Display* display, Window window) {
  const Atom hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
  for (unsigned long state : read_cardinals(display, window, "_NET_WM_STATE", XA_ATOM)) {
    if (state == hidden) return true;
  }
  return false;
}

unsigned long read_active(Display* display) {
  const auto active = read_cardinals(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  return active.empty() ? 0 : active.front();
}

}  // namespace

std::optional<ClientWindows> read_client_windows() {
  auto display = open_display();
  if (!display) return std::nullopt;
  Display* d = display.get();
  const Window root = DefaultRootWindow(d);
  const Atom client_list = XInternAtom(d, "_NET_CLIENT_LIST", True);
  if (client_list == None) return std::nullopt;
  ClientWindows result;
  result.active_window = read_active(d);
  for (unsigned long window : read_cardinals(d, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
    const int errors_before = g_x_errors.load();
    ClientWindow client;
    client.window = window;
    client.pid = window_pid(d, window);
    client.hidden = window_hidden(d, window);
    Window owner = None;
    if (XGetTransientForHint(d, window, &owner)) client.transient_for = owner;
    XSync(d, False);
    // A window that closed while it was read is left out.
    if (g_x_errors.load() != errors_before) continue;
    if (window == result.active_window) result.active_pid = client.pid;
    result.windows.push_back(client);
  }
  return result;
}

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
  XSync(d, False);
  return g_x_errors.load() == errors_before;
}

unsigned long active_window() {
  auto display = open_display();
  if (!display) return 0;
  return read_active(display.get());
}

}  // namespace tarvo::platform
