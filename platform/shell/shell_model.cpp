// The shell's window records and the rules that make window events of the
// desktop's reports, shared by the GTK and the headless shell.

#include "platform/shell/shell_model.hpp"

namespace tarvo::platform {

// The left and top edges belong to the monitor, the right and bottom edges do not, so neighbours
// never share a point: with a 1920 wide monitor at x = 0, 1919.5 is inside and 1920 belongs to the
// one beside it. The edge is summed in double, which keeps it from overflowing an integer.
bool monitor_contains(const Monitor& monitor, double x, double y) {
  return x >= monitor.position.x && x < static_cast<double>(monitor.position.x) + monitor.size.width &&
         y >= monitor.position.y && y < static_cast<double>(monitor.position.y) + monitor.size.height;
}

// Where monitors overlap, the first in the list wins; a point in a gap between them yields
// nullopt.
std::optional<Monitor> monitor_at(std::span<const Monitor> monitors, double x, double y) {
  for (const auto& monitor : monitors)
    if (monitor_contains(monitor, x, y)) return monitor;
  return std::nullopt;
}

// ---------------------------------------------------------------- records

void ShellModel::add_window(WindowConfig config, std::optional<PhysicalPosition> position, bool on_screen) {
  // The config is copied, not moved, because its label is read again below as the map key. A
  // window that starts on screen counts as already shown once, so a later show() returns false for
  // it.
  ShellWindowRecord record{.config = config,
                           .visible = on_screen,
                           .on_screen = on_screen,
                           .focused = false,
                           .focusable = config.focusable,
                           .shown_once = on_screen,
                           .position = position};
  std::lock_guard lock(mutex_);
  // A label already in use gets a fresh record; the old state is dropped without a destroyed
  // event.
  windows_.insert_or_assign(config.label, std::move(record));
}

// Only the call that really erases the record yields the destroyed event; repeating it returns an
// empty list.
DueWindowEvents ShellModel::remove_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return {};
  windows_.erase(it);
  return {{std::string(label), WindowEvent{.kind = WindowEvent::Kind::destroyed}}};
}

// Unlike remove_window(), this produces no destroyed events.
void ShellModel::clear() {
  std::lock_guard lock(mutex_);
  windows_.clear();
}

bool ShellModel::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

std::vector<std::string> ShellModel::labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  labels.reserve(windows_.size());
  for (const auto& [label, record] : windows_) labels.push_back(label);
  return labels;
}

// Hands out a copy, so the caller reads it without the lock but does not see later changes.
std::optional<ShellWindowRecord> ShellModel::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

// The caller must hold mutex_ and keep it for as long as it uses the pointer.
ShellWindowRecord* ShellModel::find_locked(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- what the program does

ShellExpected<bool> ShellModel::show(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto* record = find_locked(label);
  if (!record) return tl::unexpected(missing_window_text(label));
  record->visible = true;
  // True only for the first show: a window added off screen gives true, and after a hide() the
  // next show gives false. No event arises here, since on_screen changes only when the desktop
  // reports it.
  return !std::exchange(record->shown_once, true);
}

ShellResult ShellModel::hide(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto* record = find_locked(label);
  if (!record) return tl::unexpected(missing_window_text(label));
  record->visible = false;
  return {};
}

ShellResult ShellModel::set_focusable(std::string_view label, bool focusable) {
  std::lock_guard lock(mutex_);
  auto* record = find_locked(label);
  if (!record) return tl::unexpected(missing_window_text(label));
  record->focusable = focusable;
  return {};
}

// Checks the visibility the program asked for, not on_screen, so focus can be requested right
// after show(), before the desktop has reported the window. It changes nothing; the focused flag
// follows the desktop's reports.
ShellResult ShellModel::may_focus(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return tl::unexpected(missing_window_text(label));
  if (!it->second.visible) return tl::unexpected(not_on_screen_text(label));
  if (!it->second.focusable) return tl::unexpected(cannot_take_focus_text(label));
  return {};
}

// ---------------------------------------------------------------- what the desktop reports

void ShellModel::focus_locked(std::string_view label, ShellWindowRecord& record, bool focused, DueWindowEvents& due) {
  // A repeated report ends here, so handlers hear of real changes only.
  if (record.focused == focused) return;
  record.focused = focused;
  due.push_back({std::string(label), WindowEvent{.kind = WindowEvent::Kind::focus_changed, .focused = focused}});
}

DueWindowEvents ShellModel::report_on_screen(std::string_view label, bool on_screen) {
  DueWindowEvents due;
  std::lock_guard lock(mutex_);
  auto* record = find_locked(label);
  if (!record) return due;
  // The desktop may report the loss of the focus after the window left the
  // screen; handlers hear of it first, as the cause of what follows.
  if (!on_screen) focus_locked(label, *record, false, due);
  // For a focused window leaving the screen the list is focus_changed (false), then hidden. If the
  // desktop reports the focus loss afterwards, it adds nothing.
  if (record->on_screen != on_screen) {
    record->on_screen = on_screen;
    due.push_back({std::string(label),
                   WindowEvent{.kind = on_screen ? WindowEvent::Kind::shown : WindowEvent::Kind::hidden}});
  }
  return due;
}

DueWindowEvents ShellModel::report_focus(std::string_view label, bool focused) {
  DueWindowEvents due;
  std::lock_guard lock(mutex_);
  if (auto* record = find_locked(label)) focus_locked(label, *record, focused, due);
  return due;
}

DueWindowEvents ShellModel::report_focus_moved_to(std::optional<std::string_view> label) {
  DueWindowEvents due;
  std::lock_guard lock(mutex_);
  // Losses are queued before the gain: when focus goes from A to B, handlers hear A lose it, then
  // B receive it. Without a label every window loses it.
  for (auto& [name, record] : windows_)
    if (!label || name != *label) focus_locked(name, record, false, due);
  // An unknown label still takes the focus from the others, but no window gains it.
  if (label)
    if (auto* record = find_locked(*label)) focus_locked(*label, *record, true, due);
  return due;
}

DueWindowEvents ShellModel::report_position(std::string_view label, PhysicalPosition position) {
  DueWindowEvents due;
  std::lock_guard lock(mutex_);
  auto* record = find_locked(label);
  if (!record) return due;
  // The first position of a window that had none is stored without a moved event, as there is
  // nothing to compare it with.
  const bool moved = record->position && *record->position != position;
  record->position = position;
  if (moved) due.push_back({std::string(label), WindowEvent{.kind = WindowEvent::Kind::moved}});
  return due;
}

// Compares the caller's two positions rather than the stored one, so a move is reported even when
// the record had no position yet or already held the new one.
DueWindowEvents ShellModel::report_move(std::string_view label, PhysicalPosition from, PhysicalPosition to) {
  DueWindowEvents due;
  std::lock_guard lock(mutex_);
  auto* record = find_locked(label);
  if (!record) return due;
  record->position = to;
  if (from != to) due.push_back({std::string(label), WindowEvent{.kind = WindowEvent::Kind::moved}});
  return due;
}

// Records a position silently; a later report_position() with the same value then yields no moved
// event.
void ShellModel::place(std::string_view label, PhysicalPosition position) {
  std::lock_guard lock(mutex_);
  if (auto* record = find_locked(label)) record->position = position;
}

// ---------------------------------------------------------------- handlers

void ShellModel::add_handler(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::move(handler));
}

void ShellModel::deliver(DueWindowEvent& due) const {
  std::vector<WindowEventHandler> handlers;
  {
    // The list is copied under the lock and called after its release, so a handler may call back
    // into the model. One added during delivery first hears the next event.
    std::lock_guard lock(mutex_);
    handlers = handlers_;
  }
  for (auto& handler : handlers) handler(due.label, due.event);
}

}  // namespace tarvo::platform
