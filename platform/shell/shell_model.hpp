#pragma once

// The shell's windows as both back ends keep them: one record per window,
// the rules that turn what the desktop reports into window events (when one
// is due, and in which order handlers get them) and the window-event
// handlers. The GTK shell feeds it from the X server's reports, the headless
// shell from its stand-in desktop, so the two cannot disagree on when a
// window is shown, focused or moved.
//
// The rules:
// - A window is visible from the moment the program shows it until it hides
//   it; it is on screen from the desktop's report of that until the report
//   of the opposite. shown and hidden follow the reports, once per change.
// - A window that leaves the screen with the focus loses the focus first:
//   focus_changed (lost) comes before hidden, and a later report of the same
//   loss reports nothing.
// - When the focus moves, the losses come before the gain.
// - moved follows a reported outer position that differs from the last one
//   known; the first position known reports nothing.
// - focusing needs a visible, focusable window.
//
// Thread-safe: records are read and changed under one lock; handlers are
// called without it, on the thread that delivers.

#include "platform/shell/shell.hpp"
#include "platform/shell/shell_refusals.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::platform {

struct ShellWindowRecord {
  WindowConfig config;
  bool visible = false;    // shown by the program and not hidden since
  bool on_screen = false;  // as the desktop last reported
  bool focused = false;    // as the desktop last reported
  bool focusable = true;
  bool shown_once = false;
  std::optional<PhysicalPosition> position{};  // the outer position last known
};

// A window event that is due, not yet handed to the handlers.
struct DueWindowEvent {
  std::string label;
  WindowEvent event;
};
using DueWindowEvents = std::vector<DueWindowEvent>;

// Physical pixels: the monitor covers the point.
bool monitor_contains(const Monitor& monitor, double x, double y);
// The first monitor that covers the point.
std::optional<Monitor> monitor_at(std::span<const Monitor> monitors, double x, double y);

class ShellModel {
 public:
  // A window the program made; `on_screen` when it starts out shown (no
  // event is due for that). A record of the same label is replaced.
  void add_window(WindowConfig config, std::optional<PhysicalPosition> position = {}, bool on_screen = false);
  // The window is gone: destroyed is due when it existed. The record goes
  // first, so handlers see the window missing.
  DueWindowEvents remove_window(std::string_view label);
  // Every record goes, with no events (the shell shuts down).
  void clear();

  bool has_window(std::string_view label) const;
  std::vector<std::string> labels() const;  // in label order
  std::optional<ShellWindowRecord> window(std::string_view label) const;

  // ---- what the program does
  // Answers whether this is the window's first showing.
  ShellExpected<bool> show(std::string_view label);
  ShellResult hide(std::string_view label);
  ShellResult set_focusable(std::string_view label, bool focusable);
  // Fails with the text of the refusal when the window may not take the focus.
  ShellResult may_focus(std::string_view label) const;

  // ---- what the desktop reports
  DueWindowEvents report_on_screen(std::string_view label, bool on_screen);
  DueWindowEvents report_focus(std::string_view label, bool focused);
  // The focus is now on `label`'s window (none: on another application's).
  DueWindowEvents report_focus_moved_to(std::optional<std::string_view> label);
  DueWindowEvents report_position(std::string_view label, PhysicalPosition position);
  // A move the desktop does not report on, from where the toolkit had the window.
  DueWindowEvents report_move(std::string_view label, PhysicalPosition from, PhysicalPosition to);
  // The position becomes known without being a move (a window put on screen).
  void place(std::string_view label, PhysicalPosition position);

  // ---- handlers
  void add_handler(WindowEventHandler handler);
  // To every handler in the order they were added; a close_requested
  // handler may set prevent_close on the event.
  void deliver(DueWindowEvent& due) const;

 private:
  ShellWindowRecord* find_locked(std::string_view label);
  void focus_locked(std::string_view label, ShellWindowRecord& record, bool focused, DueWindowEvents& due);

  mutable std::mutex mutex_;
  std::map<std::string, ShellWindowRecord, std::less<>> windows_;
  std::vector<WindowEventHandler> handlers_;
};

}  // namespace tarvo::platform
