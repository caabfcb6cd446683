// Where a window stands on its monitor before it shows: a window that
// cannot be resized takes the work area's size where it does not fit there,
// and one that can is never held larger than the work area.

#include "platform/shell/shell_gtk_state.hpp"

#include <algorithm>
#include <cmath>

namespace tarvo::platform {
namespace {

// The monitor a window is about to show on: for a centred window the one
// the pointer is on (where GTK centres it), else the one it stands on.
GdkMonitor* showing_monitor(const GtkShellWindow& entry) {
  GdkDisplay* display = gtk_widget_get_display(entry.window);
  GdkMonitor* monitor = nullptr;
  GdkWindow* surface = gtk_widget_get_window(entry.window);
  if (entry.config.center || surface == nullptr) {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0;
    gint y = 0;
    if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  } else {
    monitor = gdk_display_get_monitor_at_window(display, surface);
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

// What a window manager's frame may add around a decorated window: its
// title bar and borders, not known before the window is first mapped.
constexpr int kFrameAllowance = 40;

// A window the user can resize is never held larger than the work area: on
// a screen smaller than its least size (840 x 540 for the main window on
// 800 x 480) that least size would keep part of the page, and the control
// that has the focus, off the screen. Its least and first sizes shrink to
// what the work area holds, its frame counted; on a screen that holds them
// they stay as configured.
void fit_resizable_to_work_area(GtkShellWindow& entry, const GdkRectangle& area) {
  const auto& config = entry.config;
  const int frame = config.decorations ? kFrameAllowance : 0;
  const int room_width = std::max(1, area.width - frame / 4);
  const int room_height = std::max(1, area.height - frame);
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = std::min(static_cast<int>(std::lround(config.min_width.value_or(0))), room_width);
    hints.min_height = std::min(static_cast<int>(std::lround(config.min_height.value_or(0))), room_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(entry.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (gtk_widget_get_visible(entry.window)) return;
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(entry.window), &width, &height);
  if (width <= room_width && height <= room_height) return;
  gtk_window_resize(GTK_WINDOW(entry.window), std::min(width, room_width), std::min(height, room_height));
  gtk_window_move(GTK_WINDOW(entry.window), area.x, area.y);
}

}  // namespace

// A window the user cannot resize keeps its configured size only where the
// monitor's work area holds it; on a smaller or scaled screen it takes the
// work area's size (the page scrolls inside) and, centred, stands in it.
// Sizes are the toolkit's logical pixels, so the scale is counted.
void fit_to_work_area(GtkShellWindow& entry) {
  const auto& config = entry.config;
  GdkMonitor* monitor = showing_monitor(entry);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return;
  if (config.resizable) {
    fit_resizable_to_work_area(entry, area);
    return;
  }
  const int width = std::min(static_cast<int>(std::lround(config.width)), area.width);
  const int height = std::min(static_cast<int>(std::lround(config.height)), area.height);
  if (entry.view != nullptr) gtk_widget_set_size_request(GTK_WIDGET(entry.view), width, height);
  gtk_window_set_default_size(GTK_WINDOW(entry.window), width, height);
  gtk_window_resize(GTK_WINDOW(entry.window), width, height);
  if (config.center) {
    gtk_window_move(GTK_WINDOW(entry.window), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  }
}

}  // namespace tarvo::platform
