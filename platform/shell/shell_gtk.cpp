#include "platform/shell/shell_gtk.hpp"

#include "common/logging/logging.hpp"
#include "platform/input/accelerator.hpp"
#include "platform/process/free_heap.hpp"
#include "platform/shell/shell_gtk_state.hpp"

#include <fmt/format.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <exception>
#include <system_error>

namespace tarvo::platform {
namespace {

auto log() { return common::logger("tarvo::platform"); }

// The data of a GLib source that reaches the shell only while it lives: a
// source may fire after the shell is gone (another shell runs the default
// main context later in the same process).
gboolean drain_source(gpointer data) {
  if (auto state = static_cast<std::weak_ptr<GtkShell::State>*>(data)->lock()) state->drain_tasks();
  return G_SOURCE_REMOVE;
}

void delete_weak_state(gpointer data) { delete static_cast<std::weak_ptr<GtkShell::State>*>(data); }

constexpr guint kTrimAfterStartSeconds = 10;

// WebKit paints the translucent windows' layers with the GPU through GL.
// Where the machine has no GPU device, GL is Mesa's software rasteriser,
// which compiles every shader the painter needs on the spot: a page's first
// frame then waits a few hundred milliseconds for shaders, where painting
// the layers on the processor (and only compositing them with GL) takes a
// few. The web process takes the choice from its environment, which it
// inherits; a choice the user made stays.
constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
// Painting on the processor, WebKit starts painting threads by the number of
// cores (seven on fifteen), each keeping buffers and caches of its own for as
// long as the web process lives. The windows are small and their pages repaint
// little: one thread paints the first frame about as soon and holds some
// megabytes less.
constexpr const char* kCpuPaintingThreadsVariable = "WEBKIT_SKIA_CPU_PAINTING_THREADS";

bool has_gpu_device() {
  GDir* devices = g_dir_open("/dev/dri", 0, nullptr);
  if (!devices) return false;
  bool found = false;
  while (const gchar* name = g_dir_read_name(devices)) {
    if (g_str_has_prefix(name, "renderD")) {
      found = true;
      break;
    }
  }
  g_dir_close(devices);
  return found;
}

// Before any thread of the toolkit or of WebKit exists: the environment is
// not changed under a reader.
void choose_web_painting() {
  if (has_gpu_device()) return;
  g_setenv(kCpuPaintingVariable, "1", FALSE);
  g_setenv(kCpuPaintingThreadsVariable, "1", FALSE);
}

gboolean trim_heap(gpointer) {
  return_free_heap();
  return G_SOURCE_REMOVE;
}

}  // namespace

// ---------------------------------------------------------------- state and event loop

GtkShell::State::State(WebShellOptions shell_options) : options(std::move(shell_options)) {
  for (const auto& config : options.windows) model.add_window(config);
}

GtkShell::State::~State() {
  if (!context) return;
  // Views still held elsewhere may keep the context: its handlers go with
  // this state.
  g_signal_handlers_disconnect_by_data(context, this);
  g_object_unref(context);
}

ShellResult GtkShell::State::post(std::function<void()> task) {
  if (on_loop_thread()) {
    task();
    return {};
  }
  if (!enqueue(std::move(task))) return tl::unexpected(std::string(kEventLoopEndedMessage));
  return {};
}

bool GtkShell::State::enqueue(std::function<void()> task) {
  bool schedule = false;
  {
    std::lock_guard lock(loop_mutex);
    if (loop_ended) return false;
    tasks.push_back(std::move(task));
    schedule = !std::exchange(drain_scheduled, true);
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain_source, new std::weak_ptr<State>(self), delete_weak_state);
  return true;
}

void GtkShell::State::drain_tasks() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(loop_mutex);
    if (loop_ended) return;
    batch.swap(tasks);
    drain_scheduled = false;
  }
  for (auto& task : batch) {
    try {
      task();
    } catch (const std::exception& error) {
      log()->error("event-loop task failed: {}", error.what());
    }
  }
}

GtkShell::GtkShell(std::shared_ptr<State> state) : state_(std::move(state)), dialogs_(make_gtk_dialogs(state_)) {}

GtkShell::~GtkShell() {
  // A shell whose loop never ran still owns nothing but the web context; one
  // whose loop ran released its windows, tray and grabs when run() returned.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->loop_mutex);
    state_->loop_ended = true;
    dropped.swap(state_->tasks);
  }
}

ShellResult GtkShell::open_display(std::string_view identifier) {
  // The toolkit keeps its display for the life of the process.
  static bool opened = false;
  if (opened) return {};
  // The program's name names its windows' class and WebKit's storage folder
  // under the XDG data and cache folders.
  if (!g_get_prgname() && !identifier.empty()) g_set_prgname(std::string(identifier).c_str());
  // Shortcut grabs, key recording and window stacking are X11's; on a
  // Wayland desktop the windows go through its X server.
  gdk_set_allowed_backends("x11");
  choose_web_painting();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      return tl::unexpected(std::string("cannot open display: DISPLAY is not set"));
    }
    return tl::unexpected(fmt::format("cannot open display \"{}\"", display));
  }
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default()))
    return tl::unexpected(std::string("the display is not an X11 display"));
  opened = true;
  return {};
}

ShellExpected<std::unique_ptr<GtkShell>> GtkShell::create(WebShellOptions options) {
  if (auto opened = open_display(options.identifier); !opened) return tl::unexpected(opened.error());
  auto state = std::make_shared<State>(std::move(options));
  state->self = state;
  if (auto prepared = prepare_web_context(*state); !prepared) return tl::unexpected(prepared.error());
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(state)));
}

ShellResult GtkShell::post(std::function<void()> task) { return state_->post(std::move(task)); }

bool GtkShell::on_event_loop_thread() const { return state_->on_loop_thread(); }

int GtkShell::run() {
  auto& state = *state_;
  state.loop_thread.store(std::this_thread::get_id());
  create_windows(state);
  // Start-up leaves freed heap behind (the pages' files, parsed settings):
  // once the pages have loaded it goes back to the system.
  g_timeout_add_seconds(kTrimAfterStartSeconds, trim_heap, nullptr);
  bool quit_first = false;
  {
    std::lock_guard lock(state.loop_mutex);
    quit_first = state.quit_requested;
  }
  if (!quit_first) gtk_main();

  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state.loop_mutex);
    state.loop_ended = true;
    dropped.swap(state.tasks);
  }
  // Dropping the tasks that never ran tells the callers waiting on them.
  dropped.clear();
  release_shortcuts(state);
  destroy_tray(state);
  destroy_windows(state);
  state.loop_thread.store(std::thread::id{});
  std::lock_guard lock(state.loop_mutex);
  return state.exit_code;
}

void GtkShell::quit(int exit_code) {
  {
    std::lock_guard lock(state_->loop_mutex);
    if (state_->quit_requested) return;
    state_->quit_requested = true;
    state_->exit_code = exit_code;
  }
  // Before run() the flag alone keeps the loop from starting.
  (void)state_->post([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void GtkShell::set_invoke_handler(WebInvokeHandler handler) {
  std::lock_guard lock(state_->handlers_mutex);
  state_->invoke_handler = std::move(handler);
}

void GtkShell::add_window_event_handler(WindowEventHandler handler) { state_->model.add_handler(std::move(handler)); }

// ---------------------------------------------------------------- events to the pages

ShellResult GtkShell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  auto text = encode_event_payload(event, payload);
  if (!text) return tl::unexpected(text.error());
  return state_->post([state = state_.get(), event = std::string(event), text = std::move(*text)] {
    deliver_event(*state, std::nullopt, event, text);
  });
}

ShellResult GtkShell::emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) {
  auto text = encode_event_payload(event, payload);
  if (!text) return tl::unexpected(text.error());
  return state_->post([state = state_.get(), target = std::string(label), event = std::string(event),
                       text = std::move(*text)] { deliver_event(*state, target, event, text); });
}

// ---------------------------------------------------------------- monitors and the pointer

namespace {

Monitor monitor_record(GdkMonitor* monitor, int index) {
  GdkRectangle geometry;
  GdkRectangle work_area;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  Monitor record;
  record.name = (model && *model) ? model : fmt::format("monitor {}", index);
  record.position = {geometry.x * scale, geometry.y * scale};
  record.size = {static_cast<uint32_t>(geometry.width * scale), static_cast<uint32_t>(geometry.height * scale)};
  record.work_area_position = {work_area.x * scale, work_area.y * scale};
  record.work_area_size = {static_cast<uint32_t>(work_area.width * scale),
                           static_cast<uint32_t>(work_area.height * scale)};
  record.scale_factor = scale;
  return record;
}

std::vector<Monitor> all_monitors() {
  GdkDisplay* display = gdk_display_get_default();
  std::vector<Monitor> monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) monitors.push_back(monitor_record(gdk_display_get_monitor(display, i), i));
  return monitors;
}

}  // namespace

ShellExpected<CursorPosition> GtkShell::cursor_position() const {
  return run_on_loop(*state_, []() -> ShellExpected<CursorPosition> {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return tl::unexpected(std::string(kPointerUnavailableText));
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    const int scale = gdk_monitor_get_scale_factor(gdk_display_get_monitor_at_point(display, x, y));
    return CursorPosition{static_cast<double>(x) * scale, static_cast<double>(y) * scale};
  });
}

ShellExpected<std::optional<Monitor>> GtkShell::monitor_from_point(double x, double y) const {
  return run_on_loop(*state_, [x, y]() -> ShellExpected<std::optional<Monitor>> {
    return monitor_at(all_monitors(), x, y);
  });
}

ShellExpected<std::optional<Monitor>> GtkShell::primary_monitor() const {
  return run_on_loop(*state_, []() -> ShellExpected<std::optional<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i)
      if (gdk_display_get_monitor(display, i) == primary) return std::optional<Monitor>(monitor_record(primary, i));
    return std::optional<Monitor>();
  });
}

ShellExpected<std::vector<Monitor>> GtkShell::available_monitors() const {
  return run_on_loop(*state_, []() -> ShellExpected<std::vector<Monitor>> { return all_monitors(); });
}

namespace {

// The monitor holding the centre of a window that is not on screen; null
// when none does.
GdkMonitor* monitor_under_centre(GtkWindow* window) {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  const int centre_x = x + width / 2;
  const int centre_y = y + height / 2;
  GdkDisplay* display = gdk_display_get_default();
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    if (centre_x >= geometry.x && centre_x < geometry.x + geometry.width && centre_y >= geometry.y &&
        centre_y < geometry.y + geometry.height)
      return monitor;
  }
  return nullptr;
}

}  // namespace

ShellExpected<std::optional<Monitor>> GtkShell::window_current_monitor(std::string_view label) const {
  using Result = ShellExpected<std::optional<Monitor>>;
  return run_on_loop(*state_, [state = state_.get(), label = std::string(label)]() -> Result {
    auto* window = state->find_window(label);
    if (!window) return tl::unexpected(missing_window_text(label));
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* surface = gtk_widget_get_window(window->window);
    GdkMonitor* found = surface && gtk_widget_get_mapped(window->window)
                            ? gdk_display_get_monitor_at_window(display, surface)
                            : monitor_under_centre(GTK_WINDOW(window->window));
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; found && i < count; ++i)
      if (gdk_display_get_monitor(display, i) == found) return std::optional<Monitor>(monitor_record(found, i));
    return std::optional<Monitor>();
  });
}

ShellExpected<std::vector<uint8_t>> GtkShell::screenshot_png() {
  return run_on_loop(*state_, []() -> ShellExpected<std::vector<uint8_t>> {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    if (!pixels) return tl::unexpected(std::string("the screen could not be read"));
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(pixels, &buffer, &size, "png", &error, nullptr);
    g_object_unref(pixels);
    if (!saved) {
      std::string message = fmt::format("the screenshot could not be encoded: {}", error->message);
      g_error_free(error);
      return tl::unexpected(message);
    }
    std::vector<uint8_t> png(reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(buffer) + size);
    g_free(buffer);
    return png;
  });
}

// ---------------------------------------------------------------- tray

ShellResult GtkShell::create_tray(TrayIconSpec spec) {
  return run_on_loop(*state_, [state = state_.get(), spec = std::move(spec)]() mutable {
    return create_tray_icon(*state, std::move(spec));
  });
}

bool GtkShell::has_tray() const { return state_->tray_created.load(); }

ShellResult GtkShell::set_tray_item_text(std::string_view item_id, std::string_view text) {
  return run_on_loop(*state_, [state = state_.get(), id = std::string(item_id), text = std::string(text)] {
    return set_tray_text(*state, id, text);
  });
}

// ---------------------------------------------------------------- shortcuts

std::optional<Shortcut> GtkShell::parse_shortcut(std::string_view binding) const { return parse_accelerator(binding); }

ShellResult GtkShell::register_shortcut(const Shortcut& shortcut) {
  return run_on_loop(*state_, [state = state_.get(), shortcut] { return grab_shortcut(*state, shortcut); });
}

ShellResult GtkShell::unregister_shortcut(const Shortcut& shortcut) {
  return run_on_loop(*state_, [state = state_.get(), shortcut] { return ungrab_shortcut(*state, shortcut); });
}

bool GtkShell::is_shortcut_registered(const Shortcut& shortcut) const { return is_shortcut_grabbed(*state_, shortcut); }

void GtkShell::set_shortcut_handler(ShortcutHandler handler) {
  std::lock_guard lock(state_->handlers_mutex);
  state_->shortcut_handler = std::move(handler);
}

// ---------------------------------------------------------------- resources

ShellExpected<std::filesystem::path> GtkShell::resource_dir() const {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return tl::unexpected(fmt::format("the program's folder is not known: {}", error.message()));
  return executable.parent_path();
}

// ---------------------------------------------------------------- dialogs

Dialogs& GtkShell::dialogs() { return *dialogs_; }

}  // namespace tarvo::platform
