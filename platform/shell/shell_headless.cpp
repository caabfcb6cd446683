// The headless shell's stand-in desktop: a task loop of its own, windows
// kept in the shared shell model and reported on at once, scripted
// monitors, tray, shortcuts, failures and delays, and recorded events.

#include "platform/shell/shell_headless.hpp"

#include "common/logging/logging.hpp"
#include "platform/input/accelerator.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

namespace tarvo::platform {
namespace {

uint32_t physical(double logical, double scale) {
  return static_cast<uint32_t>(std::clamp(std::round(logical * scale), 0.0, 4294967295.0));
}

}  // namespace

Monitor HeadlessShell::default_monitor() {
  return Monitor{.name = "headless",
                 .position = {0, 0},
                 .size = {1920, 1080},
                 .work_area_position = {0, 0},
                 .work_area_size = {1920, 1040},
                 .scale_factor = 1.0};
}

HeadlessShell::HeadlessShell(std::vector<WindowConfig> windows) : monitors_{default_monitor()}, primary_(0) {
  const auto& monitor = monitors_.front();
  cursor_ = CursorPosition{monitor.size.width / 2.0, monitor.size.height / 2.0};
  for (auto& config : windows) add_window(std::move(config));
}

HeadlessShell::~HeadlessShell() = default;

// ---------------------------------------------------------------- event loop

ShellResult HeadlessShell::post(std::function<void()> task) {
  if (auto entered = enter(Operation::post); !entered) return entered;
  if (on_event_loop_thread()) {
    task();
    return {};
  }
  {
    std::lock_guard lock(loop_mutex_);
    if (loop_ended_) return tl::unexpected(std::string(kEventLoopEndedMessage));
    tasks_.push_back(std::move(task));
  }
  loop_changed_.notify_all();
  return {};
}

void HeadlessShell::enqueue(std::function<void()> task) {
  {
    std::lock_guard lock(loop_mutex_);
    if (loop_ended_) return;
    tasks_.push_back(std::move(task));
  }
  loop_changed_.notify_all();
}

bool HeadlessShell::on_event_loop_thread() const { return loop_thread_.load() == std::this_thread::get_id(); }

int HeadlessShell::run() {
  loop_thread_.store(std::this_thread::get_id());
  std::unique_lock lock(loop_mutex_);
  while (true) {
    loop_changed_.wait(lock, [&] { return quit_requested_ || !tasks_.empty(); });
    if (quit_requested_) break;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    running_task_ = true;
    lock.unlock();
    (void)enter(Operation::run_task);
    try {
      task();
    } catch (const std::exception& error) {
      common::logger("tarvo::platform")->error("event-loop task failed: {}", error.what());
    }
    task = nullptr;
    lock.lock();
    running_task_ = false;
    loop_changed_.notify_all();
  }
  loop_ended_ = true;
  // Dropping the tasks that never ran tells callers waiting on them.
  auto dropped = std::move(tasks_);
  tasks_.clear();
  lock.unlock();
  loop_changed_.notify_all();
  dropped.clear();
  loop_thread_.store(std::thread::id{});
  return exit_code_;
}

void HeadlessShell::quit(int exit_code) {
  {
    std::lock_guard lock(loop_mutex_);
    if (!quit_requested_) exit_code_ = exit_code;
    quit_requested_ = true;
  }
  loop_changed_.notify_all();
}

bool HeadlessShell::wait_until_idle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(loop_mutex_);
  return loop_changed_.wait_for(lock, timeout, [&] { return loop_ended_ || (tasks_.empty() && !running_task_); });
}

EventLoopThread::EventLoopThread(Shell& shell) : shell_(shell), thread_([&shell] { shell.run(); }) {
  // Waits until run() owns the thread, so that on_event_loop_thread()
  // answers for the loop from the first call on.
  (void)call_on_event_loop(shell, [] {});
}

EventLoopThread::~EventLoopThread() {
  shell_.quit(0);
  thread_.join();
}

// ---------------------------------------------------------------- failures and delays

ShellResult HeadlessShell::enter(Operation operation) const {
  std::chrono::milliseconds delay{0};
  std::optional<std::string> failure;
  {
    std::lock_guard lock(mutex_);
    if (auto it = delays_.find(operation); it != delays_.end()) delay = it->second;
    if (auto it = failures_.find(operation); it != failures_.end()) failure = it->second;
  }
  // The delay models a slow desktop; it is the operation itself that waits.
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  if (failure) return tl::unexpected(*failure);
  return {};
}

void HeadlessShell::set_delay(Operation operation, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delays_[operation] = delay;
}

void HeadlessShell::set_failure(Operation operation, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  if (error)
    failures_[operation] = std::move(*error);
  else
    failures_.erase(operation);
}

// ---------------------------------------------------------------- events

ShellResult HeadlessShell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  return emit_impl(std::nullopt, event, payload);
}

ShellResult HeadlessShell::emit_to(std::string_view label, std::string_view event,
                                   const nlohmann::ordered_json& payload) {
  return emit_impl(label, event, payload);
}

ShellResult HeadlessShell::emit_impl(std::optional<std::string_view> target, std::string_view event,
                                     const nlohmann::ordered_json& payload) {
  if (auto entered = enter(Operation::emit); !entered) return entered;
  auto text = encode_event_payload(event, payload);
  if (!text) return tl::unexpected(text.error());
  RecordedEvent recorded{.event = std::string(event),
                         .target = target ? std::optional<std::string>(*target) : std::nullopt,
                         .payload = payload,
                         .payload_text = std::move(*text),
                         .delivered_to = {}};
  for (auto& label : model_.labels())
    if (!target || label == *target) recorded.delivered_to.push_back(std::move(label));
  std::function<void(const RecordedEvent&)> observer;
  {
    std::lock_guard lock(events_mutex_);
    events_.push_back(recorded);
    observer = observer_;
  }
  event_recorded_.notify_all();
  if (observer) observer(recorded);
  return {};
}

std::vector<HeadlessShell::RecordedEvent> HeadlessShell::recorded_events() const {
  std::lock_guard lock(events_mutex_);
  return events_;
}

void HeadlessShell::clear_recorded_events() {
  std::lock_guard lock(events_mutex_);
  events_.clear();
}

void HeadlessShell::set_event_observer(std::function<void(const RecordedEvent&)> observer) {
  std::lock_guard lock(events_mutex_);
  observer_ = std::move(observer);
}

std::optional<HeadlessShell::RecordedEvent> HeadlessShell::wait_for_event(std::string_view event,
                                                                          std::chrono::milliseconds timeout,
                                                                          size_t from) const {
  std::unique_lock lock(events_mutex_);
  std::optional<RecordedEvent> found;
  event_recorded_.wait_for(lock, timeout, [&] {
    for (size_t i = from; i < events_.size(); ++i) {
      if (events_[i].event == event) {
        found = events_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

// ---------------------------------------------------------------- windows

void HeadlessShell::add_window(WindowConfig config) {
  std::lock_guard lock(mutex_);
  PhysicalPosition position;
  if (auto primary = primary_locked()) {
    const double scale = primary->scale_factor;
    const auto width = static_cast<int64_t>(physical(config.width, scale));
    const auto height = static_cast<int64_t>(physical(config.height, scale));
    position = primary->work_area_position;
    if (config.center) {
      position.x += static_cast<int32_t>((static_cast<int64_t>(primary->work_area_size.width) - width) / 2);
      position.y += static_cast<int32_t>((static_cast<int64_t>(primary->work_area_size.height) - height) / 2);
    }
  }
  stand_ins_.insert_or_assign(config.label, StandIn{});
  const bool visible = config.visible;
  model_.add_window(std::move(config), position, visible);
}

bool HeadlessShell::has_window(std::string_view label) const { return model_.has_window(label); }

std::vector<std::string> HeadlessShell::window_labels() const { return model_.labels(); }

ShellExpected<ShellWindowRecord> HeadlessShell::record(std::string_view label) const {
  auto found = model_.window(label);
  if (!found) return tl::unexpected(missing_window_text(label));
  return std::move(*found);
}

std::optional<Monitor> HeadlessShell::primary_locked() const {
  if (!primary_ || *primary_ >= monitors_.size()) return std::nullopt;
  return monitors_[*primary_];
}

double HeadlessShell::scale_at_locked(PhysicalPosition point) const {
  if (auto monitor = monitor_at(monitors_, point.x, point.y)) return monitor->scale_factor;
  if (auto primary = primary_locked()) return primary->scale_factor;
  return 1.0;
}

PhysicalSize HeadlessShell::outer_size_locked(const ShellWindowRecord& window) const {
  const double scale = scale_at_locked(window.position.value_or(PhysicalPosition{}));
  return {physical(window.config.width, scale), physical(window.config.height, scale)};
}

std::optional<HeadlessShell::WindowState> HeadlessShell::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto found = model_.window(label);
  auto stand_in = stand_ins_.find(label);
  if (!found || stand_in == stand_ins_.end()) return std::nullopt;
  const PhysicalPosition position = found->position.value_or(PhysicalPosition{});
  return WindowState{.config = found->config,
                     .visible = found->visible,
                     .focused = found->focused,
                     .focusable = found->focusable,
                     .minimized = stand_in->second.minimized,
                     .position = position,
                     .outer_size = outer_size_locked(*found),
                     .scale_factor = scale_at_locked(position),
                     .times_shown = stand_in->second.times_shown,
                     .drags_started = stand_in->second.drags_started};
}

void HeadlessShell::post_events(DueWindowEvents events) {
  for (auto& due : events) {
    enqueue([this, due = std::move(due)]() mutable {
      model_.deliver(due);
      if (due.event.kind == WindowEvent::Kind::close_requested && !due.event.prevent_close) destroy_window(due.label);
    });
  }
}

// The stand-in desktop reports every change at once, right after the
// operation: its windows are on screen while visible.
ShellResult HeadlessShell::show_window(std::string_view label) {
  if (auto entered = enter(Operation::show_window); !entered) return entered;
  {
    std::lock_guard lock(mutex_);
    if (auto shown = model_.show(label); !shown) return tl::unexpected(shown.error());
    if (auto it = stand_ins_.find(label); it != stand_ins_.end()) ++it->second.times_shown;
  }
  post_events(model_.report_on_screen(label, true));
  return {};
}

ShellResult HeadlessShell::hide_window(std::string_view label) {
  if (auto entered = enter(Operation::hide_window); !entered) return entered;
  if (auto hidden = model_.hide(label); !hidden) return hidden;
  post_events(model_.report_on_screen(label, false));
  return {};
}

ShellResult HeadlessShell::focus_window(std::string_view label) {
  if (auto entered = enter(Operation::focus_window); !entered) return entered;
  {
    std::lock_guard lock(mutex_);
    auto stand_in = stand_ins_.find(label);
    if (stand_in == stand_ins_.end()) return tl::unexpected(missing_window_text(label));
    // A minimised window is off screen until it is restored.
    if (stand_in->second.minimized) return tl::unexpected(not_on_screen_text(label));
  }
  if (auto allowed = model_.may_focus(label); !allowed) return allowed;
  post_events(model_.report_focus_moved_to(label));
  return {};
}

ShellResult HeadlessShell::unminimize_window(std::string_view label) {
  if (auto entered = enter(Operation::unminimize_window); !entered) return entered;
  std::lock_guard lock(mutex_);
  auto stand_in = stand_ins_.find(label);
  if (stand_in == stand_ins_.end()) return tl::unexpected(missing_window_text(label));
  stand_in->second.minimized = false;
  return {};
}

ShellResult HeadlessShell::set_window_focusable(std::string_view label, bool focusable) {
  if (auto entered = enter(Operation::set_window_focusable); !entered) return entered;
  if (auto set = model_.set_focusable(label, focusable); !set) return set;
  if (!focusable) post_events(model_.report_focus(label, false));
  return {};
}

ShellResult HeadlessShell::set_window_position(std::string_view label, PhysicalPosition position) {
  if (auto entered = enter(Operation::set_window_position); !entered) return entered;
  if (!model_.has_window(label)) return tl::unexpected(missing_window_text(label));
  post_events(model_.report_position(label, position));
  return {};
}

ShellResult HeadlessShell::start_window_drag(std::string_view label) {
  if (auto entered = enter(Operation::start_window_drag); !entered) return entered;
  std::lock_guard lock(mutex_);
  auto stand_in = stand_ins_.find(label);
  if (stand_in == stand_ins_.end()) return tl::unexpected(missing_window_text(label));
  ++stand_in->second.drags_started;
  return {};
}

ShellExpected<bool> HeadlessShell::is_window_visible(std::string_view label) const {
  if (auto entered = enter(Operation::is_window_visible); !entered) return tl::unexpected(entered.error());
  return record(label).map([](const ShellWindowRecord& window) { return window.visible; });
}

ShellExpected<bool> HeadlessShell::is_window_focused(std::string_view label) const {
  if (auto entered = enter(Operation::is_window_focused); !entered) return tl::unexpected(entered.error());
  return record(label).map([](const ShellWindowRecord& window) { return window.focused; });
}

ShellExpected<bool> HeadlessShell::is_window_minimized(std::string_view label) const {
  if (auto entered = enter(Operation::is_window_minimized); !entered) return tl::unexpected(entered.error());
  std::lock_guard lock(mutex_);
  auto stand_in = stand_ins_.find(label);
  if (stand_in == stand_ins_.end()) return tl::unexpected(missing_window_text(label));
  return stand_in->second.minimized;
}

ShellExpected<PhysicalPosition> HeadlessShell::window_outer_position(std::string_view label) const {
  if (auto entered = enter(Operation::window_outer_position); !entered) return tl::unexpected(entered.error());
  return record(label).map(
      [](const ShellWindowRecord& window) { return window.position.value_or(PhysicalPosition{}); });
}

ShellExpected<PhysicalSize> HeadlessShell::window_outer_size(std::string_view label) const {
  if (auto entered = enter(Operation::window_outer_size); !entered) return tl::unexpected(entered.error());
  auto found = record(label);
  if (!found) return tl::unexpected(found.error());
  std::lock_guard lock(mutex_);
  return outer_size_locked(*found);
}

ShellExpected<PhysicalSize> HeadlessShell::window_inner_size(std::string_view label) const {
  if (auto entered = enter(Operation::window_inner_size); !entered) return tl::unexpected(entered.error());
  auto found = record(label);
  if (!found) return tl::unexpected(found.error());
  std::lock_guard lock(mutex_);
  // Decorations are not modelled: the client area is the whole window.
  return outer_size_locked(*found);
}

ShellExpected<double> HeadlessShell::window_scale_factor(std::string_view label) const {
  if (auto entered = enter(Operation::window_scale_factor); !entered) return tl::unexpected(entered.error());
  auto found = record(label);
  if (!found) return tl::unexpected(found.error());
  std::lock_guard lock(mutex_);
  return scale_at_locked(found->position.value_or(PhysicalPosition{}));
}

void HeadlessShell::add_window_event_handler(WindowEventHandler handler) { model_.add_handler(std::move(handler)); }

void HeadlessShell::minimize_window(std::string_view label) {
  {
    std::lock_guard lock(mutex_);
    auto stand_in = stand_ins_.find(label);
    if (stand_in == stand_ins_.end()) return;
    stand_in->second.minimized = true;
  }
  post_events(model_.report_focus(label, false));
}

void HeadlessShell::focus_other_application() { post_events(model_.report_focus_moved_to(std::nullopt)); }

void HeadlessShell::request_close(std::string_view label) {
  if (!has_window(label)) return;
  post_events({{std::string(label), WindowEvent{.kind = WindowEvent::Kind::close_requested}}});
}

void HeadlessShell::destroy_window(std::string_view label) {
  {
    std::lock_guard lock(mutex_);
    stand_ins_.erase(std::string(label));
  }
  post_events(model_.remove_window(label));
}

// ---------------------------------------------------------------- monitors

void HeadlessShell::set_monitors(std::vector<Monitor> monitors, std::optional<size_t> primary) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  primary_ = primary;
}

void HeadlessShell::set_cursor_position(std::optional<CursorPosition> position) {
  std::lock_guard lock(mutex_);
  cursor_ = position;
}

ShellExpected<CursorPosition> HeadlessShell::cursor_position() const {
  if (auto entered = enter(Operation::cursor_position); !entered) return tl::unexpected(entered.error());
  std::lock_guard lock(mutex_);
  if (!cursor_) return tl::unexpected(std::string(kPointerUnavailableText));
  return *cursor_;
}

ShellExpected<std::optional<Monitor>> HeadlessShell::monitor_from_point(double x, double y) const {
  if (auto entered = enter(Operation::monitor_from_point); !entered) return tl::unexpected(entered.error());
  std::lock_guard lock(mutex_);
  return monitor_at(monitors_, x, y);
}

ShellExpected<std::optional<Monitor>> HeadlessShell::window_current_monitor(std::string_view label) const {
  if (auto entered = enter(Operation::window_current_monitor); !entered) return tl::unexpected(entered.error());
  auto found = record(label);
  if (!found) return tl::unexpected(found.error());
  std::lock_guard lock(mutex_);
  const PhysicalSize size = outer_size_locked(*found);
  const PhysicalPosition position = found->position.value_or(PhysicalPosition{});
  return monitor_at(monitors_, position.x + size.width / 2.0, position.y + size.height / 2.0);
}

ShellExpected<std::optional<Monitor>> HeadlessShell::primary_monitor() const {
  if (auto entered = enter(Operation::primary_monitor); !entered) return tl::unexpected(entered.error());
  std::lock_guard lock(mutex_);
  return primary_locked();
}

ShellExpected<std::vector<Monitor>> HeadlessShell::available_monitors() const {
  if (auto entered = enter(Operation::available_monitors); !entered) return tl::unexpected(entered.error());
  std::lock_guard lock(mutex_);
  return monitors_;
}

// ---------------------------------------------------------------- tray

ShellResult HeadlessShell::create_tray(TrayIconSpec spec) {
  if (auto entered = enter(Operation::create_tray); !entered) return entered;
  std::lock_guard lock(mutex_);
  if (tray_) return tl::unexpected(tray_exists_text(tray_->spec.id));
  if (spec.rgba.size() != static_cast<size_t>(spec.width) * spec.height * 4)
    return tl::unexpected(std::string(kTrayImageText));
  tray_ = TrayState{.spec = std::move(spec), .menu_openings = 0};
  return {};
}

bool HeadlessShell::has_tray() const {
  std::lock_guard lock(mutex_);
  return tray_.has_value();
}

ShellResult HeadlessShell::set_tray_item_text(std::string_view item_id, std::string_view text) {
  auto change = [this, id = std::string(item_id), text = std::string(text)]() -> ShellResult {
    if (auto entered = enter(Operation::set_tray_item_text); !entered) return entered;
    std::lock_guard lock(mutex_);
    if (!tray_) return tl::unexpected(std::string(kNoTrayText));
    for (auto& entry : tray_->spec.menu) {
      if (!entry.id.empty() && entry.id == id) {
        entry.text = text;
        return {};
      }
    }
    return tl::unexpected(missing_tray_item_text(id));
  };
  // Menus belong to the event-loop thread, as in a toolkit.
  auto result = call_on_event_loop(*this, std::move(change));
  if (!result) return tl::unexpected(result.error());
  return *result;
}

std::optional<HeadlessShell::TrayState> HeadlessShell::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

void HeadlessShell::click_tray_menu_item(std::string_view item_id) {
  std::function<void(std::string_view)> handler;
  {
    std::lock_guard lock(mutex_);
    if (!tray_) return;
    handler = tray_->spec.on_menu_event;
  }
  if (handler) enqueue([handler, id = std::string(item_id)] { handler(id); });
}

void HeadlessShell::send_tray_icon_event(const TrayIconEvent& event) {
  std::function<void(const TrayIconEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (!tray_) return;
    const bool released_click =
        event.kind == TrayIconEvent::Kind::click && event.button_state == TrayIconEvent::ButtonState::up;
    if (released_click && (event.button == TrayIconEvent::Button::right ||
                           (event.button == TrayIconEvent::Button::left && tray_->spec.menu_on_left_click)))
      ++tray_->menu_openings;
    handler = tray_->spec.on_icon_event;
  }
  if (handler) enqueue([handler, event] { handler(event); });
}

// ---------------------------------------------------------------- shortcuts

std::optional<Shortcut> HeadlessShell::parse_shortcut(std::string_view binding) const {
  return parse_accelerator(binding);
}

ShellResult HeadlessShell::register_shortcut(const Shortcut& shortcut) {
  if (auto entered = enter(Operation::register_shortcut); !entered) return entered;
  std::lock_guard lock(mutex_);
  if (std::ranges::find(registered_, shortcut) != registered_.end())
    return tl::unexpected(shortcut_registered_text(shortcut));
  if (std::ranges::find(taken_, shortcut) != taken_.end())
    return tl::unexpected(shortcut_taken_text(shortcut));
  registered_.push_back(shortcut);
  return {};
}

ShellResult HeadlessShell::unregister_shortcut(const Shortcut& shortcut) {
  if (auto entered = enter(Operation::unregister_shortcut); !entered) return entered;
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find(registered_, shortcut);
  if (it == registered_.end()) return tl::unexpected(shortcut_not_registered_text(shortcut));
  registered_.erase(it);
  return {};
}

bool HeadlessShell::is_shortcut_registered(const Shortcut& shortcut) const {
  std::lock_guard lock(mutex_);
  return std::ranges::find(registered_, shortcut) != registered_.end();
}

void HeadlessShell::set_shortcut_handler(ShortcutHandler handler) {
  std::lock_guard lock(mutex_);
  shortcut_handler_ = std::move(handler);
}

void HeadlessShell::mark_shortcut_taken(const Shortcut& shortcut, bool taken) {
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find(taken_, shortcut);
  if (taken && it == taken_.end()) taken_.push_back(shortcut);
  if (!taken && it != taken_.end()) taken_.erase(it);
}

void HeadlessShell::press_shortcut(const Shortcut& shortcut, ShortcutState state) {
  ShortcutHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (std::ranges::find(registered_, shortcut) == registered_.end()) return;
    handler = shortcut_handler_;
  }
  if (handler) enqueue([handler, shortcut, state] { handler(shortcut, state); });
}

// ---------------------------------------------------------------- resources

void HeadlessShell::set_resource_dir(std::filesystem::path dir) {
  std::lock_guard lock(mutex_);
  resource_dir_ = std::move(dir);
}

ShellExpected<std::filesystem::path> HeadlessShell::resource_dir() const {
  std::lock_guard lock(mutex_);
  if (!resource_dir_) return tl::unexpected(std::string("the resource folder is not known"));
  return *resource_dir_;
}

// ---------------------------------------------------------------- dialogs

Dialogs& HeadlessShell::dialogs() { return dialogs_; }

ScriptedDialogs& HeadlessShell::scripted_dialogs() { return dialogs_; }

}  // namespace tarvo::platform
