// The material under a translucent window's panels on X11. With a
// compositor and an alpha channel the window paints the tinted rounded
// rectangles itself under its page, and asks the compositor to blur behind
// them through _KDE_NET_WM_BLUR_BEHIND_REGION (compositors without blur
// ignore it). Without a compositor the window's alpha is not honoured: what
// it leaves clear would cover the windows behind it with black, so it is
// cut to the rectangles instead and the page draws its panels opaque.

#include "platform/shell/shell_gtk_state.hpp"
#include "platform/shell/shell_refusals.hpp"

#include <gdk/gdkx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarvo::platform {
namespace {

constexpr const char* kBlurRegion = "_KDE_NET_WM_BLUR_BEHIND_REGION";

bool translucent(const GtkShellWindow& window) {
  GdkScreen* screen = gtk_widget_get_screen(window.window);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  return gdk_screen_is_composited(screen) && rgba != nullptr && gtk_widget_get_visual(window.window) == rgba;
}

// The rounded rectangle in the drawing's logical units.
void rounded_rectangle(cairo_t* cairo, const WindowMaterial::Rect& rect, double scale) {
  const double left = rect.left / scale;
  const double top = rect.top / scale;
  const double width = std::max(0, rect.right - rect.left) / scale;
  const double height = std::max(0, rect.bottom - rect.top) / scale;
  const double rx = std::min(rect.corner_width / 2.0 / scale, width / 2);
  const double ry = std::min(rect.corner_height / 2.0 / scale, height / 2);
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cairo, left, top, width, height);
    return;
  }
  cairo_new_sub_path(cairo);
  cairo_save(cairo);
  cairo_translate(cairo, left, top);
  cairo_scale(cairo, rx, ry);
  const double w = width / rx;
  const double h = height / ry;
  cairo_arc(cairo, w - 1, 1, 1, -M_PI / 2, 0);
  cairo_arc(cairo, w - 1, h - 1, 1, 0, M_PI / 2);
  cairo_arc(cairo, 1, h - 1, 1, M_PI / 2, M_PI);
  cairo_arc(cairo, 1, 1, 1, M_PI, 3 * M_PI / 2);
  cairo_restore(cairo);
  cairo_close_path(cairo);
}

// Sets or removes the blur region and the shape; runs whenever the
// material changes and again when the window comes into sight.
void apply_to_x_window(const GtkShellWindow& window) {
  GdkWindow* surface = gtk_widget_get_window(window.window);
  if (surface == nullptr || !GDK_IS_X11_WINDOW(surface)) return;
  Display* display = GDK_WINDOW_XDISPLAY(surface);
  const Window xid = GDK_WINDOW_XID(surface);
  const Atom blur = XInternAtom(display, kBlurRegion, False);
  if (window.material_translucent && !window.material.rects.empty()) {
    std::vector<long> region;
    for (const auto& rect : window.material.rects) {
      region.insert(region.end(), {rect.left, rect.top, std::max(0, rect.right - rect.left),
                                   std::max(0, rect.bottom - rect.top)});
    }
    XChangeProperty(display, xid, blur, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(region.data()), static_cast<int>(region.size()));
  } else {
    XDeleteProperty(display, xid, blur);
  }
  // A window kept out of sight until its first frame keeps its empty shape;
  // coming into sight applies this again.
  int event_base = 0;
  int error_base = 0;
  if (!window.out_of_sight && XShapeQueryExtension(display, &event_base, &error_base)) {
    if (window.material_translucent || window.material.rects.empty()) {
      XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
    } else {
      std::vector<XRectangle> shape;
      for (const auto& rect : window.material.rects) {
        const int width = std::clamp(rect.right - rect.left, 0, 0xffff);
        const int height = std::clamp(rect.bottom - rect.top, 0, 0xffff);
        shape.push_back({static_cast<short>(std::clamp(rect.left, -0x8000, 0x7fff)),
                         static_cast<short>(std::clamp(rect.top, -0x8000, 0x7fff)), static_cast<unsigned short>(width),
                         static_cast<unsigned short>(height)});
      }
      XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, shape.data(), static_cast<int>(shape.size()), ShapeSet,
                              Unsorted);
    }
  }
  XFlush(display);
}

}  // namespace

void draw_window_material(const GtkShellWindow& window, cairo_t* cairo) {
  if (!window.material_translucent || window.material.rects.empty()) return;
  const double scale = std::max(1, gtk_widget_get_scale_factor(window.window));
  const auto& material = window.material;
  cairo_save(cairo);
  cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cairo, material.red / 255.0, material.green / 255.0, material.blue / 255.0,
                        material.alpha / 255.0);
  for (const auto& rect : material.rects) rounded_rectangle(cairo, rect, scale);
  cairo_fill(cairo);
  cairo_restore(cairo);
}

void shape_to_material(const GtkShellWindow& window) { apply_to_x_window(window); }

ShellExpected<bool> GtkShell::set_window_material(std::string_view label, WindowMaterial material) {
  return run_on_loop(*state_, [state = state_.get(), label = std::string(label),
                               material = std::move(material)]() mutable -> ShellExpected<bool> {
    auto* window = state->find_window(label);
    if (window == nullptr) return tl::unexpected(missing_window_text(label));
    if (!window->config.transparent) return false;
    gtk_widget_realize(window->window);
    window->material = std::move(material);
    window->material_translucent = translucent(*window);
    apply_to_x_window(*window);
    gtk_widget_queue_draw(window->window);
    return window->material_translucent && !window->material.rects.empty();
  });
}

}  // namespace tarvo::platform
