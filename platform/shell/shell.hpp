#pragma once

// The desktop application shell: the event loop that owns every window, the
// windows the web front end runs in (looked up by label), the monitors they
// are placed on, the tray icon and the global shortcuts.
//
// Threading: window operations, queries, emissions and shortcut calls may be
// made from any thread; an implementation whose toolkit needs its own thread
// marshals them there. Handlers the shell calls (window events, shortcut
// presses, tray clicks) always run on the event-loop thread.
//
// Errors are the shell's own English texts; callers pass them on unchanged or
// drop them.

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::platform {

class Dialogs;

using ShellResult = tl::expected<void, std::string>;
template <class T>
using ShellExpected = tl::expected<T, std::string>;

// Physical pixels on the virtual screen.
struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct CursorPosition {
  double x = 0;
  double y = 0;
};

struct Monitor {
  std::string name{};
  PhysicalPosition position;
  PhysicalSize size;
  // The monitor's area without panels and task bars.
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1.0;
};

// How a window is made at start-up. Sizes are logical pixels.
struct WindowConfig {
  std::string label{};
  std::string url{};
  std::string title{};
  double width = 800;
  double height = 600;
  std::optional<double> min_width{};
  std::optional<double> min_height{};
  bool center = false;
  bool decorations = true;
  bool resizable = true;
  bool transparent = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool focusable = true;
  bool focus = true;  // takes the focus when first shown
  bool visible = true;
  // The page loads when the window is first shown (or a script is run in it)
  // instead of soon after start: a window seldom shown costs nothing until
  // then. Events sent to the window while that page starts reach the
  // listeners it registers meanwhile, and so do those sent to it by its
  // label before it was first shown (the view to open it on, say); events
  // sent to every window before then are not kept: the page reads the state
  // they tell of as it starts.
  bool load_when_shown = false;
};

struct WindowEvent {
  // shown and hidden follow the window appearing on and leaving the screen;
  // moved follows a change of its outer position.
  enum class Kind { focus_changed, close_requested, destroyed, shown, hidden, moved };
  Kind kind = Kind::focus_changed;
  bool focused = false;  // for focus_changed: gained (true) or lost
  // A close_requested handler sets this to keep the window open.
  bool prevent_close = false;
};
using WindowEventHandler = std::function<void(std::string_view label, WindowEvent& event)>;

// A parsed global shortcut: a modifier set and one key, the key named by its
// physical key code ("KeyK", "Digit1", "Space", "F12", ...).
struct Shortcut {
  enum Modifier : uint32_t { kControl = 1, kAlt = 2, kShift = 4, kSuper = 8 };
  uint32_t modifiers = 0;
  std::string key{};
  bool operator==(const Shortcut&) const = default;
};
enum class ShortcutState { pressed, released };
using ShortcutHandler = std::function<void(const Shortcut& shortcut, ShortcutState state)>;

struct TrayMenuEntry {
  std::string id{};  // empty for a separator
  std::string text{};
  static TrayMenuEntry separator() { return {}; }
};

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class ButtonState { up, down };
  Kind kind = Kind::click;
  Button button = Button::left;
  ButtonState button_state = ButtonState::up;
};

struct TrayIconSpec {
  std::string id{};
  std::vector<uint8_t> rgba{};  // width * height * 4 bytes
  uint32_t width = 0;
  uint32_t height = 0;
  std::string tooltip{};
  std::vector<TrayMenuEntry> menu{};
  bool menu_on_left_click = true;
  // The menu item a middle click on the icon activates, for a tray that
  // reports only that click (an AppIndicator's secondary activation); none
  // when empty.
  std::string middle_click_item{};
  std::function<void(std::string_view item_id)> on_menu_event{};
  std::function<void(const TrayIconEvent& event)> on_icon_event{};
};

// What a translucent window shows under its page where its panels are:
// rounded rectangles in the window's physical pixels (corner sizes are
// diameters), filled with one tint.
struct WindowMaterial {
  struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t corner_width = 0;
    int32_t corner_height = 0;
    bool operator==(const Rect&) const = default;
  };
  std::vector<Rect> rects{};
  uint8_t alpha = 0;
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const WindowMaterial&) const = default;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // ---- event loop
  // Runs on the event-loop thread. Called from that thread, the task runs
  // before post returns; from another thread it is queued. Fails once the
  // loop has ended.
  virtual ShellResult post(std::function<void()> task) = 0;
  virtual bool on_event_loop_thread() const = 0;
  // Runs the loop on the calling thread, which becomes the event-loop thread,
  // until quit(); returns the exit code given to quit().
  virtual int run() = 0;
  virtual void quit(int exit_code) = 0;

  // ---- events to the front end
  // The payload is encoded once; an invalid event name or a payload that
  // cannot be encoded fails before anything is sent. Payloads are ordered
  // JSON because the front end reads record members in their written order.
  virtual ShellResult emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  virtual ShellResult emit_to(std::string_view label, std::string_view event,
                              const nlohmann::ordered_json& payload) = 0;

  // ---- windows, by label. Operations on a missing window fail.
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual ShellResult show_window(std::string_view label) = 0;
  virtual ShellResult hide_window(std::string_view label) = 0;
  virtual ShellResult focus_window(std::string_view label) = 0;
  virtual ShellResult unminimize_window(std::string_view label) = 0;
  virtual ShellResult set_window_focusable(std::string_view label, bool focusable) = 0;
  virtual ShellResult set_window_position(std::string_view label, PhysicalPosition position) = 0;
  // The window follows the pointer until the button is released.
  virtual ShellResult start_window_drag(std::string_view label) = 0;
  virtual ShellExpected<bool> is_window_visible(std::string_view label) const = 0;
  virtual ShellExpected<bool> is_window_focused(std::string_view label) const = 0;
  // Iconified by the user or the window manager; a window never shown is not.
  virtual ShellExpected<bool> is_window_minimized(std::string_view label) const = 0;
  virtual ShellExpected<PhysicalPosition> window_outer_position(std::string_view label) const = 0;
  virtual ShellExpected<PhysicalSize> window_outer_size(std::string_view label) const = 0;
  // The client area, without decorations.
  virtual ShellExpected<PhysicalSize> window_inner_size(std::string_view label) const = 0;
  virtual ShellExpected<double> window_scale_factor(std::string_view label) const = 0;
  // Lays `material` under the page of a translucent window (no rects takes
  // it away). Answers whether it shows translucent: a compositor runs and
  // the window has an alpha channel; the compositor is then asked to blur
  // behind the rects where it can. Without one, the window is cut to the
  // rects, so the rest of it hides nothing behind it, and the page draws its
  // panels opaque. A shell without a display draws none.
  virtual ShellExpected<bool> set_window_material(std::string_view label, WindowMaterial material);
  virtual void add_window_event_handler(WindowEventHandler handler) = 0;

  // ---- monitors and the pointer
  virtual ShellExpected<CursorPosition> cursor_position() const = 0;
  // Absent when no monitor contains the point.
  virtual ShellExpected<std::optional<Monitor>> monitor_from_point(double x, double y) const = 0;
  virtual ShellExpected<std::optional<Monitor>> primary_monitor() const = 0;
  virtual ShellExpected<std::vector<Monitor>> available_monitors() const = 0;
  // The monitor the window stands on: the one it overlaps most, or, for a
  // window not on screen yet, the one holding its centre. Absent when the
  // window lies on no monitor.
  virtual ShellExpected<std::optional<Monitor>> window_current_monitor(std::string_view label) const = 0;

  // ---- tray
  virtual ShellResult create_tray(TrayIconSpec spec) = 0;
  virtual bool has_tray() const = 0;
  // Waits until the change is made on the event-loop thread.
  virtual ShellResult set_tray_item_text(std::string_view item_id, std::string_view text) = 0;

  // ---- global shortcuts (accelerator syntax, see platform/input/accelerator.hpp)
  virtual std::optional<Shortcut> parse_shortcut(std::string_view binding) const = 0;
  virtual ShellResult register_shortcut(const Shortcut& shortcut) = 0;
  virtual ShellResult unregister_shortcut(const Shortcut& shortcut) = 0;
  virtual bool is_shortcut_registered(const Shortcut& shortcut) const = 0;
  // The one handler for presses and releases of every registered shortcut.
  virtual void set_shortcut_handler(ShortcutHandler handler) = 0;

  // ---- resources shipped with the program
  virtual ShellExpected<std::filesystem::path> resource_dir() const = 0;

  // ---- native dialogs (platform/shell/dialogs.hpp), usable from any thread but
  // the event loop's
  virtual Dialogs& dialogs() = 0;
};

// Event names hold letters and digits (any script) and "-", "/", ":", "_".
bool is_valid_event_name(std::string_view name);
// The payload as the pages receive it, written once; fails for an invalid
// event name or a payload that cannot be written (text that is not UTF-8).
ShellExpected<std::string> encode_event_payload(std::string_view event, const nlohmann::ordered_json& payload);

inline constexpr std::string_view kEventLoopEndedMessage = "the event loop has ended";

// Runs `work` on the event-loop thread and waits for its result (at once when
// called there). Fails when the task cannot be posted, or when the loop ends
// before running it. Never call it while holding a lock that tasks take.
template <class F>
auto call_on_event_loop(Shell& shell, F work) -> ShellExpected<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  auto posted = shell.post([promise, work = std::move(work)]() mutable {
    if constexpr (std::is_void_v<R>) {
      work();
      promise->set_value();
    } else {
      promise->set_value(work());
    }
  });
  if (!posted) return tl::unexpected(posted.error());
  try {
    if constexpr (std::is_void_v<R>) {
      future.get();
      return {};
    } else {
      return future.get();
    }
  } catch (const std::future_error&) {
    // The task was dropped without running: its promise was destroyed.
    return tl::unexpected(std::string(kEventLoopEndedMessage));
  }
}

}  // namespace tarvo::platform
