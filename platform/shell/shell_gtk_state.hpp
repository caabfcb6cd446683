#pragma once

// The inside of GtkShell, shared by its source files: the task queue of the
// event loop, the windows with their web views (their records and events in
// the shared shell model), the page listeners, the tray and the grabbed
// shortcuts. Everything that holds a GTK, WebKit or X object is touched on
// the loop thread only; what other threads read has its own lock.

#include "platform/shell/dialogs.hpp"
#include "platform/shell/shell_gtk.hpp"
#include "platform/shell/shell_model.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::platform {

// The toolkit's side of a window; its record (visibility, focus, position)
// is in the state's model.
struct GtkShellWindow {
  GtkShell::State* state = nullptr;
  WindowConfig config;
  GtkWidget* window = nullptr;
  // Made with the window, or, for a window whose page loads when shown, when
  // its page is asked for: null until then.
  WebKitWebView* view = nullptr;
  bool focus_when_mapped = false;
  // Hides whose reports the X server has not all delivered yet: each hide
  // sets a marker property after its unmap, and its notice arrives after
  // every report of that hide. A show in that time waits for the marker: a
  // late unmap report would take the focus from the window back on screen
  // (and, with no window manager, read as minimised).
  int hide_marks = 0;
  bool show_after_hide = false;
  bool focus_after_show = false;
  // Focus losses whose marker has not come back yet. The program's own
  // focus request moves the focus through a loss (off the pointer's focus
  // onto the window, with no window manager): the loss is reported only
  // when the window is still inactive once the server has delivered all
  // it reports of the requests made before the loss.
  int focus_loss_marks = 0;
  // A loss not reported yet: it is reported when its marker comes back, or
  // at once when another window of the program takes the focus.
  bool focus_loss_pending = false;
  // A translucent window draws nothing at all until its page's first frame,
  // which a screen without a compositor shows as a black rectangle. Until
  // then it is on the X server with empty shapes: nothing of it shows and it
  // takes no pointer input, while the toolkit and the page draw as for any
  // window on screen (a page whose window is not mapped draws no frame).
  bool page_drawn = false;
  bool out_of_sight = false;
  // The page's language (its root element's `lang`), which the right-click
  // menu's words follow.
  std::string language{};
  // What the window shows under its panels (set_window_material), whether
  // it showed translucent when it was set, and whether the compositor then
  // said it blurs what lies behind.
  WindowMaterial material{};
  bool material_translucent = false;
  bool material_blurred = false;
  // The material follows the compositor coming and going while shown.
  bool material_watched = false;
  bool drawing_watched = false;  // the view's drawing is followed
  // The wait for the page's first frame, after which the window is put in
  // sight anyway (a page that failed to load draws no frame of its own). It
  // counts from the show and again from the page's load, so that a page
  // slow to load on a busy machine is not shown before it draws.
  guint sight_deadline = 0;
  // Whether the view has been asked to load the window's page. The pages of
  // hidden windows load after the pages on screen have drawn, see
  // load_hidden_pages_later().
  bool page_requested = false;
  // The events sent to a window whose page loads when shown, from the page's
  // request until a while after its load or first frame, and those sent to
  // it by its label before the request: a listener the starting page
  // registers in that time gets those of its event, in order, which the
  // program sent before or just after showing the window.
  struct HeldEvent {
    std::optional<std::string> target;
    std::string event;
    std::string payload_text;
  };
  bool holding_events = false;
  std::vector<HeldEvent> held_events{};
  guint hold_deadline = 0;
  // A drag of files over the window, as its page has been told of it.
  bool file_drag_inside = false;
  // Advanced by every drag signal, so that a leave held back is dropped
  // when the drag goes on or ends in a drop.
  uint64_t file_drag_serial = 0;
};

// The material under a translucent window's panels (shell_gtk_material.cpp):
// painted after the window is cleared for a frame, and, on a screen without
// a compositor, the window's shape once it is in sight.
void draw_window_material(const GtkShellWindow& window, cairo_t* cairo);
void shape_to_material(const GtkShellWindow& window);

struct PageListener {
  uint64_t id = 0;
  std::string window{};  // the page that listens
  std::string event{};
  std::optional<std::string> target{};
};

struct GtkShellTray {
  TrayIconSpec spec;
  GObject* indicator = nullptr;  // the AppIndicator
  GtkWidget* menu = nullptr;
  std::vector<std::pair<std::string, GtkWidget*>> items{};
  std::filesystem::path icon_dir{};  // private folder of the icon file
};

struct GrabbedShortcut {
  Shortcut shortcut;
  unsigned key_code = 0;
  unsigned modifiers = 0;  // X modifier mask
};

struct GtkShell::State {
  explicit State(WebShellOptions options);
  ~State();

  // Queues `task` for the loop, or runs it at once on the loop thread.
  ShellResult post(std::function<void()> task);
  // Queues `task` for the loop, also from the loop thread; false once the
  // loop has ended.
  bool enqueue(std::function<void()> task);
  bool on_loop_thread() const { return loop_thread.load() == std::this_thread::get_id(); }
  void drain_tasks();

  GtkShellWindow* find_window(std::string_view label);
  // Hands the events to the handlers now; loop thread.
  void deliver(DueWindowEvents events);

  std::weak_ptr<State> self{};
  WebShellOptions options;

  // The loop.
  std::mutex loop_mutex;
  std::deque<std::function<void()>> tasks{};
  bool drain_scheduled = false;
  bool loop_ended = false;
  bool quit_requested = false;
  int exit_code = 0;
  std::atomic<std::thread::id> loop_thread{};

  // Windows (loop thread); their records and the window-event handlers
  // (any thread).
  WebKitWebContext* context = nullptr;
  // Downloads and saves the pages asked for, all refused; the log names
  // each.
  std::size_t refused_saves = 0;
  // The pages of hidden windows wait for the first frames of the pages on
  // screen, or for this deadline.
  bool hidden_pages_waiting = false;
  guint hidden_pages_deadline = 0;
  std::map<std::string, std::unique_ptr<GtkShellWindow>, std::less<>> windows{};
  ShellModel model;

  // Handlers, set from any thread, called on the loop thread.
  std::mutex handlers_mutex;
  WebInvokeHandler invoke_handler{};
  ShortcutHandler shortcut_handler{};

  // Page listeners (loop thread).
  std::vector<PageListener> listeners{};
  uint64_t next_listener_id = 1;

  std::unique_ptr<GtkShellTray> tray{};
  std::atomic<bool> tray_created = false;

  std::mutex shortcuts_mutex;
  std::vector<GrabbedShortcut> shortcuts{};
  bool key_filter_installed = false;
  bool mark_filter_installed = false;  // loop thread
};

// ---- shell_gtk_windows.cpp
// Brings the window to the front and gives it the keyboard. Asked for from a
// global shortcut, a tray item or a page there is no current event, and a
// window manager that prevents focus stealing refuses an activation without
// a time; the X server's own time stands in for it then.
void present_window(GtkWidget* window);
void create_windows(GtkShell::State& state);
void destroy_windows(GtkShell::State& state);
// Fits the window to the work area of the monitor it is about to show on
// (shell_gtk_work_area.cpp); loop thread.
void fit_to_work_area(GtkShellWindow& window);
// Shows the window; the first time, a window configured to take the focus
// is also brought to the front and focused.
void show_window_now(GtkShellWindow& window);
// Hides the window; a show before the X server has reported the unmap
// waits for that report.
void hide_window_now(GtkShellWindow& window);

// The window's page has drawn a frame: a window kept out of sight until
// then comes into sight, and hidden windows' pages waiting for it load;
// loop thread.
void page_frame_drawn(GtkShellWindow& window);

// Asks the window's view for its page once, making the view first if the
// window has none yet; loop thread.
void request_page(GtkShellWindow& window);

// Hands `listener`, just registered by the window's page, the events held
// for that page which it takes; loop thread.
void hand_held_events(GtkShellWindow& window, const PageListener& listener);

// The window's page has loaded: the wait of a window kept out of sight for
// the page's first frame starts again from here, and the events held for a
// page that loaded when shown are kept a while more only; loop thread.
void page_loaded(GtkShellWindow& window);

// Files dragged over a window reach its page as the events below, to that
// window only; the page's view takes no drops itself. The GTK drag signals
// call these; loop thread.
inline constexpr std::string_view kFileDragEnterEvent = "shell://drag-enter";
inline constexpr std::string_view kFileDragOverEvent = "shell://drag-over";
inline constexpr std::string_view kFileDragDropEvent = "shell://drag-drop";  // { "paths": [...] }
inline constexpr std::string_view kFileDragLeaveEvent = "shell://drag-leave";
void file_drag_moved(GtkShellWindow& window);
// GTK leaves the window just before every drop: the leave waits for the
// loop's next turn and is not sent when a drop began meanwhile.
void file_drag_left(GtkShellWindow& window);
void file_drop_started(GtkShellWindow& window);
// The dropped URIs; only local file URIs become paths.
void files_dropped(GtkShellWindow& window, std::span<const std::string> uris);
// The entry of a toplevel that create_windows made, or null.
GtkShellWindow* shell_window_of(GtkWidget* toplevel);

// ---- shell_gtk_bridge.cpp
// The web context with the app scheme; fails when WebKit refuses it.
ShellResult prepare_web_context(GtkShell::State& state);
// The view of a new window: the bridge, the message channel, the navigation
// rule. The caller adds it to its window. With `related` (a view made
// before) the new view shares that view's web process instead of starting
// one of its own.
WebKitWebView* create_web_view(GtkShell::State& state, GtkShellWindow& window, WebKitWebView* related);
// Evaluates the page script to every listener of `event` (all windows, or the
// listeners that `target` names); loop thread.
void deliver_event(GtkShell::State& state, const std::optional<std::string>& target, const std::string& event,
                   const std::string& payload_text);
std::string bridge_script();
std::string label_script(std::string_view label);
// Before a window's entry goes: its view and content manager call nothing
// more.
void disconnect_web_view(GtkShellWindow& window);
// Settles the page's promise `id` in the window, when it still exists.
void answer_page(GtkShell::State& state, std::string_view label, int64_t id, bool ok, std::string_view json);

// ---- shell_gtk_commands.cpp
// One invocation from a page.
struct PageCall {
  std::string window_label{};
  int64_t id = 0;
  std::string command{};
  nlohmann::json arguments = nlohmann::json::object();
  std::string arguments_text{};  // as written; empty when none were sent
};
// Runs a plugin command that the window may run, or hands the program's own
// command to the invoke handler; loop thread.
void dispatch_page_call(GtkShell::State& state, PageCall call);

// ---- dialogs_gtk.cpp
// A native file chooser, modal and transient for the window `owner` when it
// exists. `done` gets the chosen local paths, or none when cancelled; loop
// thread.
struct FileChooserRequest {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  std::optional<std::string> owner{};
  std::string title{};
  bool multiple = false;
  std::vector<FileFilter> filters{};
};
void show_file_chooser(GtkShell::State& state, const FileChooserRequest& request,
                       std::function<void(std::optional<std::vector<std::string>>)> done);
std::unique_ptr<Dialogs> make_gtk_dialogs(std::weak_ptr<GtkShell::State> state);

// ---- shell_gtk_tray.cpp
ShellResult create_tray_icon(GtkShell::State& state, TrayIconSpec spec);
ShellResult set_tray_text(GtkShell::State& state, std::string_view item_id, std::string_view text);
void destroy_tray(GtkShell::State& state);

// ---- shell_gtk_shortcuts_x11.cpp
ShellResult grab_shortcut(GtkShell::State& state, const Shortcut& shortcut);
ShellResult ungrab_shortcut(GtkShell::State& state, const Shortcut& shortcut);
bool is_shortcut_grabbed(GtkShell::State& state, const Shortcut& shortcut);
void release_shortcuts(GtkShell::State& state);

// Runs `work` (answering a ShellExpected) on the loop thread and waits for
// its answer, flattening the failure to reach the loop into the same type.
template <class F>
auto run_on_loop(GtkShell::State& state, F work) -> std::invoke_result_t<F&> {
  using Result = std::invoke_result_t<F&>;
  if (state.on_loop_thread()) return work();
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  auto posted = state.post([promise, work = std::move(work)]() mutable { promise->set_value(work()); });
  if (!posted) return Result(tl::unexpected(posted.error()));
  try {
    return future.get();
  } catch (const std::future_error&) {
    return Result(tl::unexpected(std::string(kEventLoopEndedMessage)));
  }
}

}  // namespace tarvo::platform
