#include "desktop/tests/program/x_windows.hpp"

#include <X11/Xutil.h>
#include <fmt/format.h>

namespace tarvo::desktop::test {

std::optional<bool> mapped_on_x_server(Display* display, std::string_view title) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return std::nullopt;
  std::optional<bool> mapped;
  for (unsigned i = 0; i < count && !mapped; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name && title == name) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, children[i], &attributes)) mapped = attributes.map_state == IsViewable;
    }
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return mapped;
}

bool compositor_running(Display* display) {
  const Atom selection = XInternAtom(display, fmt::format("_NET_WM_CM_S{}", DefaultScreen(display)).c_str(), False);
  return XGetSelectionOwner(display, selection) != None;
}

}  // namespace tarvo::desktop::test
