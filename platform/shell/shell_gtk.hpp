#pragma once

// The application shell on this machine's desktop: GTK 3 windows that each
// hold a WebKitGTK web view showing the program's pages, an Ayatana
// AppIndicator tray icon and X11 global shortcuts.
//
// The event loop is GTK's main loop, run by run() on the calling thread. The
// windows are made (hidden, unless their configuration says visible) when
// run() starts, on that thread; until then operations from other threads
// wait in the queue, and the thread that will call run() must not call an
// operation that waits for the loop.
//
// Pages are served under "tarvo-app://localhost/" from the options' `serve`
// handler; navigation to any other origin is refused and pages cannot open
// windows. Every page gets the bridge object `window.__TARVO__` described in
// platform/shell/web_shell.hpp.
//
// Files dragged over a window reach that window's page only, as the events
// "shell://drag-enter", "shell://drag-over", "shell://drag-drop" (payload
// { "paths": [...] }, the local files among the dropped URIs) and
// "shell://drag-leave". The web view takes no drops itself, so a page never
// navigates to a dropped file.
//
// What X11 and GTK cannot do, and what this shell does instead:
// - A window's `shadow` is the window manager's business; it is not set.
// - `content_protected` has no X11 facility: it is recorded and reported by
//   is_content_protected(), nothing more.
// - The scale factor is GTK's integer window scale.

#include "platform/shell/shell.hpp"
#include "platform/shell/web_shell.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::platform {

class GtkShell final : public Shell {
 public:
  // Opens the display (fails with "cannot open display" when there is none)
  // and prepares the web context. Call it on the thread that will call run().
  static ShellExpected<std::unique_ptr<GtkShell>> create(WebShellOptions options);

  // The scripts the shell adds to every page before the page's own scripts,
  // in the order they run: the bridge (the same text for every window) and,
  // for each window, the one line that names its label. A page's
  // content-security policy may list their hashes; WebKitGTK does not apply
  // the page's policy to them.
  static std::vector<std::string> injected_scripts(std::span<const WindowConfig> windows);

  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;
  // On the thread that made the shell, after run() returned (or without it
  // having run).
  ~GtkShell() override;

  // The program's own commands. Set it before run(); a command that arrives
  // while none is set is answered with an error.
  void set_invoke_handler(WebInvokeHandler handler);

  // Runs `async_function_body` as the body of an async function in the page
  // of the window and answers its result converted to JSON (undefined turns
  // into null). Off the loop thread it waits for the answer; on the loop
  // thread it runs the loop nested until the answer or the time-out comes,
  // so other tasks and signals may run before it returns.
  ShellExpected<nlohmann::json> run_page_script(std::string_view label, std::string_view async_function_body,
                                                std::chrono::milliseconds timeout);

  // The whole screen (the X root window) as a PNG file's bytes.
  ShellExpected<std::vector<uint8_t>> screenshot_png();

  ShellExpected<bool> is_content_protected(std::string_view label) const;

  // ---- Shell
  ShellResult post(std::function<void()> task) override;
  bool on_event_loop_thread() const override;
  int run() override;
  void quit(int exit_code) override;

  ShellResult emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  ShellResult emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override;

  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  ShellResult show_window(std::string_view label) override;
  ShellResult hide_window(std::string_view label) override;
  ShellResult focus_window(std::string_view label) override;
  ShellResult unminimize_window(std::string_view label) override;
  ShellResult set_window_focusable(std::string_view label, bool focusable) override;
  ShellResult set_window_position(std::string_view label, PhysicalPosition position) override;
  ShellResult start_window_drag(std::string_view label) override;
  ShellExpected<bool> is_window_visible(std::string_view label) const override;
  ShellExpected<bool> is_window_focused(std::string_view label) const override;
  ShellExpected<bool> is_window_minimized(std::string_view label) const override;
  ShellExpected<PhysicalPosition> window_outer_position(std::string_view label) const override;
  ShellExpected<PhysicalSize> window_outer_size(std::string_view label) const override;
  ShellExpected<PhysicalSize> window_inner_size(std::string_view label) const override;
  ShellExpected<bool> set_window_material(std::string_view label, WindowMaterial material) override;
  ShellExpected<double> window_scale_factor(std::string_view label) const override;
  void add_window_event_handler(WindowEventHandler handler) override;

  ShellExpected<CursorPosition> cursor_position() const override;
  ShellExpected<std::optional<Monitor>> monitor_from_point(double x, double y) const override;
  ShellExpected<std::optional<Monitor>> primary_monitor() const override;
  ShellExpected<std::vector<Monitor>> available_monitors() const override;
  ShellExpected<std::optional<Monitor>> window_current_monitor(std::string_view label) const override;

  ShellResult create_tray(TrayIconSpec spec) override;
  bool has_tray() const override;
  ShellResult set_tray_item_text(std::string_view item_id, std::string_view text) override;

  std::optional<Shortcut> parse_shortcut(std::string_view binding) const override;
  ShellResult register_shortcut(const Shortcut& shortcut) override;
  ShellResult unregister_shortcut(const Shortcut& shortcut) override;
  bool is_shortcut_registered(const Shortcut& shortcut) const override;
  void set_shortcut_handler(ShortcutHandler handler) override;

  // The folder that holds the running executable.
  ShellExpected<std::filesystem::path> resource_dir() const override;

  // GtkFileChooserNative dialogs, transient for their owner window.
  Dialogs& dialogs() override;

  struct State;

 private:
  explicit GtkShell(std::shared_ptr<State> state);

  // Shared with the replies and callbacks that may outlive the shell.
  std::shared_ptr<State> state_;
  std::unique_ptr<Dialogs> dialogs_;
};

}  // namespace tarvo::platform
