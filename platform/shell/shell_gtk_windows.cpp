// The shell's windows: one GTK toplevel per configured window holding the
// web view, its settings applied from the configuration, its signals
// reported to the shell model (which says what events they make) and its
// file drops turned into page events, and the Shell window operations.

#include "platform/shell/shell_gtk_state.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarvo::platform {
namespace {

// Where a toplevel keeps its entry, for those that hold only the widget.
constexpr const char* kWindowEntryKey = "tarvo-shell-window";
constexpr const char* kUriListTarget = "text/uri-list";

PhysicalPosition outer_position(const GtkShellWindow& window);
void forget_sight_deadline(GtkShellWindow& entry);
void stop_holding_events(GtkShellWindow& entry);
void load_hidden_pages_if_due(GtkShell::State& state);

ShellModel& model_of(GtkShellWindow* window) { return window->state->model; }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  DueWindowEvent close{window->config.label, WindowEvent{.kind = WindowEvent::Kind::close_requested}};
  model_of(window).deliver(close);
  return close.event.prevent_close ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  auto& state = *window->state;
  const std::string label = window->config.label;
  auto destroyed = state.model.remove_window(label);
  std::erase_if(state.listeners, [&](const PageListener& listener) { return listener.window == label; });
  // The toolkit goes on tearing the window down after this handler (unmap,
  // focus loss): nothing may reach the entry any more.
  g_signal_handlers_disconnect_by_data(window->window, window);
  g_object_set_data(G_OBJECT(window->window), kWindowEntryKey, nullptr);
  disconnect_web_view(*window);
  forget_sight_deadline(*window);
  stop_holding_events(*window);
  // The entry and the record go before the handlers run, so that they see
  // the window gone.
  auto entry = std::move(state.windows.extract(label).mapped());
  state.deliver(std::move(destroyed));
}

Atom focus_loss_mark_atom(Display* display);
bool set_marker(GtkShellWindow& entry, Atom (*atom)(Display*));

void on_active_changed(GObject* object, GParamSpec*, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  auto& state = *window->state;
  const bool active = gtk_window_is_active(GTK_WINDOW(object)) != FALSE;
  if (!active && set_marker(*window, focus_loss_mark_atom)) {
    ++window->focus_loss_marks;
    window->focus_loss_pending = true;
    return;
  }
  if (active) {
    // Back before its marker: the loss was a step of a focus move.
    window->focus_loss_pending = false;
    // The focus came to this window from another of ours, which lost it first.
    for (auto& [label, other] : state.windows) {
      if (other.get() != window && std::exchange(other->focus_loss_pending, false))
        state.deliver(state.model.report_focus(label, false));
    }
  }
  state.deliver(model_of(window).report_focus(window->config.label, active));
}

bool may_take_focus(GtkShellWindow& window) {
  auto record = window.state->model.window(window.config.label);
  return record && record->focusable;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  model_of(window).place(window->config.label, outer_position(*window));
  // The X server gives the focus to viewable windows only: a window that
  // takes the focus on its first showing gets it once it is on screen.
  if (std::exchange(window->focus_when_mapped, false) && may_take_focus(*window))
    present_window(window->window);
  window->state->deliver(model_of(window).report_on_screen(window->config.label, true));
  return FALSE;
}

gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  window->state->deliver(model_of(window).report_on_screen(window->config.label, false));
  return FALSE;
}

Atom hide_mark_atom(Display* display) {
  static const Atom atom = XInternAtom(display, "_TARVO_HIDE_MARK", False);
  return atom;
}

Atom focus_loss_mark_atom(Display* display) {
  static const Atom atom = XInternAtom(display, "_TARVO_FOCUS_LOSS_MARK", False);
  return atom;
}

// The notice of a hide's marker: the X server has delivered all it reports
// of that hide, so a show that waited for it goes ahead.
void hide_marker_returned(GtkShell::State& state, const std::string& label, GtkShellWindow& entry) {
  if (entry.hide_marks > 0 && --entry.hide_marks == 0 && std::exchange(entry.show_after_hide, false)) {
    // After the toolkit has handled the events read with this one.
    (void)state.enqueue([&state, label] {
      if (auto* shown = state.find_window(label)) show_window_now(*shown);
    });
  }
}

// The notice of a focus loss's marker: what the server reported of earlier
// requests has been read, so a window still inactive has lost the focus.
void focus_loss_marker_returned(GtkShell::State& state, const std::string& label, GtkShellWindow& entry) {
  if (entry.focus_loss_marks == 0 || --entry.focus_loss_marks > 0) return;
  // After the toolkit has handled the focus events read with this one.
  (void)state.enqueue([&state, label] {
    auto* window = state.find_window(label);
    if (!window || window->focus_loss_marks > 0 || !window->focus_loss_pending) return;
    window->focus_loss_pending = false;
    if (gtk_window_is_active(GTK_WINDOW(window->window))) return;
    state.deliver(state.model.report_focus(label, false));
  });
}

GdkFilterReturn on_marker(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* event = static_cast<XEvent*>(native);
  if (event->type != PropertyNotify) return GDK_FILTER_CONTINUE;
  Display* display = event->xproperty.display;
  const bool hide = event->xproperty.atom == hide_mark_atom(display);
  if (!hide && event->xproperty.atom != focus_loss_mark_atom(display)) return GDK_FILTER_CONTINUE;
  auto& state = *static_cast<GtkShell::State*>(data);
  for (auto& [label, entry] : state.windows) {
    GdkWindow* surface = gtk_widget_get_window(entry->window);
    if (!surface || GDK_WINDOW_XID(surface) != event->xproperty.window) continue;
    if (hide) {
      hide_marker_returned(state, label, *entry);
    } else {
      focus_loss_marker_returned(state, label, *entry);
    }
    break;
  }
  return GDK_FILTER_REMOVE;
}

// Sets the marker property `atom` on the window's X window, whose change
// the server reports after everything it reports of the requests before
// it; false when the window has no X window.
bool set_marker(GtkShellWindow& entry, Atom (*atom)(Display*)) {
  GdkWindow* surface = gtk_widget_get_window(entry.window);
  if (!surface || !GDK_IS_X11_WINDOW(surface)) return false;
  if (!entry.state->mark_filter_installed) {
    gdk_window_add_filter(nullptr, on_marker, entry.state);
    entry.state->mark_filter_installed = true;
  }
  gdk_window_set_events(surface, static_cast<GdkEventMask>(gdk_window_get_events(surface) | GDK_PROPERTY_CHANGE_MASK));
  Display* display = GDK_WINDOW_XDISPLAY(surface);
  const unsigned char mark = 1;
  XChangeProperty(display, GDK_WINDOW_XID(surface), atom(display), XA_CARDINAL, 8, PropModeReplace, &mark, 1);
  return true;
}

PhysicalPosition outer_position(const GtkShellWindow& window) {
  int x = 0;
  int y = 0;
  gtk_window_get_position(GTK_WINDOW(window.window), &x, &y);
  const int scale = gtk_widget_get_scale_factor(window.window);
  return {x * scale, y * scale};
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  window->state->deliver(model_of(window).report_position(window->config.label, outer_position(*window)));
  return FALSE;
}

// A translucent window's surface keeps what the last frame left where the
// page now draws nothing (a closed card, a closed dialog): each frame
// starts from a cleared surface, before the web view draws over it.
gboolean clear_before_drawing(GtkWidget*, cairo_t* cairo, gpointer data) {
  cairo_save(cairo);
  cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cairo, 0, 0, 0, 0);
  cairo_paint(cairo);
  cairo_restore(cairo);
  draw_window_material(*static_cast<GtkShellWindow*>(data), cairo);
  return FALSE;
}

void apply_config(GtkShellWindow& entry) {
  const auto& config = entry.config;
  auto* window = GTK_WINDOW(entry.window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(std::lround(config.width)),
                              static_cast<int>(std::lround(config.height)));
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(config.min_width.value_or(0)));
    hints.min_height = static_cast<int>(std::lround(config.min_height.value_or(0)));
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_resizable(window, config.resizable);
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(entry.window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(entry.window, visual);
    gtk_widget_set_app_paintable(entry.window, TRUE);
    g_signal_connect(entry.window, "draw", G_CALLBACK(clear_before_drawing), &entry);
  }
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
  // `shadow` is drawn by the window manager on X11 and cannot be asked for.
  gtk_window_set_accept_focus(window, config.focusable);
  gtk_window_set_focus_on_map(window, config.focusable && config.focus);
  if (config.visible_on_all_workspaces) gtk_window_stick(window);
}

// ---------------------------------------------------------------- file drops

void send_file_drag(GtkShellWindow& window, std::string_view event, const std::string& payload_text) {
  deliver_event(*window.state, window.config.label, std::string(event), payload_text);
}

// A dropped URI as a path of this machine: a file URI without a host, or
// naming this host.
std::optional<std::string> local_path(const std::string& uri) {
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
  const bool local = path != nullptr && (host == nullptr || std::strcmp(host, "localhost") == 0 ||
                                         std::strcmp(host, g_get_host_name()) == 0);
  std::optional<std::string> result;
  if (local) result = std::string(path);
  g_free(path);
  g_free(host);
  return result;
}

GdkAtom uri_list_target(GtkWidget* widget, GdkDragContext* context) {
  return gtk_drag_dest_find_target(widget, context, nullptr);
}

// The page reads the dropped files and leaves them where they are: never a
// move, after which the source would remove the user's files.
GdkDragAction taken_action(GdkDragContext* context) {
  const GdkDragAction offered = gdk_drag_context_get_actions(context);
  if ((offered & GDK_ACTION_COPY) != 0) return GDK_ACTION_COPY;
  if ((offered & GDK_ACTION_LINK) != 0) return GDK_ACTION_LINK;
  return static_cast<GdkDragAction>(0);
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  // Only drags that carry files are the page's business.
  const GdkDragAction action = uri_list_target(widget, context) == GDK_NONE ? static_cast<GdkDragAction>(0)
                                                                              : taken_action(context);
  gdk_drag_status(context, action, time);
  if (action != 0) file_drag_moved(*static_cast<GtkShellWindow*>(data));
  return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  if (window->file_drag_inside) file_drag_left(*window);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  const GdkAtom target = uri_list_target(widget, context);
  if (target == GDK_NONE || taken_action(context) == 0) return FALSE;
  file_drop_started(*static_cast<GtkShellWindow*>(data));
  gtk_drag_get_data(widget, context, target, time);
  return TRUE;
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = list; *uri; ++uri) uris.emplace_back(*uri);
    g_strfreev(list);
  }
  files_dropped(*static_cast<GtkShellWindow*>(data), uris);
  gtk_drag_finish(context, !uris.empty(), FALSE, time);
}

// The toplevel takes the drops in place of the web view (attach_web_view
// turns the view's own off), which would otherwise open a dropped file as
// the window's page.
void take_file_drops(GtkShellWindow& entry) {
  GtkTargetEntry targets[] = {{const_cast<gchar*>(kUriListTarget), 0, 0}};
  gtk_drag_dest_set(entry.window, static_cast<GtkDestDefaults>(0), targets, G_N_ELEMENTS(targets),
                    static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
  g_object_set_data(G_OBJECT(entry.window), kWindowEntryKey, &entry);
  g_signal_connect(entry.window, "drag-motion", G_CALLBACK(on_drag_motion), &entry);
  g_signal_connect(entry.window, "drag-leave", G_CALLBACK(on_drag_leave), &entry);
  g_signal_connect(entry.window, "drag-drop", G_CALLBACK(on_drag_drop), &entry);
  g_signal_connect(entry.window, "drag-data-received", G_CALLBACK(on_drag_data_received), &entry);
}

void connect_signals(GtkShellWindow& entry) {
  g_signal_connect(entry.window, "delete-event", G_CALLBACK(on_delete), &entry);
  g_signal_connect(entry.window, "destroy", G_CALLBACK(on_destroy), &entry);
  g_signal_connect(entry.window, "notify::is-active", G_CALLBACK(on_active_changed), &entry);
  g_signal_connect(entry.window, "map-event", G_CALLBACK(on_map), &entry);
  g_signal_connect(entry.window, "unmap-event", G_CALLBACK(on_unmap), &entry);
  g_signal_connect(entry.window, "configure-event", G_CALLBACK(on_configure), &entry);
}

// ---------------------------------------------------------------- first frame

// How long a translucent window waits out of sight for its page's first
// frame; a page that loads at all draws one well within it.
constexpr guint kFirstFrameWaitMs = 3000;

void forget_sight_deadline(GtkShellWindow& entry) {
  if (entry.sight_deadline != 0) g_source_remove(std::exchange(entry.sight_deadline, 0));
}

// The shapes are set on the X window behind the toolkit's back: told of an
// empty shape, GTK would stop drawing the window, and its page would then
// never finish a frame.
void bring_into_sight(GtkShellWindow& entry) {
  forget_sight_deadline(entry);
  if (!std::exchange(entry.out_of_sight, false)) return;
  GdkWindow* surface = gtk_widget_get_window(entry.window);
  if (!surface || !GDK_IS_X11_WINDOW(surface)) return;
  Display* display = GDK_WINDOW_XDISPLAY(surface);
  // The server exposes the window, and the toolkit draws the page's frame;
  // with no background of its own the window shows what was under it until
  // then, not a black fill.
  XSetWindowBackgroundPixmap(display, GDK_WINDOW_XID(surface), None);
  XShapeCombineMask(display, GDK_WINDOW_XID(surface), ShapeBounding, 0, 0, None, ShapeSet);
  XShapeCombineMask(display, GDK_WINDOW_XID(surface), ShapeInput, 0, 0, None, ShapeSet);
  shape_to_material(entry);
  XFlush(display);
}

gboolean first_frame_overdue(gpointer data) {
  auto& entry = *static_cast<GtkShellWindow*>(data);
  entry.sight_deadline = 0;
  bring_into_sight(entry);
  return G_SOURCE_REMOVE;
}

// The page says its frame is drawn once the frame has left the page, which
// can be before the view holds it: the window comes into sight after the
// view's next drawing (the toolkit then draws the frame again on exposure),
// or after a short wait where the view held the frame already.
constexpr guint kFrameHandOverWaitMs = 200;

gboolean after_view_drawn(GtkWidget*, cairo_t*, gpointer data) {
  auto& entry = *static_cast<GtkShellWindow*>(data);
  if (entry.out_of_sight && entry.page_drawn) {
    (void)entry.state->enqueue([state = entry.state, label = entry.config.label] {
      if (auto* window = state->find_window(label)) bring_into_sight(*window);
    });
  }
  return FALSE;
}

void keep_out_of_sight(GtkShellWindow& entry) {
  int event_base = 0;
  int error_base = 0;
  gtk_widget_realize(entry.window);
  GdkWindow* surface = gtk_widget_get_window(entry.window);
  if (!surface || !GDK_IS_X11_WINDOW(surface)) return;
  Display* display = GDK_WINDOW_XDISPLAY(surface);
  if (!XShapeQueryExtension(display, &event_base, &error_base)) return;
  XShapeCombineRectangles(display, GDK_WINDOW_XID(surface), ShapeBounding, 0, 0, nullptr, 0, ShapeSet, YXBanded);
  XShapeCombineRectangles(display, GDK_WINDOW_XID(surface), ShapeInput, 0, 0, nullptr, 0, ShapeSet, YXBanded);
  if (!entry.drawing_watched) {
    g_signal_connect_after(entry.view, "draw", G_CALLBACK(after_view_drawn), &entry);
    entry.drawing_watched = true;
  }
  entry.out_of_sight = true;
  entry.sight_deadline = g_timeout_add(kFirstFrameWaitMs, first_frame_overdue, &entry);
}

// ---------------------------------------------------------------- page loads

// How long after its load or first frame, whichever comes first, a page that
// loaded when shown still gets the events held for it: its listeners
// register as its parts mount, right after either. A page that fails to load
// ends the hold as well.
constexpr guint kEventHoldAfterStartMs = 2000;

void stop_holding_events(GtkShellWindow& entry) {
  if (entry.hold_deadline != 0) g_source_remove(std::exchange(entry.hold_deadline, 0));
  entry.holding_events = false;
  entry.held_events.clear();
}

gboolean event_hold_over(gpointer data) {
  auto& entry = *static_cast<GtkShellWindow*>(data);
  entry.hold_deadline = 0;
  stop_holding_events(entry);
  return G_SOURCE_REMOVE;
}

void end_event_hold_soon(GtkShellWindow& entry) {
  if (entry.holding_events && entry.hold_deadline == 0)
    entry.hold_deadline = g_timeout_add(kEventHoldAfterStartMs, event_hold_over, &entry);
}

// All windows' pages run in one web process, which does one thing at a time:
// the pages of hidden windows parsing and rendering at start would hold back
// the first frame of the page the user is looking at. They load once every
// window on screen has drawn its first frame, once nothing waits for one (no
// window on screen, or the waiting one hidden again), or after the first-frame
// wait above at the latest. A hidden window that is shown loads at once; one
// configured to load when shown waits for that.
void load_all_pages(GtkShell::State& state) {
  state.hidden_pages_waiting = false;
  if (state.hidden_pages_deadline != 0) g_source_remove(std::exchange(state.hidden_pages_deadline, 0));
  for (auto& [label, entry] : state.windows) {
    if (!entry->config.load_when_shown) request_page(*entry);
  }
}

gboolean hidden_pages_overdue(gpointer data) {
  auto& state = *static_cast<GtkShell::State*>(data);
  state.hidden_pages_deadline = 0;
  load_all_pages(state);
  return G_SOURCE_REMOVE;
}

bool waits_for_first_frame(const GtkShellWindow& entry) {
  return entry.page_requested && !entry.page_drawn && gtk_widget_get_visible(entry.window);
}

void load_hidden_pages_if_due(GtkShell::State& state) {
  if (!state.hidden_pages_waiting) return;
  const bool waiting = std::any_of(state.windows.begin(), state.windows.end(),
                                   [](const auto& window) { return waits_for_first_frame(*window.second); });
  if (!waiting) load_all_pages(state);
}

// Runs once the loop's first tasks (which show the windows the program
// starts with) are done.
void load_hidden_pages_later(GtkShell::State& state) {
  state.hidden_pages_waiting = true;
  state.hidden_pages_deadline = g_timeout_add(kFirstFrameWaitMs, hidden_pages_overdue, &state);
  load_hidden_pages_if_due(state);
}

}  // namespace

// The view of a window whose page loads when shown is made then too: until
// its page starts it would hold a page of its own in the web process.
void attach_web_view(GtkShellWindow& entry) {
  if (entry.view != nullptr) return;
  auto& state = *entry.state;
  WebKitWebView* related = nullptr;
  for (const auto& [label, window] : state.windows) {
    if (window->view != nullptr) {
      related = window->view;
      break;
    }
  }
  entry.view = create_web_view(state, entry, related);
  const auto& config = entry.config;
  // A window the user cannot resize takes its content's size in GTK: the
  // view asks for the configured size so the window keeps it.
  if (!config.resizable)
    gtk_widget_set_size_request(GTK_WIDGET(entry.view), static_cast<int>(std::lround(config.width)),
                                static_cast<int>(std::lround(config.height)));
  if (config.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(entry.view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(entry.window), GTK_WIDGET(entry.view));
  gtk_widget_show(GTK_WIDGET(entry.view));
  gtk_drag_dest_unset(GTK_WIDGET(entry.view));
}

void request_page(GtkShellWindow& entry) {
  if (std::exchange(entry.page_requested, true)) return;
  attach_web_view(entry);
  entry.holding_events = entry.config.load_when_shown;
  const std::string uri = fmt::format("{}/{}", kAppOrigin, entry.config.url);
  webkit_web_view_load_uri(entry.view, uri.c_str());
}

void page_loaded(GtkShellWindow& entry) {
  end_event_hold_soon(entry);
  if (!entry.out_of_sight || entry.page_drawn) return;
  forget_sight_deadline(entry);
  entry.sight_deadline = g_timeout_add(kFirstFrameWaitMs, first_frame_overdue, &entry);
}

void page_frame_drawn(GtkShellWindow& entry) {
  const bool first = !std::exchange(entry.page_drawn, true);
  if (first) load_hidden_pages_if_due(*entry.state);
  if (first) end_event_hold_soon(entry);
  if (!first || !entry.out_of_sight) return;
  forget_sight_deadline(entry);
  entry.sight_deadline = g_timeout_add(kFrameHandOverWaitMs, first_frame_overdue, &entry);
}

void present_window(GtkWidget* window) {
  guint32 time = gtk_get_current_event_time();
  GdkWindow* surface = gtk_widget_get_window(window);
  if (time == GDK_CURRENT_TIME && surface != nullptr && GDK_IS_X11_WINDOW(surface)) {
    time = gdk_x11_get_server_time(surface);
  }
  gtk_window_present_with_time(GTK_WINDOW(window), time);
}

void show_window_now(GtkShellWindow& entry) {
  if (entry.hide_marks > 0) {
    entry.show_after_hide = true;
    return;
  }
  const bool first = entry.state->model.show(entry.config.label).value_or(false);
  const bool may_focus = may_take_focus(entry);
  if (first && entry.config.focus && may_focus) entry.focus_when_mapped = true;
  if (std::exchange(entry.focus_after_show, false) && may_focus) entry.focus_when_mapped = true;
  request_page(entry);
  fit_to_work_area(entry);
  if (entry.config.transparent && !entry.page_drawn && !entry.out_of_sight) keep_out_of_sight(entry);
  gtk_widget_show(entry.window);
}

void hide_window_now(GtkShellWindow& entry) {
  entry.show_after_hide = false;
  entry.focus_after_show = false;
  (void)entry.state->model.hide(entry.config.label);
  const bool shown = gtk_widget_get_visible(entry.window);
  gtk_widget_hide(entry.window);
  if (shown && set_marker(entry, hide_mark_atom)) ++entry.hide_marks;
  load_hidden_pages_if_due(*entry.state);
}

void file_drag_moved(GtkShellWindow& window) {
  ++window.file_drag_serial;
  const bool entering = !std::exchange(window.file_drag_inside, true);
  send_file_drag(window, entering ? kFileDragEnterEvent : kFileDragOverEvent, "null");
}

void file_drag_left(GtkShellWindow& window) {
  const uint64_t serial = ++window.file_drag_serial;
  auto* state = window.state;
  (void)state->enqueue([state, label = window.config.label, serial] {
    auto* left = state->find_window(label);
    if (!left || left->file_drag_serial != serial || !std::exchange(left->file_drag_inside, false)) return;
    send_file_drag(*left, kFileDragLeaveEvent, "null");
  });
}

void file_drop_started(GtkShellWindow& window) { ++window.file_drag_serial; }

void files_dropped(GtkShellWindow& window, std::span<const std::string> uris) {
  ++window.file_drag_serial;
  window.file_drag_inside = false;
  nlohmann::json paths = nlohmann::json::array();
  for (const auto& uri : uris)
    if (auto path = local_path(uri)) paths.push_back(*path);
  const nlohmann::json payload = {{"paths", std::move(paths)}};
  send_file_drag(window, kFileDragDropEvent,
                 payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

GtkShellWindow* shell_window_of(GtkWidget* toplevel) {
  return static_cast<GtkShellWindow*>(g_object_get_data(G_OBJECT(toplevel), kWindowEntryKey));
}

GtkShellWindow* GtkShell::State::find_window(std::string_view label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

void GtkShell::State::deliver(DueWindowEvents events) {
  for (auto& due : events) model.deliver(due);
}

void create_windows(GtkShell::State& state) {
  for (const auto& config : state.options.windows) {
    auto entry = std::make_unique<GtkShellWindow>();
    entry->state = &state;
    entry->config = config;
    entry->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    apply_config(*entry);
    connect_signals(*entry);
    take_file_drops(*entry);
    auto& placed = *entry;
    state.windows.insert_or_assign(config.label, std::move(entry));
    if (!config.load_when_shown) attach_web_view(placed);
    if (config.visible) show_window_now(placed);
  }
  // After the tasks queued before the loop, which show the windows the
  // program starts with.
  (void)state.enqueue([&state] { load_hidden_pages_later(state); });
}

void destroy_windows(GtkShell::State& state) {
  if (std::exchange(state.mark_filter_installed, false)) gdk_window_remove_filter(nullptr, on_marker, &state);
  state.hidden_pages_waiting = false;
  if (state.hidden_pages_deadline != 0) g_source_remove(std::exchange(state.hidden_pages_deadline, 0));
  auto windows = std::move(state.windows);
  state.windows.clear();
  for (auto& [label, entry] : windows) {
    // Shutting down is not the user closing windows: no events.
    g_signal_handlers_disconnect_by_data(entry->window, entry.get());
    g_object_set_data(G_OBJECT(entry->window), kWindowEntryKey, nullptr);
    disconnect_web_view(*entry);
    forget_sight_deadline(*entry);
    stop_holding_events(*entry);
    gtk_widget_destroy(entry->window);
  }
  state.model.clear();
}

// ---------------------------------------------------------------- Shell window operations

namespace {

template <class T, class F>
ShellExpected<T> with_window(GtkShell::State& state, std::string_view label, F work) {
  return run_on_loop(state, [&state, label = std::string(label), work = std::move(work)]() -> ShellExpected<T> {
    auto* window = state.find_window(label);
    if (!window) return tl::unexpected(missing_window_text(label));
    return work(*window);
  });
}

uint32_t physical(int logical, int scale) { return static_cast<uint32_t>(std::max(0, logical * scale)); }

}  // namespace

bool GtkShell::has_window(std::string_view label) const { return state_->model.has_window(label); }

std::vector<std::string> GtkShell::window_labels() const { return state_->model.labels(); }

ShellResult GtkShell::show_window(std::string_view label) {
  return with_window<void>(*state_, label, [](GtkShellWindow& window) -> ShellResult {
    show_window_now(window);
    return {};
  });
}

ShellResult GtkShell::hide_window(std::string_view label) {
  return with_window<void>(*state_, label, [](GtkShellWindow& window) -> ShellResult {
    hide_window_now(window);
    return {};
  });
}

ShellResult GtkShell::focus_window(std::string_view label) {
  return with_window<void>(*state_, label, [](GtkShellWindow& window) -> ShellResult {
    if (window.show_after_hide) {
      window.focus_after_show = true;
      return {};
    }
    if (auto allowed = window.state->model.may_focus(window.config.label); !allowed) return allowed;
    present_window(window.window);
    return {};
  });
}

ShellResult GtkShell::unminimize_window(std::string_view label) {
  return with_window<void>(*state_, label, [](GtkShellWindow& window) -> ShellResult {
    gtk_window_deiconify(GTK_WINDOW(window.window));
    return {};
  });
}

ShellResult GtkShell::set_window_focusable(std::string_view label, bool focusable) {
  return with_window<void>(*state_, label, [focusable](GtkShellWindow& window) -> ShellResult {
    auto& model = window.state->model;
    if (auto set = model.set_focusable(window.config.label, focusable); !set) return set;
    const bool shown_once = model.window(window.config.label).value_or(ShellWindowRecord{}).shown_once;
    gtk_window_set_accept_focus(GTK_WINDOW(window.window), focusable);
    gtk_window_set_focus_on_map(GTK_WINDOW(window.window), focusable && window.config.focus && !shown_once);
    return {};
  });
}

ShellResult GtkShell::set_window_position(std::string_view label, PhysicalPosition position) {
  return with_window<void>(*state_, label, [state = state_.get(), position](GtkShellWindow& window) -> ShellResult {
    // GTK places windows in logical pixels.
    const int scale = gtk_widget_get_scale_factor(window.window);
    const auto before = outer_position(window);
    gtk_window_move(GTK_WINDOW(window.window), position.x / scale, position.y / scale);
    // A window off screen gets no configure event from the X server; the
    // move is reported here, after the operation, as for a shown window.
    const auto record = state->model.window(window.config.label);
    if (record && !record->on_screen) {
      auto moved = state->model.report_move(window.config.label, before, outer_position(window));
      if (!moved.empty())
        (void)state->enqueue([state, label = window.config.label, moved = std::move(moved)]() mutable {
          if (state->find_window(label)) state->deliver(std::move(moved));
        });
    }
    return {};
  });
}

ShellResult GtkShell::start_window_drag(std::string_view label) {
  return with_window<void>(*state_, label, [](GtkShellWindow& window) -> ShellResult {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return tl::unexpected(std::string(kPointerUnavailableText));
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window.window), 1, x, y, gtk_get_current_event_time());
    return {};
  });
}

ShellExpected<bool> GtkShell::is_window_visible(std::string_view label) const {
  return with_window<bool>(*state_, label, [](GtkShellWindow& window) {
    return window.state->model.window(window.config.label).value_or(ShellWindowRecord{}).visible;
  });
}

ShellExpected<bool> GtkShell::is_window_focused(std::string_view label) const {
  return with_window<bool>(*state_, label, [](GtkShellWindow& window) {
    return window.state->model.window(window.config.label).value_or(ShellWindowRecord{}).focused;
  });
}

ShellExpected<bool> GtkShell::is_window_minimized(std::string_view label) const {
  return with_window<bool>(*state_, label, [](GtkShellWindow& window) {
    GdkWindow* surface = gtk_widget_get_window(window.window);
    return surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

ShellExpected<PhysicalPosition> GtkShell::window_outer_position(std::string_view label) const {
  return with_window<PhysicalPosition>(*state_, label, [](GtkShellWindow& window) { return outer_position(window); });
}

ShellExpected<PhysicalSize> GtkShell::window_outer_size(std::string_view label) const {
  return with_window<PhysicalSize>(*state_, label, [](GtkShellWindow& window) {
    const int scale = gtk_widget_get_scale_factor(window.window);
    GdkWindow* surface = gtk_widget_get_window(window.window);
    if (surface && gtk_widget_get_mapped(window.window)) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(surface, &frame);
      return PhysicalSize{physical(frame.width, scale), physical(frame.height, scale)};
    }
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window.window), &width, &height);
    return PhysicalSize{physical(width, scale), physical(height, scale)};
  });
}

ShellExpected<PhysicalSize> GtkShell::window_inner_size(std::string_view label) const {
  return with_window<PhysicalSize>(*state_, label, [](GtkShellWindow& window) {
    const int scale = gtk_widget_get_scale_factor(window.window);
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window.window), &width, &height);
    return PhysicalSize{physical(width, scale), physical(height, scale)};
  });
}

ShellExpected<double> GtkShell::window_scale_factor(std::string_view label) const {
  return with_window<double>(*state_, label, [](GtkShellWindow& window) {
    return static_cast<double>(gtk_widget_get_scale_factor(window.window));
  });
}

}  // namespace tarvo::platform
