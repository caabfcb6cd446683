#include "desktop/tests/program/x_windows.hpp"

#include <X11/Xutil.h>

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

}  // namespace tarvo::desktop::test
