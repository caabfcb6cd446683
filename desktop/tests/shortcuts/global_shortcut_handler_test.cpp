/*
 * Sends global shortcut presses to a headless shell and checks what becomes of the spotlight, the
 * capture event and a running chat. press() tests the handler alone: it sets the configuration,
 * puts the windows in a starting state, calls on_global_shortcut() on the event loop and gathers
 * the outcome in an After. SetupWiringTest runs setup_shell() and then acts through the shell, so
 * the wiring is tested too. The loop has its own thread, so outcomes are read after the shell
 * reports idle. Configuration is process-wide, so both set it before a shortcut is handled.
 */
#include "desktop/shortcuts/global_shortcut_handler.hpp"

#include "common/config_env.hpp"
#include "common/logging/logging.hpp"
#include "desktop/commands/windows/glass_commands.hpp"
#include "desktop/glass/glass_material.hpp"
#include "desktop/shortcuts/shortcuts.hpp"
#include "desktop/startup/setup_step.hpp"
#include "desktop/store/shared_store.hpp"
#include "desktop/windows/events.hpp"
#include "desktop/windows/windows.hpp"
#include "platform/shell/shell_headless.hpp"
#include "store/connection.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tarvo::desktop {
namespace {

using platform::HeadlessShell;
using platform::ShortcutState;
// An upper limit for a stuck loop, not a delay: waiting ends as soon as the shell is idle.
constexpr std::chrono::seconds kDeadline{10};

// The desktop before the press. spotlight_shown and spotlight_restored both have the window on
// screen and differ just in the spotlight_restored flag, which decides between hiding it and
// bringing it to the front.
enum class Before { spotlight_hidden, spotlight_shown, spotlight_restored, main_focused };

// What a press left behind. The defaults describe a hidden spotlight with nothing sent or
// cancelled, so a case names just the fields it expects to differ.
struct After {
  bool spotlight_visible = false;
  bool spotlight_focused = false;
  std::optional<std::string> capture_sent_to{};
  bool chat_cancelled = false;

  bool operator==(const After&) const = default;
};

// Lets GoogleTest print both values readably when a case fails.
std::ostream& operator<<(std::ostream& out, const After& after) {
  return out << "{spotlight visible=" << after.spotlight_visible << " focused=" << after.spotlight_focused
             << " capture to=" << after.capture_sent_to.value_or("none") << " cancelled=" << after.chat_cancelled
             << "}";
}

// One press on a desktop with the three windows, handled on the event loop
// as the shell delivers it; a computer-use chat is running.
After press(const std::map<std::string, std::string>& variables, Before before, std::string_view binding,
            ShortcutState state) {
  // Replaces the variables for the whole process, so nothing from the previous case carries over.
  common::ConfigEnv::instance().reset_for_tests(variables);
  HeadlessShell shell(window_configs());
  // Declared after the shell so that it is destroyed before it: the loop must not run on a shell
  // that is gone.
  platform::EventLoopThread loop(shell);
  WindowPresentation presentation;
  ComputerUseSlots slots;
  auto chat = assistant::ChatCancellation();
  // The slot gets a copy of the cancellation that shares its state with the local one, so a stop
  // made through the slot can be read from chat later. The lock is released at the end of this
  // statement, before the handler might need it.
  if (auto turn = slots.active_turn.lock()) **turn = {.cancellation = chat, .registered = true, .running = true};

  if (before == Before::main_focused) {
    EXPECT_TRUE(shell.show_window(kMainWindow));
    EXPECT_TRUE(shell.focus_window(kMainWindow));
  } else if (before != Before::spotlight_hidden) {
    EXPECT_TRUE(shell.show_window(kSpotlightWindow));
    if (auto state_lock = presentation.state.lock()) {
      (*state_lock)->spotlight_restored = before == Before::spotlight_restored;
    }
  }
  // Showing and focusing may record events of their own. They are let through first and then
  // cleared, so what is recorded afterwards comes from the press.
  EXPECT_TRUE(shell.wait_until_idle(kDeadline));
  shell.clear_recorded_events();

  const auto shortcut = shell.parse_shortcut(binding);
  EXPECT_TRUE(shortcut) << binding;
  // The ASSERT macros need a function returning void, so the failure is recorded above and the
  // function leaves by hand before the empty shortcut is dereferenced.
  if (!shortcut) return {};
  EXPECT_TRUE(platform::call_on_event_loop(
      shell, [&] { on_global_shortcut(shell, *shortcut, state, slots, presentation); }));
  // The handler may leave work queued on the loop, so its effects are read after that has run too.
  EXPECT_TRUE(shell.wait_until_idle(kDeadline));

  After after;
  after.spotlight_visible = shell.window(kSpotlightWindow)->visible;
  after.spotlight_focused = shell.window(kSpotlightWindow)->focused;
  for (const auto& event : shell.recorded_events()) {
    if (event.event != kCaptureShortcutEvent) continue;
    EXPECT_EQ(event.payload_text, "null");
    // An event without a target went to all windows. Giving that its own text keeps it from
    // passing as one sent to "main" or as none at all.
    after.capture_sent_to = event.target.value_or("every window");
  }
  after.chat_cancelled = chat.is_cancelled();
  return after;
}

TEST(GlobalShortcutPress, ActsOnTheBindingsInForce) {
  const std::map<std::string, std::string> defaults;
  // Gives the screenshot the spotlight's default shortcut. The spotlight is matched first, so the
  // press toggles it and no capture event is sent.
  const std::map<std::string, std::string> same = {{"TARVO_SCREENSHOT_HOTKEY", "Ctrl+Shift+Space"}};
  // The binding lacks a key and cannot be parsed. It does not fall back to the default, so
  // Control+Shift+S then does nothing.
  const std::map<std::string, std::string> unparsable = {{"TARVO_SCREENSHOT_HOTKEY", "Shift+"}};
  const std::map<std::string, std::string> custom = {{"TARVO_SPOTLIGHT_HOTKEY", "Alt+K"},
                                                     {"TARVO_SCREENSHOT_HOTKEY", "Alt+J"}};
  const After hidden{};
  const After shown{.spotlight_visible = true, .spotlight_focused = true};
  struct Case {
    const char* name;
    // Held by reference, so the maps above must live as long as the table of cases.
    const std::map<std::string, std::string>& variables;
    Before before;
    std::string_view binding;
    ShortcutState state;
    After expected;
  };
  // Ctrl, Control and CommandOrControl are used for the same shortcut here: matching goes by the
  // parsed keys, not by the text of the binding.
  const Case cases[] = {
      {"a release does nothing", defaults, Before::spotlight_hidden, "Ctrl+Shift+Space", ShortcutState::released,
       hidden},
      {"bare Escape stops the chat", defaults, Before::spotlight_hidden, "Escape", ShortcutState::pressed,
       {.chat_cancelled = true}},
      {"Escape with Shift is no stop", defaults, Before::spotlight_hidden, "Shift+Escape", ShortcutState::pressed,
       hidden},
      {"spotlight shows a hidden spotlight", defaults, Before::spotlight_hidden, "CommandOrControl+Shift+Space",
       ShortcutState::pressed, shown},
      {"spotlight hides a shown spotlight", defaults, Before::spotlight_shown, "Control+Shift+Space",
       ShortcutState::pressed, hidden},
      {"a restored spotlight comes to the front", defaults, Before::spotlight_restored, "Control+Shift+Space",
       ShortcutState::pressed, shown},
      {"screenshot goes to the focused main window", defaults, Before::main_focused, "Control+Shift+S",
       ShortcutState::pressed, {.capture_sent_to = "main"}},
      {"screenshot without the main window in front shows the spotlight", defaults, Before::spotlight_hidden,
       "Control+Shift+S", ShortcutState::pressed,
       {.spotlight_visible = true, .spotlight_focused = true, .capture_sent_to = "spotlight"}},
      {"one shortcut for both toggles the spotlight only", same, Before::spotlight_hidden, "Control+Shift+Space",
       ShortcutState::pressed, shown},
      {"an unparsable screenshot binding matches nothing", unparsable, Before::spotlight_hidden, "Control+Shift+S",
       ShortcutState::pressed, hidden},
      {"custom spotlight binding", custom, Before::spotlight_hidden, "Alt+K", ShortcutState::pressed, shown},
      {"custom screenshot binding", custom, Before::main_focused, "Alt+J", ShortcutState::pressed,
       {.capture_sent_to = "main"}},
      {"a default no longer in force does nothing", custom, Before::spotlight_hidden, "Control+Shift+Space",
       ShortcutState::pressed, hidden},
  };
  for (const Case& c : cases) {
    // Every case builds a new shell, slots and presentation, so their order does not matter.
    EXPECT_EQ(press(c.variables, c.before, c.binding, c.state), c.expected) << c.name;
  }
}

// The set-up step wires the press handler and the spotlight's glass upkeep
// into the shell.
class SetupWiringTest : public ::testing::Test {
 protected:
  // The shell and its loop are members and already run when this body starts, so setup_shell() can
  // be called on the loop. Configuration, logging and store have to be ready before that call.
  SetupWiringTest() {
    common::ConfigEnv::instance().reset_for_tests({});
    common::init_logging({.stream = common::LogStream::Stderr, .log_file = dir_ / "test.log"});
    auto store = store::open_store_at(dir_ / "tarvo.db");
    EXPECT_TRUE(store.has_value());
    state_ = std::make_shared<AppState>(SharedStore(std::move(*store)), nullptr);
    SetupHooks hooks;
    // Both hooks report success without doing anything, so the test leaves the machine's browser
    // registration and install records alone.
    hooks.register_browser_extension = [](const BrowserHostPath&) -> tl::expected<void, std::string> { return {}; };
    hooks.write_chrome_extension_install_record = [](const ExtensionFolder&) -> tl::expected<void, std::string> { return {}; };
    const auto done = platform::call_on_event_loop(shell_, [&] { return setup_shell(shell_, state_, true, hooks); });
    // Two results in one: whether the call ran on the loop, and whether the set-up itself
    // succeeded.
    EXPECT_TRUE(done && *done);
    EXPECT_TRUE(shell_.wait_until_idle(kDeadline));
  }
  // Runs before the members are destroyed, so logging has left the file in dir_ by the time that
  // folder is removed.
  ~SetupWiringTest() override { common::init_logging({}); }

  bool spotlight_visible() const { return shell_.window(kSpotlightWindow)->visible; }

  // Waits first so that pending window events have reached the glass, then reads it on the loop's
  // thread, where the shell's handlers run. Empty means that the call failed or that there is no
  // frame.
  std::optional<GlassFrame> frame() {
    EXPECT_TRUE(shell_.wait_until_idle(kDeadline));
    auto frame = platform::call_on_event_loop(shell_, [] { return thread_glass_material().frame(); });
    return frame ? *frame : std::nullopt;
  }

  // Declared first and so destroyed last, after the state whose store has its database file in
  // this folder.
  tarvo::testing::TempDir dir_;
  std::shared_ptr<AppState> state_;
  HeadlessShell shell_{window_configs()};
  platform::EventLoopThread loop_{shell_};
};

TEST_F(SetupWiringTest, PressesReachTheHandlerAndTheStatusLineNamesItsFields) {
  const auto spotlight = shell_.parse_shortcut(kDefaultSpotlightHotkey);
  ASSERT_TRUE(spotlight);
  // Set-up leaves the spotlight on the screen, so the first press hides it and the second shows it
  // again.
  ASSERT_TRUE(spotlight_visible());
  shell_.press_shortcut(*spotlight, ShortcutState::pressed);
  ASSERT_TRUE(shell_.wait_until_idle(kDeadline));
  EXPECT_FALSE(spotlight_visible());
  // If the release were also handled as a press, the two calls would cancel out and the spotlight
  // would end hidden.
  shell_.press_shortcut(*spotlight, ShortcutState::released);
  shell_.press_shortcut(*spotlight, ShortcutState::pressed);
  ASSERT_TRUE(shell_.wait_until_idle(kDeadline));
  EXPECT_TRUE(spotlight_visible());

  // Log lines may still be waiting to be written, so they are flushed before the file is read.
  common::flush_logs();
  std::ostringstream log;
  log << std::ifstream(dir_ / "test.log").rdbuf();
  EXPECT_NE(log.str().find("Spotlight shortcut startup status hotkey=CommandOrControl+Shift+Space active=true"),
            std::string::npos)
      << log.str();
}

TEST_F(SetupWiringTest, TheGlassFrameFollowsTheSpotlightOnTheScreen) {
  GlassRect rect;
  rect.viewport_width = 400;
  rect.viewport_height = 300;
  rect.surfaces = {GlassSurface{0, 0, 100, 50, 8}};
  ASSERT_TRUE(set_spotlight_glass(shell_, rect));
  // Makes sure there is a frame, since the lines below dereference it without a test.
  ASSERT_TRUE(frame());
  EXPECT_TRUE(frame()->window.frame_visible);

  // The glass is not told directly here or below: the frame can only change if set-up connected it
  // to the shell's window events.
  ASSERT_TRUE(shell_.hide_window(kSpotlightWindow));
  EXPECT_FALSE(frame()->window.frame_visible);

  ASSERT_TRUE(shell_.show_window(kSpotlightWindow));
  EXPECT_TRUE(frame()->window.frame_visible);

  ASSERT_TRUE(shell_.set_window_position(kSpotlightWindow, {321, 123}));
  EXPECT_EQ(frame()->position, (platform::PhysicalPosition{321, 123}));

  // Destroying the window hides the frame and drops the hook on the spotlight, yet the frame
  // record itself can still be read.
  shell_.destroy_window(kSpotlightWindow);
  EXPECT_FALSE(frame()->window.frame_visible);
  EXPECT_FALSE(frame()->window.spotlight_hook);
}

}  // namespace
}  // namespace tarvo::desktop
