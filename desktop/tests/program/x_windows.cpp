/*
 * Finds windows by title among the root window's direct children and puts questions or requests
 * about them to the X server over the caller's open connection. The title is looked up afresh on
 * each call, so no window id is kept that could go stale. The compositor check needs no window,
 * just the owner of a selection.
 */
#include "desktop/tests/program/x_windows.hpp"

#include <X11/Xutil.h>
#include <fmt/format.h>

namespace tarvo::desktop::test {

namespace {

// The top-level window titled `title`, or none.
std::optional<Window> window_titled(Display* display, std::string_view title) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  // XQueryTree lists children from the bottom of the stack to the top, so of several windows with
  // the same title the lowest is taken.
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name && title == name) found = children[i];
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

std::optional<bool> mapped_on_x_server(Display* display, std::string_view title) {
  const auto window = window_titled(display, title);
  if (!window) return std::nullopt;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, *window, &attributes)) return std::nullopt;
  return attributes.map_state == IsViewable;
}

bool close_on_x_server(Display* display, std::string_view title) {
  const auto window = window_titled(display, title);
  if (!window) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = *window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, *window, False, NoEventMask, &event);
  // XSendEvent just queues the request; this sends it and waits for the server, not for the
  // program to close its window.
  XSync(display, False);
  return true;
}

bool compositor_running(Display* display) {
  const Atom selection = XInternAtom(display, fmt::format("_NET_WM_CM_S{}", DefaultScreen(display)).c_str(), False);
  return XGetSelectionOwner(display, selection) != None;
}

}  // namespace tarvo::desktop::test
