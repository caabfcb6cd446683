// The material under a translucent window's panels on X11. With a
// compositor and an alpha channel the window paints the tinted rounded
// rectangles itself under its page, and asks the compositor to blur behind
// them through _KDE_NET_WM_BLUR_BEHIND_REGION (compositors without blur
// ignore it). Without a compositor the window's alpha is not honoured: what
// it leaves clear would cover the windows behind it with black, so it is
// cut to the rounded rectangles instead, with the tint opaque under them,
// and the page draws its panels opaque.

#include "platform/shell/shell_gtk_state.hpp"
#include "platform/shell/shell_refusals.hpp"

#include <gdk/gdkx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarvo::platform {
namespace {

constexpr const char* kBlurRegion = "_KDE_NET_WM_BLUR_BEHIND_REGION";
// The tint's opacity where the compositor does not blur: what lies behind
// would show sharp through any translucency, the main window's text among
// it, so nothing of it shows.
constexpr std::uint8_t kUnblurredTintAlpha = 255;

// A compositor that blurs behind windows says so by putting a property of
// the blur region's name on the root window (KWin does); one that says
// nothing (xcompmgr, picom) is taken to show what lies behind unblurred.
bool compositor_blurs(Display* display, Window root) {
  const Atom blur = XInternAtom(display, kBlurRegion, True);
  if (blur == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int read = XGetWindowProperty(display, root, blur, 0, 1, False, AnyPropertyType, &type, &format, &count,
                                      &after, &data);
  if (data != nullptr) XFree(data);
  return read == Success && type != None;
}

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

// The shape of one rounded rectangle in window pixels, as rows: a pixel
// belongs to it when its centre lies inside the rounded outline the page
// draws, so the corners the page leaves clear are cut away, not shown black.
void add_rounded_shape(const WindowMaterial::Rect& rect, std::vector<XRectangle>& shape) {
  const int width = std::clamp(rect.right - rect.left, 0, 0xffff);
  const int height = std::clamp(rect.bottom - rect.top, 0, 0xffff);
  if (width == 0 || height == 0) return;
  const double rx = std::min(rect.corner_width / 2.0, width / 2.0);
  const double ry = std::min(rect.corner_height / 2.0, height / 2.0);
  const auto add = [&](int top, int rows, int inset) {
    if (rows <= 0 || 2 * inset >= width) return;
    shape.push_back({static_cast<short>(std::clamp(rect.left + inset, -0x8000, 0x7fff)),
                     static_cast<short>(std::clamp(rect.top + top, -0x8000, 0x7fff)),
                     static_cast<unsigned short>(width - 2 * inset), static_cast<unsigned short>(rows)});
  };
  // How far in from each side row `y` starts.
  const auto inset_of = [&](int y) {
    if (rx <= 0 || ry <= 0) return 0;
    const double centre = y + 0.5;
    const double dy = centre < ry ? ry - centre : centre > height - ry ? centre - (height - ry) : 0.0;
    if (dy <= 0) return 0;
    const double across = rx * std::sqrt(std::max(0.0, 1.0 - (dy / ry) * (dy / ry)));
    return static_cast<int>(std::ceil(rx - across - 0.5));
  };
  int run_top = 0;
  int run_inset = inset_of(0);
  for (int y = 1; y <= height; ++y) {
    const int inset = y < height ? inset_of(y) : -1;
    if (inset == run_inset) continue;
    add(run_top, y - run_top, run_inset);
    run_top = y;
    run_inset = inset;
  }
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
      for (const auto& rect : window.material.rects) add_rounded_shape(rect, shape);
      XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, shape.data(), static_cast<int>(shape.size()), ShapeSet,
                              Unsorted);
    }
  }
  XFlush(display);
}

// Whether the window is translucent now, and blurred, read from the
// screen; then the region, the shape and the drawing follow.
void take_screen_state(GtkShellWindow& window) {
  window.material_translucent = translucent(window);
  GdkWindow* surface = gtk_widget_get_window(window.window);
  window.material_blurred = window.material_translucent && surface != nullptr && GDK_IS_X11_WINDOW(surface) &&
                            compositor_blurs(GDK_WINDOW_XDISPLAY(surface),
                                             GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(surface))));
  apply_to_x_window(window);
  gtk_widget_queue_draw(window.window);
}

// A compositor that stops while the window is shown leaves its clear parts
// black, one that starts leaves it cut: the window takes the new state at
// once. The handler goes with the window's other handlers when it is
// destroyed.
void on_composited_changed(GtkWidget*, gpointer data) {
  auto& window = *static_cast<GtkShellWindow*>(data);
  if (!window.material.rects.empty()) take_screen_state(window);
}

}  // namespace

void draw_window_material(const GtkShellWindow& window, cairo_t* cairo) {
  if (window.material.rects.empty()) return;
  const double scale = std::max(1, gtk_widget_get_scale_factor(window.window));
  const auto& material = window.material;
  cairo_save(cairo);
  cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
  // Without a compositor the tint is laid opaque: the shape takes in every
  // pixel a panel's edge touches, and what the page leaves clear there (an
  // edge it rounds to whole pixels, the outside of a corner's curve) then
  // shows the panel's colour instead of black.
  const std::uint8_t alpha = !window.material_translucent ? std::uint8_t{255}
                             : window.material_blurred    ? material.alpha
                                                          : std::max(material.alpha, kUnblurredTintAlpha);
  cairo_set_source_rgba(cairo, material.red / 255.0, material.green / 255.0, material.blue / 255.0, alpha / 255.0);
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
    if (!std::exchange(window->material_watched, true)) {
      g_signal_connect(window->window, "composited-changed", G_CALLBACK(on_composited_changed), window);
    }
    take_screen_state(*window);
    return window->material_translucent && !window->material.rects.empty();
  });
}

}  // namespace tarvo::platform
