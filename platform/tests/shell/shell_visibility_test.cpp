// One table of window steps (show, hide, show right after hide, focus moves,
// the spotlight losing the focus to another program, moves) run against both
// shells: the GTK shell on the private Xvfb, the headless one on its
// stand-in desktop. Both must hand the handlers the same events in the same
// order, since the shell model decides them whichever desktop reports.

#include "platform/shell/shell_gtk.hpp"
#include "platform/shell/shell_headless.hpp"

// Before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 30s;

// The window events the handlers got, as "label what".
class EventRecord {
 public:
  void attach(Shell& shell) {
    shell.add_window_event_handler([this](std::string_view label, WindowEvent& event) { add(label, event); });
  }

  // Waits until `count` events came (or the deadline) and answers them all.
  std::vector<std::string> wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kDeadline, [&] { return entries_.size() >= count; });
    return entries_;
  }

 private:
  void add(std::string_view label, const WindowEvent& event) {
    std::string entry(label);
    switch (event.kind) {
      case WindowEvent::Kind::focus_changed:
        entry += event.focused ? " focus in" : " focus out";
        break;
      case WindowEvent::Kind::close_requested:
        entry += " close requested";
        break;
      case WindowEvent::Kind::destroyed:
        entry += " destroyed";
        break;
      case WindowEvent::Kind::shown:
        entry += " shown";
        break;
      case WindowEvent::Kind::hidden:
        entry += " hidden";
        break;
      case WindowEvent::Kind::moved:
        entry += " moved";
        break;
    }
    {
      std::lock_guard lock(mutex_);
      entries_.push_back(std::move(entry));
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// What a step does besides the shell's own operations.
struct Desktop {
  std::function<void()> other_program_takes_focus;
};

struct Step {
  const char* what;
  std::function<void(Shell&, const Desktop&)> act;
  std::vector<std::string> events;  // due from this step, in order
};

void expect_ok(const ShellResult& result) { EXPECT_TRUE(result) << result.error(); }

std::vector<Step> visibility_steps() {
  auto show = [](const char* label) {
    return [label](Shell& shell, const Desktop&) { expect_ok(shell.show_window(label)); };
  };
  auto hide = [](const char* label) {
    return [label](Shell& shell, const Desktop&) { expect_ok(shell.hide_window(label)); };
  };
  auto focus = [](const char* label) {
    return [label](Shell& shell, const Desktop&) { expect_ok(shell.focus_window(label)); };
  };
  auto move = [](const char* label, PhysicalPosition to) {
    return [label, to](Shell& shell, const Desktop&) { expect_ok(shell.set_window_position(label, to)); };
  };
  return {
      {"spotlight is shown", show("spotlight"), {"spotlight shown"}},
      {"spotlight takes the focus", focus("spotlight"), {"spotlight focus in"}},
      {"showing a shown window", show("spotlight"), {}},
      {"another program takes the focus from spotlight",
       [](Shell&, const Desktop& desktop) { desktop.other_program_takes_focus(); },
       {"spotlight focus out"}},
      {"spotlight takes the focus back", focus("spotlight"), {"spotlight focus in"}},
      {"main is shown without the focus", show("main"), {"main shown"}},
      {"the focus moves to main", focus("main"), {"spotlight focus out", "main focus in"}},
      {"main leaves the screen with the focus", hide("main"), {"main focus out", "main hidden"}},
      {"hiding a hidden window", hide("main"), {}},
      {"spotlight takes the focus again", focus("spotlight"), {"spotlight focus in"}},
      {"spotlight hidden and at once shown and focused again",
       [](Shell& shell, const Desktop&) {
         // One loop task, as a shortcut pressed twice quickly.
         expect_ok(shell.post([&shell] {
           expect_ok(shell.hide_window("spotlight"));
           expect_ok(shell.show_window("spotlight"));
           expect_ok(shell.focus_window("spotlight"));
         }));
       },
       {"spotlight focus out", "spotlight hidden", "spotlight shown", "spotlight focus in"}},
      {"main moved while hidden", move("main", {100, 120}), {"main moved"}},
      {"spotlight moved on screen", move("spotlight", {200, 150}), {"spotlight moved"}},
      {"spotlight moved to where it is", move("spotlight", {200, 150}), {}},
      {"spotlight leaves the screen with the focus", hide("spotlight"), {"spotlight focus out", "spotlight hidden"}},
      {"main is shown again", show("main"), {"main shown"}},
  };
}

std::vector<WindowConfig> visibility_windows() {
  std::vector<WindowConfig> windows;
  for (const char* label : {"main", "spotlight"}) {
    WindowConfig config;
    config.label = label;
    config.url = "index.html";
    config.title = std::string("tarvo-visibility-") + label;
    config.width = 320;
    config.height = 240;
    config.visible = false;
    // The focus comes from the steps alone.
    config.focus = false;
    windows.push_back(std::move(config));
  }
  return windows;
}

// Runs the steps one after the other, each waiting for its own events; an
// event a step did not cause shows up among the next step's.
void run_steps(Shell& shell, EventRecord& record, const Desktop& desktop) {
  size_t due = 0;
  for (const auto& step : visibility_steps()) {
    SCOPED_TRACE(step.what);
    step.act(shell, desktop);
    due += step.events.size();
    const auto seen = record.wait_for(due);
    const std::vector<std::string> from_step(seen.begin() + static_cast<std::ptrdiff_t>(due - step.events.size()),
                                             seen.begin() + static_cast<std::ptrdiff_t>(std::min(due, seen.size())));
    ASSERT_EQ(from_step, step.events);
  }
}

TEST(ShellVisibility, TheHeadlessShellReportsTheTable) {
  HeadlessShell shell(visibility_windows());
  EventRecord record;
  record.attach(shell);
  EventLoopThread loop(shell);
  run_steps(shell, record, Desktop{.other_program_takes_focus = [&] { shell.focus_other_application(); }});
}

// Another program on the X server, with a window of its own to focus.
class OtherProgram {
 public:
  OtherProgram() {
    if (!display_) return;
    const ::Window root = DefaultRootWindow(display_);
    window_ = XCreateSimpleWindow(display_, root, 1500, 800, 100, 100, 0, 0, 0);
    XMapWindow(display_, window_);
    // Out of the way of the shell's windows: a window under the pointer may
    // take the focus when it follows the pointer.
    XWarpPointer(display_, 0, root, 0, 0, 0, 0, 1550, 850);
    XSync(display_, False);
  }
  ~OtherProgram() {
    if (display_) XCloseDisplay(display_);
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  bool connected() const { return display_ != nullptr; }

  void take_focus() {
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }

 private:
  Display* display_ = XOpenDisplay(nullptr);
  ::Window window_ = 0;
};

TEST(ShellVisibility, TheGtkShellReportsTheSameTable) {
  const std::string page = "<!doctype html><html><head><title>t</title></head><body></body></html>";
  auto shell = GtkShell::create(WebShellOptions{
      .windows = visibility_windows(),
      .serve =
          [page](std::string_view) {
            return WebResponse{.status = 200, .mime = "text/html", .headers = {}, .body = page};
          },
      .allow_shell_command = [](std::string_view, std::string_view) { return true; },
      .product_name = "Tarvo",
      .version = "0.1.13",
      .identifier = "com.tarvo.desktop"});
  ASSERT_TRUE(shell) << shell.error();
  EventRecord record;
  record.attach(**shell);
  OtherProgram other;
  ASSERT_TRUE(other.connected());
  // The focus starts with the other program, so none of the shell's windows
  // has it before a step gives it.
  other.take_focus();
  std::thread driver([&] {
    run_steps(**shell, record, Desktop{.other_program_takes_focus = [&] { other.take_focus(); }});
    (*shell)->quit(0);
  });
  EXPECT_EQ((*shell)->run(), 0);
  driver.join();
}

}  // namespace
}  // namespace tarvo::platform
