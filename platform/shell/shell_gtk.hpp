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
// - `content_protected` has no X11 facility: it is not set.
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
  // Opens the toolkit's X11 display once, for the program named
  // `identifier`; fails, saying why, with "cannot open display" when there is
  // none. A program calls it before it takes anything that outlives it.
  static ShellResult open_display(std::string_view identifier);

  // Opens the display (as open_display()) and prepares the web context. Call
  // it on the thread that will call run().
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

  // ---- Shell. resource_dir() is the folder that holds the running
  // executable; dialogs() are GtkFileChooserNative dialogs, transient for
  // their owner window.
#include "platform/shell/shell_overrides.inc"
  ShellExpected<bool> set_window_material(std::string_view label, WindowMaterial material) override;

  struct State;

 private:
  explicit GtkShell(std::shared_ptr<State> state);

  // Shared with the replies and callbacks that may outlive the shell.
  std::shared_ptr<State> state_;
  std::unique_ptr<Dialogs> dialogs_;
};

}  // namespace tarvo::platform
