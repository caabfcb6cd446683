#pragma once

// An application shell without a display: windows, monitors, tray and
// shortcuts are plain records, and emitted events are recorded instead of
// reaching a web view. It runs the program until the real toolkit shell
// exists, and it is what tests and the harness drive: they set the monitors
// and the pointer, delay or fail single operations, mark shortcuts as taken
// by another application, and read the events and window states back.
//
// The windows' records and the rules of their events are the shell model's
// (platform/shell/shell_model.hpp), as in the GTK shell; this stand-in
// desktop reports every change at once. Where a desktop leaves choices open:
// - A window's scale factor is that of the monitor holding its top-left
//   corner (the primary monitor's when none does); its logical size stays
//   fixed, so its physical size follows the monitor it is moved to.
// - Showing a window does not focus it; focusing needs a visible, focusable
//   window that is not minimised. Focus changes, showing, hiding, moves,
//   closes and destruction reach the window-event handlers as queued tasks,
//   after the operation that caused them; showing a shown window, hiding a
//   hidden one or moving a window to where it is reports nothing.
// - A window stands on the monitor that holds its centre (none when no
//   monitor does); showing it does not undo a minimisation.
// - A shortcut that is registered, or marked taken, cannot be registered.

#include "platform/shell/dialogs_scripted.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/shell_model.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::platform {

class HeadlessShell final : public Shell {
 public:
  // Operations whose timing and outcome tests can change.
  enum class Operation {
    post,      // handing a task to the loop
    run_task,  // each queued task, before it runs (a delay only)
    emit,
    show_window,
    hide_window,
    focus_window,
    unminimize_window,
    set_window_focusable,
    set_window_position,
    start_window_drag,
    is_window_visible,
    is_window_focused,
    is_window_minimized,
    window_outer_position,
    window_outer_size,
    window_inner_size,
    window_scale_factor,
    cursor_position,
    monitor_from_point,
    primary_monitor,
    available_monitors,
    window_current_monitor,
    create_tray,
    set_tray_item_text,
    register_shortcut,
    unregister_shortcut,
  };

  struct RecordedEvent {
    std::string event;
    std::optional<std::string> target;  // absent: sent to every window
    nlohmann::ordered_json payload;
    std::string payload_text;               // compact, as the windows received it
    std::vector<std::string> delivered_to;  // labels of the windows that received it
  };

  struct WindowState {
    WindowConfig config;
    bool visible = false;
    bool focused = false;
    bool focusable = true;
    bool minimized = false;
    PhysicalPosition position;
    PhysicalSize outer_size;
    double scale_factor = 1.0;
    unsigned times_shown = 0;
    unsigned drags_started = 0;
  };

  struct TrayState {
    TrayIconSpec spec;  // menu texts as last set
    unsigned menu_openings = 0;
  };

  // Work area 1920 x 1040 at (0, 0) of a 1920 x 1080 screen, scale 1.0.
  static Monitor default_monitor();

  explicit HeadlessShell(std::vector<WindowConfig> windows = {});
  ~HeadlessShell() override;

  // ---- Shell
#include "platform/shell/shell_overrides.inc"

  // ---- the desktop around the program
  void add_window(WindowConfig config);
  // Monitors in order; `primary` indexes them (absent: no primary monitor).
  // Windows take the scale of the monitor they now sit on.
  void set_monitors(std::vector<Monitor> monitors, std::optional<size_t> primary = 0);
  // Absent: the pointer position cannot be read.
  void set_cursor_position(std::optional<CursorPosition> position);
  void set_resource_dir(std::filesystem::path dir);
  // The user minimises a window, or another application takes the focus.
  void minimize_window(std::string_view label);
  void focus_other_application();
  // The user closes a window: handlers may keep it open, else it is destroyed.
  void request_close(std::string_view label);
  void destroy_window(std::string_view label);
  // A press or release of a shortcut reaches the handler when registered.
  void press_shortcut(const Shortcut& shortcut, ShortcutState state);
  void mark_shortcut_taken(const Shortcut& shortcut, bool taken = true);
  void click_tray_menu_item(std::string_view item_id);
  // Where the dialogs the program opens are answered.
  ScriptedDialogs& scripted_dialogs();
  void send_tray_icon_event(const TrayIconEvent& event);

  // ---- timing and failures
  void set_delay(Operation operation, std::chrono::milliseconds delay);
  // The operation fails with `error` until cleared with nullopt.
  void set_failure(Operation operation, std::optional<std::string> error);

  // ---- what happened
  std::optional<WindowState> window(std::string_view label) const;
  std::optional<TrayState> tray() const;
  std::vector<RecordedEvent> recorded_events() const;
  void clear_recorded_events();
  // Called on the emitting thread for every event, after it was recorded.
  void set_event_observer(std::function<void(const RecordedEvent&)> observer);
  // The first recorded event named `event` from index `from` on, waiting up to
  // `timeout` for it to come.
  std::optional<RecordedEvent> wait_for_event(std::string_view event, std::chrono::milliseconds timeout,
                                              size_t from = 0) const;
  // Waits until no task is queued or running (false on time-out). Tasks
  // queued later, e.g. by a worker thread, are not waited for.
  bool wait_until_idle(std::chrono::milliseconds timeout) const;

 private:
  // What the stand-in desktop keeps of a window beside its record in the
  // model: the state a toolkit would hold, and counts tests read.
  struct StandIn {
    bool minimized = false;
    unsigned times_shown = 0;
    unsigned drags_started = 0;
  };

  // Both return the operation's injected failure, after waiting its delay.
  ShellResult enter(Operation operation) const;
  ShellResult emit_impl(std::optional<std::string_view> target, std::string_view event,
                        const nlohmann::ordered_json& payload);
  // Always queued, also from the event-loop thread.
  void enqueue(std::function<void()> task);
  // Each event as a queued task of its own, after the operation that caused
  // it; a close nobody prevents destroys the window.
  void post_events(DueWindowEvents events);

  double scale_at_locked(PhysicalPosition point) const;
  PhysicalSize outer_size_locked(const ShellWindowRecord& window) const;
  std::optional<Monitor> primary_locked() const;
  ShellExpected<ShellWindowRecord> record(std::string_view label) const;

  // The event loop.
  mutable std::mutex loop_mutex_;
  mutable std::condition_variable loop_changed_;
  std::deque<std::function<void()>> tasks_;
  bool running_task_ = false;
  bool loop_ended_ = false;
  bool quit_requested_ = false;
  int exit_code_ = 0;
  std::atomic<std::thread::id> loop_thread_{};

  // The windows. Handlers are called without its lock.
  ShellModel model_;

  // The desktop around them. Taken before the model's lock, never after.
  mutable std::mutex mutex_;
  std::map<std::string, StandIn, std::less<>> stand_ins_;
  std::vector<Monitor> monitors_;
  std::optional<size_t> primary_;
  std::optional<CursorPosition> cursor_;
  std::optional<std::filesystem::path> resource_dir_;
  std::optional<TrayState> tray_;
  std::vector<Shortcut> registered_;
  std::vector<Shortcut> taken_;
  ShortcutHandler shortcut_handler_;
  std::map<Operation, std::chrono::milliseconds> delays_;
  std::map<Operation, std::string> failures_;

  ScriptedDialogs dialogs_;

  mutable std::mutex events_mutex_;
  mutable std::condition_variable event_recorded_;
  std::vector<RecordedEvent> events_;
  std::function<void(const RecordedEvent&)> observer_;
};

// Runs a shell's event loop on a thread of its own for as long as it lives,
// for callers whose own thread has other work (tests, the harness).
class EventLoopThread {
 public:
  explicit EventLoopThread(Shell& shell);
  EventLoopThread(const EventLoopThread&) = delete;
  EventLoopThread& operator=(const EventLoopThread&) = delete;
  // Quits the loop and waits for the thread.
  ~EventLoopThread();

 private:
  Shell& shell_;
  std::thread thread_;
};

}  // namespace tarvo::platform
