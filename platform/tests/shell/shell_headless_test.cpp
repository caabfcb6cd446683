/*
 * Drives HeadlessShell through its public operations: the task loop, emitted events, windows,
 * shortcuts and the tray. Where handlers or posted tasks matter, an EventLoopThread runs the loop
 * while the test thread acts on the shell. What the handlers collect is written on the loop, so a
 * test first passes a barrier, wait_until_idle or an empty call_on_event_loop, and then compares.
 * Tests that merely check results or recorded state call the shell directly, with no loop running.
 */
#include "platform/shell/shell_headless.hpp"

#include "platform/input/accelerator.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tarvo::platform {
namespace {

using namespace std::chrono_literals;
using Op = HeadlessShell::Operation;

// Upper bound for one wait. The tests assert what the wait returns, so running out of time fails
// the test.
constexpr auto kWait = 5s;

// The window starts hidden, so a test that wants it focused or on screen has to show it first.
// Width and height are before scaling: 390 x 480 is reported as 585 x 720 on a monitor with scale
// 1.5.
WindowConfig window(std::string label, double width = 400, double height = 300) {
  WindowConfig config;
  config.label = std::move(label);
  config.width = width;
  config.height = height;
  config.visible = false;
  return config;
}

TrayIconEvent click(TrayIconEvent::Button button) {
  TrayIconEvent event;
  event.button = button;
  return event;
}

// Window events as the handlers saw them, and on which thread.
struct EventLog {
  // Guards entries: the handler appends on the loop thread while the test thread may be taking
  // them.
  std::mutex mutex;
  std::vector<std::string> entries;
  // Sticky: one event handled off the loop thread sets it for good, however many correct ones
  // follow.
  bool off_loop = false;

  // The handler keeps a pointer to this log and a reference to the shell, so both must outlive
  // delivery. The tests declare the log before the EventLoopThread, which is therefore destroyed
  // first.
  void attach(HeadlessShell& shell) {
    shell.add_window_event_handler([this, &shell](std::string_view label, WindowEvent& event) {
      std::lock_guard lock(mutex);
      off_loop = off_loop || !shell.on_event_loop_thread();
      switch (event.kind) {
        case WindowEvent::Kind::focus_changed:
          entries.push_back(std::string(label) + (event.focused ? " focused" : " blurred"));
          break;
        case WindowEvent::Kind::close_requested:
          entries.push_back(std::string(label) + " close requested");
          break;
        case WindowEvent::Kind::destroyed:
          entries.push_back(std::string(label) + " destroyed");
          break;
        case WindowEvent::Kind::shown:
          entries.push_back(std::string(label) + " shown");
          break;
        case WindowEvent::Kind::hidden:
          entries.push_back(std::string(label) + " hidden");
          break;
        case WindowEvent::Kind::moved:
          entries.push_back(std::string(label) + " moved");
          break;
      }
    });
  }
  // Hands over the entries and leaves the log empty, so a second call would return just what
  // arrived in between.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(entries, {});
  }
};

TEST(HeadlessShellLoop, RunsPostedTasksInOrderOnTheLoopThread) {
  HeadlessShell shell;
  EventLoopThread loop(shell);
  std::vector<int> order;
  bool on_loop = true;
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value because the task may run after the for loop has moved on; the
    // shared results are captured by reference.
    ASSERT_TRUE(shell.post([&, i] {
      on_loop = on_loop && shell.on_event_loop_thread();
      order.push_back(i);
    }));
  }
  // A barrier: the empty call queues behind the three tasks and returns once it has run, so order
  // and on_loop can be read here without a lock.
  ASSERT_TRUE(call_on_event_loop(shell, [] {}));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(on_loop);
  EXPECT_FALSE(shell.on_event_loop_thread());
}

TEST(HeadlessShellLoop, PostFromTheLoopThreadRunsBeforeItReturns) {
  HeadlessShell shell;
  EventLoopThread loop(shell);
  // The inner post must run its task before returning. Were it queued instead, ran would still be
  // false at the return, and the task would later write to a local that is gone.
  auto ran_inline = call_on_event_loop(shell, [&] {
    bool ran = false;
    (void)shell.post([&] { ran = true; });
    return ran;
  });
  // The outer result tells whether the call reached the loop; the value inside it is what the
  // lambda returned.
  ASSERT_TRUE(ran_inline);
  EXPECT_TRUE(*ran_inline);
}

// The first task holds the loop on a latch, so that the second is certainly still queued when quit
// is called. The test then tells apart a task that ran, one that was destroyed unrun and one that
// was kept.
TEST(HeadlessShellLoop, TasksLeftAtQuitAreDroppedUnrun) {
  HeadlessShell shell;
  std::latch task_started(1);
  std::latch release_loop(1);
  std::thread runner([&] { shell.run(); });
  ASSERT_TRUE(shell.post([&] {
    task_started.count_down();
    release_loop.wait();
  }));
  // Once this returns the loop is inside the first task and cannot pick up the next one.
  task_started.wait();
  // Queued behind the blocked task; its captures tell whether it was dropped.
  bool ran = false;
  bool dropped = false;
  // The deleter records the moment the last owner lets go. The queued task holds a copy, so
  // dropped turns true when the task itself is destroyed.
  auto witness = std::shared_ptr<int>(new int(0), [&](int* p) {
    dropped = true;
    delete p;
  });
  ASSERT_TRUE(shell.post([&ran, witness] { ran = true; }));
  // Gives up the test's own reference; otherwise the pointer would survive the queue and dropped
  // would stay false.
  witness.reset();
  // Must come before the latch is released, or the loop could go on to run the second task before
  // it learns of the quit.
  shell.quit(3);
  release_loop.count_down();
  // Joining also makes ran and dropped, written by the loop thread or not at all, readable here
  // without a lock.
  runner.join();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(dropped);
  EXPECT_EQ(shell.post([] {}).error(), kEventLoopEndedMessage);
  EXPECT_EQ(call_on_event_loop(shell, [] { return 1; }).error(), kEventLoopEndedMessage);
}

TEST(HeadlessShellLoop, RunReturnsTheQuitCode) {
  HeadlessShell shell;
  // Posted before the loop runs: the task is kept and runs once run() starts on this same thread.
  ASSERT_TRUE(shell.post([&] { shell.quit(5); }));
  EXPECT_EQ(shell.run(), 5);
}

TEST(HeadlessShellEvents, RecordsTargetsPayloadAndReceivers) {
  HeadlessShell shell({window("main"), window("spotlight")});
  // ordered_json keeps insertion order, so "z" must be written before "a", where a sorted object
  // would swap them. The expected text also holds the ü as it is, not as an escape.
  nlohmann::ordered_json payload = {{"z", 1}, {"a", "ü"}};
  ASSERT_TRUE(shell.emit("tarvo://all", payload));
  ASSERT_TRUE(shell.emit_to("spotlight", "tarvo://one", nullptr));
  // A label with no window is not an error: the event is recorded, with an empty list of
  // receivers.
  ASSERT_TRUE(shell.emit_to("nowhere", "tarvo://none", 1));

  const auto events = shell.recorded_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].target, std::nullopt);
  EXPECT_EQ(events[0].delivered_to, (std::vector<std::string>{"main", "spotlight"}));
  EXPECT_EQ(events[0].payload_text, R"({"z":1,"a":"ü"})");
  EXPECT_EQ(events[1].target, "spotlight");
  EXPECT_EQ(events[1].delivered_to, (std::vector<std::string>{"spotlight"}));
  EXPECT_EQ(events[1].payload_text, "null");
  EXPECT_TRUE(events[2].delivered_to.empty());
}

// The name fails on its space. The payload's bytes are not valid UTF-8 and so cannot be written as
// JSON. Neither refusal may leave a recorded event behind.
TEST(HeadlessShellEvents, RefusesBadNamesAndUnwritablePayloadsBeforeSending) {
  HeadlessShell shell({window("main")});
  EXPECT_FALSE(shell.emit("tarvo://bad name", nullptr));
  EXPECT_FALSE(shell.emit("tarvo://x", std::string("\xff\xfe")));
  EXPECT_TRUE(shell.recorded_events().empty());
}

// Letters and digits count in the Unicode sense, so é, 進 and the Arabic digit ٣ pass, along with
// the marks - / : and _. A space, a dot or a symbol such as ☃ is refused, as is a byte that is not
// UTF-8.
TEST(EventNames, AllowLettersDigitsAndFourMarks) {
  struct Case {
    const char* name;
    bool valid;
  };
  const Case cases[] = {
      {"tarvo://shortcut-capture-ready", true},
      {"tarvo://doc_meta:2", true},
      {"tarvo://événement", true},
      {"進捗/٣", true},
      {"tarvo://a b", false},
      {"tarvo://a.b", false},
      {"tarvo://x?y=1", false},
      {"tarvo://☃", false},
      {"\xff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_event_name(c.name), c.valid);
  }
}

TEST(HeadlessShellWindows, FocusFollowsTheDesktopRulesAndReachesHandlersOnTheLoop) {
  HeadlessShell shell({window("main"), window("panel")});
  EventLog log;
  log.attach(shell);
  EventLoopThread loop(shell);

  ASSERT_TRUE(shell.set_window_focusable("panel", false));
  EXPECT_FALSE(shell.focus_window("main")) << "a hidden window cannot take the focus";
  ASSERT_TRUE(shell.show_window("main"));
  EXPECT_FALSE(*shell.is_window_focused("main")) << "showing does not focus";
  ASSERT_TRUE(shell.focus_window("main"));
  ASSERT_TRUE(shell.show_window("panel"));
  EXPECT_FALSE(shell.focus_window("panel")) << "the panel is not focusable";
  // Hiding the focused window first takes its focus, so "main blurred" comes before "main hidden".
  // The repeated hide succeeds but reports nothing, as does the repeated move below.
  ASSERT_TRUE(shell.hide_window("main"));
  ASSERT_TRUE(shell.hide_window("main"));
  ASSERT_TRUE(shell.set_window_position("panel", {10, 20}));
  ASSERT_TRUE(shell.set_window_position("panel", {10, 20}));
  ASSERT_TRUE(shell.wait_until_idle(kWait));

  // The refused focus requests and the change of focusability leave no entries either.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"main shown", "main focused", "panel shown", "main blurred",
                                                  "main hidden", "panel moved"}));
  EXPECT_FALSE(log.off_loop);
  EXPECT_FALSE(*shell.is_window_focused("main"));
  EXPECT_EQ(shell.show_window("gone").error(), "window `gone` not found");
}

TEST(HeadlessShellWindows, CloseCanBePreventedElseTheWindowIsDestroyed) {
  HeadlessShell shell({window("main"), window("spotlight")});
  // Handlers get the event by reference, so setting prevent_close here is what keeps main alive.
  // The log, attached afterwards, still sees main's request.
  shell.add_window_event_handler([](std::string_view label, WindowEvent& event) {
    if (label == "main" && event.kind == WindowEvent::Kind::close_requested) event.prevent_close = true;
  });
  EventLog log;
  log.attach(shell);
  EventLoopThread loop(shell);
  shell.request_close("main");
  shell.request_close("spotlight");
  ASSERT_TRUE(shell.wait_until_idle(kWait));
  EXPECT_TRUE(shell.has_window("main"));
  EXPECT_FALSE(shell.has_window("spotlight"));
  EXPECT_EQ(log.take(),
            (std::vector<std::string>{"main close requested", "spotlight close requested", "spotlight destroyed"}));
}

TEST(HeadlessShellWindows, ScaleAndPhysicalSizeFollowTheMonitorUnderTheWindow) {
  HeadlessShell shell({window("panel", 390, 480)});
  Monitor second{.name = "second",
                 .position = {1920, 0},
                 .size = {2560, 1440},
                 .work_area_position = {1920, 0},
                 .work_area_size = {2560, 1400},
                 .scale_factor = 1.5};
  shell.set_monitors({HeadlessShell::default_monitor(), second}, 0);
  EXPECT_EQ(*shell.window_outer_size("panel"), (PhysicalSize{390, 480}));
  // Puts the window on the second monitor, whose scale is 1.5: 390 x 1.5 = 585 and 480 x 1.5 =
  // 720.
  ASSERT_TRUE(shell.set_window_position("panel", {3859, 36}));
  EXPECT_EQ(*shell.window_scale_factor("panel"), 1.5);
  EXPECT_EQ(*shell.window_outer_size("panel"), (PhysicalSize{585, 720}));

  // A monitor's right edge is exclusive: 1919.5 still belongs to the first, 1920 to the second.
  EXPECT_EQ((*shell.monitor_from_point(1919.5, 10))->name, "headless");
  EXPECT_EQ((*shell.monitor_from_point(1920, 10))->name, "second");
  // A point on no monitor is a successful call with an empty value, not an error; the same holds
  // for a missing primary monitor below.
  EXPECT_FALSE(shell.monitor_from_point(-1, 10)->has_value());
  shell.set_monitors({second}, std::nullopt);
  EXPECT_FALSE(shell.primary_monitor()->has_value());
}

TEST(HeadlessShellWindows, AWindowStandsOnTheMonitorUnderItsCentreAndKeepsItsMinimisation) {
  HeadlessShell shell({window("main", 400, 300)});
  Monitor second{.name = "second",
                 .position = {1920, 0},
                 .size = {1280, 1024},
                 .work_area_position = {1920, 0},
                 .work_area_size = {1280, 1000},
                 .scale_factor = 1.0};
  shell.set_monitors({HeadlessShell::default_monitor(), second}, 0);
  // An empty monitor means that the window's centre lies on none.
  struct Case {
    PhysicalPosition position;
    std::optional<std::string> monitor;
  };
  // The window is 400 x 300: its centre is 200 right of and 150 below its corner.
  const Case cases[] = {{{0, 0}, "headless"},         {{1719, 0}, "headless"},
                        {{1720, 0}, "second"},        {{1800, 800}, "second"},
                        {{3000, 100}, std::nullopt},  {{-300, -200}, std::nullopt}};
  // Corner x 1719 puts the centre at 1919, still on the first monitor, and 1720 puts it at 1920,
  // on the second. At 3000 the centre is 3200, which is 1920 + 1280 and so just past the second's
  // right edge.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.position.x << "," << c.position.y);
    ASSERT_TRUE(shell.set_window_position("main", c.position));
    const auto monitor = shell.window_current_monitor("main");
    ASSERT_TRUE(monitor);
    // The result wraps an optional monitor; reducing it to an optional name lets both outcomes be
    // compared in one line.
    EXPECT_EQ(monitor->has_value() ? std::optional<std::string>((*monitor)->name) : std::nullopt, c.monitor);
  }
  EXPECT_EQ(shell.window_current_monitor("nowhere").error(), "window `nowhere` not found");
  shell.set_failure(Op::window_current_monitor, "display gone");
  EXPECT_EQ(shell.window_current_monitor("main").error(), "display gone");

  ASSERT_TRUE(shell.show_window("main"));
  EXPECT_FALSE(*shell.is_window_minimized("main"));
  shell.minimize_window("main");
  EXPECT_TRUE(*shell.is_window_minimized("main"));
  // Showing a minimised window leaves it minimised; unminimising restores it.
  ASSERT_TRUE(shell.show_window("main"));
  EXPECT_TRUE(*shell.is_window_minimized("main"));
  ASSERT_TRUE(shell.unminimize_window("main"));
  EXPECT_FALSE(*shell.is_window_minimized("main"));
  shell.set_failure(Op::is_window_minimized, "display gone");
  EXPECT_EQ(shell.is_window_minimized("main").error(), "display gone");
}

TEST(HeadlessShellWindows, InjectedFailuresAndDelaysApplyUntilCleared) {
  HeadlessShell shell({window("main")});
  // An injected failure returns its text and suppresses the effect, so the window is still hidden
  // afterwards. Passing nullopt clears it.
  shell.set_failure(Op::show_window, "display gone");
  EXPECT_EQ(shell.show_window("main").error(), "display gone");
  EXPECT_FALSE(*shell.is_window_visible("main"));
  shell.set_failure(Op::show_window, std::nullopt);
  EXPECT_TRUE(shell.show_window("main"));

  shell.set_delay(Op::is_window_visible, 30ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(*shell.is_window_visible("main"));
  // Just the lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  shell.set_failure(Op::cursor_position, "no pointer");
  EXPECT_EQ(shell.cursor_position().error(), "no pointer");
  shell.set_failure(Op::cursor_position, std::nullopt);
  // With the injected failure cleared, a missing pointer position makes the call fail by itself.
  shell.set_cursor_position(std::nullopt);
  EXPECT_FALSE(shell.cursor_position());
}

TEST(HeadlessShellShortcuts, RegistrationRespectsOwnAndForeignBindings) {
  HeadlessShell shell;
  const auto space = *shell.parse_shortcut("CommandOrControl+Shift+Space");
  const auto taken = *shell.parse_shortcut("Ctrl+Alt+T");
  shell.mark_shortcut_taken(taken);

  ASSERT_TRUE(shell.register_shortcut(space));
  // Lookup goes by the parsed combination, not its spelling: CommandOrControl+Shift+Space and
  // ctrl+shift+space are the same shortcut here.
  EXPECT_TRUE(shell.is_shortcut_registered(*shell.parse_shortcut("ctrl+shift+space")));
  EXPECT_FALSE(shell.register_shortcut(space));
  // The message names the shortcut in its normalised form, not as "Ctrl+Alt+T" was typed.
  EXPECT_EQ(shell.register_shortcut(taken).error(), "Control+Alt+KeyT is already registered by another application");
  EXPECT_FALSE(shell.is_shortcut_registered(taken));
  ASSERT_TRUE(shell.unregister_shortcut(space));
  EXPECT_FALSE(shell.unregister_shortcut(space));
  shell.mark_shortcut_taken(taken, false);
  EXPECT_TRUE(shell.register_shortcut(taken));
}

TEST(HeadlessShellShortcuts, PressesReachTheOneHandlerOnlyWhileRegistered) {
  HeadlessShell shell;
  std::vector<std::pair<std::string, ShortcutState>> presses;
  shell.set_shortcut_handler([&](const Shortcut& s, ShortcutState state) { presses.emplace_back(s.key, state); });
  EventLoopThread loop(shell);
  const auto k = *shell.parse_shortcut("Ctrl+K");
  // Sent before the registration, so it must leave no entry; the two after it must arrive in
  // order.
  shell.press_shortcut(k, ShortcutState::pressed);
  ASSERT_TRUE(shell.register_shortcut(k));
  shell.press_shortcut(k, ShortcutState::pressed);
  shell.press_shortcut(k, ShortcutState::released);
  ASSERT_TRUE(shell.wait_until_idle(kWait));
  EXPECT_EQ(presses, (std::vector<std::pair<std::string, ShortcutState>>{{"KeyK", ShortcutState::pressed},
                                                                         {"KeyK", ShortcutState::released}}));
}

TEST(HeadlessShellTray, MenuTextsChangeOnTheLoopAndClicksReachTheHandlers) {
  HeadlessShell shell;
  EventLoopThread loop(shell);
  EXPECT_FALSE(shell.has_tray());
  EXPECT_FALSE(shell.set_tray_item_text("tray.open", "x"));

  std::vector<std::string> seen;
  TrayIconSpec spec{
      .id = "tarvo",
      .rgba = std::vector<uint8_t>(2 * 2 * 4),
      .width = 2,
      .height = 2,
      .tooltip = "Tarvo",
      .menu = {{"tray.open", "Open"}, TrayMenuEntry::separator(), {"tray.quit", "Quit"}},
      .menu_on_left_click = false,
      .on_menu_event = [&](std::string_view id) { seen.emplace_back(id); },
      .on_icon_event =
          [&](const TrayIconEvent& e) { seen.push_back(e.button == TrayIconEvent::Button::left ? "left" : "right"); }};
  ASSERT_TRUE(shell.create_tray(spec));
  EXPECT_FALSE(shell.create_tray(spec));

  ASSERT_TRUE(shell.set_tray_item_text("tray.quit", "退出 Tarvo"));
  // The separator takes index 1, so the quit entry is at index 2.
  EXPECT_EQ(shell.tray()->spec.menu[2].text, "退出 Tarvo");
  EXPECT_EQ(shell.set_tray_item_text("tray.nope", "x").error(), "tray menu item `tray.nope` not found");

  // Both buttons reach on_icon_event, but with menu_on_left_click false the left one must not open
  // the menu. The count is read without waiting, so it has to be up to date when the send returns.
  shell.send_tray_icon_event(click(TrayIconEvent::Button::left));
  EXPECT_EQ(shell.tray()->menu_openings, 0u);
  shell.send_tray_icon_event(click(TrayIconEvent::Button::right));
  EXPECT_EQ(shell.tray()->menu_openings, 1u);
  shell.click_tray_menu_item("tray.open");
  ASSERT_TRUE(shell.wait_until_idle(kWait));
  EXPECT_EQ(seen, (std::vector<std::string>{"left", "right", "tray.open"}));
}

TEST(HeadlessShellEvents, WaitForEventSeesAnEventFromAnotherThread) {
  HeadlessShell shell;
  // The event may be emitted before or after the wait begins, and the wait has to find it in both
  // cases.
  std::thread emitter([&] { (void)shell.emit("tarvo://late", 1); });
  auto event = shell.wait_for_event("tarvo://late", kWait);
  // Joined before the assertion, since a failed ASSERT leaves the test and destroying a joinable
  // thread ends the process.
  emitter.join();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->payload, 1);
}

}  // namespace
}  // namespace tarvo::platform
