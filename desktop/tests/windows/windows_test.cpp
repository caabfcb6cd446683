/*
 * Tests how the spotlight, the activity panel and the main window take turns on the screen. Calls
 * come from the test thread, the window work runs as tasks on an event loop thread, and a
 * WindowPresentation shared by both remembers what was visible and which panel request owns the
 * screen. A session calls show_activity_panel for the bookkeeping, then
 * main_thread_call_with_timeout to place and show the panel, and at its end
 * restore_spotlight_after_panel. Many tests hold or slow the loop to force one order of these
 * steps, and they settle before they look at the windows.
 */
#include "desktop/windows/windows.hpp"

#include "desktop/windows/events.hpp"
#include "desktop/windows/window_presentation.hpp"
#include "platform/shell/shell_headless.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;
using platform::HeadlessShell;
using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using Op = HeadlessShell::Operation;

// Bounds a wait that would otherwise hang; a loop that becomes idle ends it early.
constexpr auto kWait = 5s;

// Leaves the mutex poisoned: the exception unwinds while the guard is held and is caught right
// here, so the caller goes on with a mutex whose holder failed.
template <class T>
void poison(common::PoisonMutex<T>& mutex) {
  try {
    auto guard = mutex.lock();
    throw 1;
  } catch (int) {
  }
}

// The work area starts at the monitor's own corner and is 40 pixels shorter at the bottom, so a
// work area of 1920 x 1040 stands for a 1920 x 1080 monitor.
Monitor monitor(std::string name, PhysicalPosition work_position, PhysicalSize work_size, double scale) {
  Monitor m;
  m.name = std::move(name);
  m.position = work_position;
  m.size = {work_size.width, work_size.height + 40};
  m.work_area_position = work_position;
  m.work_area_size = work_size;
  m.scale_factor = scale;
  return m;
}

TEST(ActivityPanelPosition, TopRightCornerOfTheWorkAreaScaledToTheMonitor) {
  struct Case {
    const char* name;
    Monitor monitor;
    PhysicalSize panel;
    double panel_scale;
    PhysicalPosition expected;
  };
  // The margin is 24 at scale 1: x = 1920 - 390 - 24 = 1506. At 1.5 the panel becomes 585 wide and
  // the margin 36, so x = 1920 + 2560 - 585 - 36 = 3859. A panel of 780 measured at 2.0 is first
  // brought back to 390. Where space is short the work area's edge wins: 100 + 400 - 390 - 24 = 86
  // is raised to 100, and with a height of 490 the panel moves up to y = 490 - 480 = 10.
  const Case cases[] = {
      {"scale 1", monitor("a", {0, 0}, {1920, 1040}, 1.0), {390, 480}, 1.0, {1506, 24}},
      {"second monitor at 1.5", monitor("b", {1920, 0}, {2560, 1400}, 1.5), {390, 480}, 1.0, {3859, 36}},
      {"panel measured at 2.0", monitor("c", {0, 0}, {1920, 1040}, 1.0), {780, 960}, 2.0, {1506, 24}},
      {"narrower than panel and margin", monitor("d", {100, 50}, {400, 1040}, 1.0), {390, 480}, 1.0, {100, 74}},
      {"lower than the panel", monitor("e", {0, -200}, {1920, 400}, 1.0), {390, 480}, 1.0, {1506, -200}},
      {"lower than panel plus margin", monitor("f", {0, 0}, {1920, 490}, 1.0), {390, 480}, 1.0, {1506, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(activity_panel_position(c.monitor, c.panel, c.panel_scale), c.expected);
  }
}

// C++ leaves the conversion of NaN or an out-of-range double to an integer undefined, so these
// inputs need results of their own: the nearest limit, and 0 for NaN.
TEST(RoundToI32, HalvesAwayFromZeroSaturatingNanToZero) {
  EXPECT_EQ(round_to_i32(0.5), 1);
  EXPECT_EQ(round_to_i32(-0.5), -1);
  EXPECT_EQ(round_to_i32(1.4999), 1);
  EXPECT_EQ(round_to_i32(1e12), INT32_MAX);
  EXPECT_EQ(round_to_i32(-1e12), INT32_MIN);
  EXPECT_EQ(round_to_i32(std::nan("")), 0);
}

// The three windows on one 1920 x 1080 monitor (work area 1920 x 1040,
// scale 1.0), the spotlight's focus handler attached as at start-up, and an
// event loop of their own.
class WindowsTest : public ::testing::Test {
 protected:
  WindowsTest() : shell_(window_configs()) {
    // Attached before the loop thread starts, so no focus change can pass without it. It captures
    // this and uses presentation_, which must therefore outlive the loop.
    shell_.add_window_event_handler([this](std::string_view label, platform::WindowEvent& event) {
      if (label == kSpotlightWindow && event.kind == platform::WindowEvent::Kind::focus_changed)
        on_spotlight_focus_changed(shell_, event.focused, presentation_);
    });
    loop_ = std::make_unique<platform::EventLoopThread>(shell_);
  }
  // Ends the loop before the members that its tasks and the handler use are destroyed.
  ~WindowsTest() override { loop_.reset(); }

  // Waits until the posted tasks are done. The ASSERT returns from this function only, so after a
  // timeout the test is marked failed but its body goes on.
  void settle() { ASSERT_TRUE(shell_.wait_until_idle(kWait)); }

  // The window must exist here; after destroy_window the result of window() may not be
  // dereferenced.
  bool visible(std::string_view label) { return shell_.window(label)->visible; }
  bool focused(std::string_view label) { return shell_.window(label)->focused; }
  // Returns a copy made under the lock, which is released at the end of the statement, so a test
  // can compare the state without holding up the loop.
  WindowPresentationState presentation_state() { return **presentation_.state.lock(); }
  size_t events_named(std::string_view name) {
    size_t n = 0;
    // The comparison adds 1 for each event with that name and 0 for the others.
    for (const auto& e : shell_.recorded_events()) n += e.event == name;
    return n;
  }

  void show_spotlight() {
    tray_show_spotlight(shell_, presentation_);
    settle();
  }

  // Holds the event loop inside a task until the returned function is called.
  std::function<void()> block_loop() {
    // Shared ownership, because the task and the returned function both use the latches and either
    // may finish last.
    auto started = std::make_shared<std::latch>(1);
    auto release = std::make_shared<std::latch>(1);
    EXPECT_TRUE(shell_.post([started, release] {
      started->count_down();
      release->wait();
    }));
    // Returns only once the task is running, so whatever is posted from now on queues behind it.
    // The caller must call the returned function, or the loop stays held.
    started->wait();
    return [release] { release->count_down(); };
  }

  // A computer-use session start as the chat bridge makes it.
  std::uint64_t start_session(std::chrono::milliseconds wait = kActivityPanelWait) {
    // The bookkeeping comes first: it notes whether the spotlight is visible before anything is
    // hidden, and gives the generation that end_session() needs.
    auto generation = show_activity_panel(shell_, presentation_);
    EXPECT_TRUE(generation.has_value());
    auto presented = main_thread_call_with_timeout(shell_, presentation_, wait);
    EXPECT_TRUE(presented) << presented.error();
    settle();
    // Generations in these tests start at 1, so 0 stands for a start that failed.
    return generation.value_or(0);
  }

  // Takes the panel down first and then asks for the spotlight. The generation must be the one
  // from start_session(), because the restore ignores an older one.
  void end_session(std::uint64_t generation) {
    ASSERT_TRUE(hide_activity_panel(shell_));
    restore_spotlight_after_panel(shell_, generation, presentation_);
    settle();
  }

  HeadlessShell shell_;
  WindowPresentation presentation_;
  std::unique_ptr<platform::EventLoopThread> loop_;
};

TEST_F(WindowsTest, SessionStartPlacesThePanelAndHidesAVisibleSpotlight) {
  show_spotlight();
  ASSERT_TRUE(visible(kSpotlightWindow));
  ASSERT_TRUE(focused(kSpotlightWindow));

  // The first generation of a new presentation is 1.
  EXPECT_EQ(start_session(), 1u);

  const auto panel = *shell_.window(kActivityPanelWindow);
  EXPECT_TRUE(panel.visible);
  EXPECT_FALSE(panel.focusable);
  EXPECT_EQ(panel.position, (PhysicalPosition{1506, 24}));
  EXPECT_FALSE(visible(kSpotlightWindow));
  // The owner is the number of the request whose panel is up; the tests below find 0 there when no
  // panel is shown.
  EXPECT_EQ(presentation_.activity_panel_owner->load(), 1u);
  // Remembered from before the hiding, and the basis for bringing the spotlight back at the
  // session's end.
  EXPECT_EQ(presentation_state().spotlight_before_panel, true);
  EXPECT_TRUE(presentation_state().panel_shown_for_turn);
}

TEST_F(WindowsTest, SessionEndBringsTheSpotlightBackUnfocusedAndKeepsItOnBlur) {
  show_spotlight();
  const auto generation = start_session();
  end_session(generation);

  EXPECT_FALSE(visible(kActivityPanelWindow));
  EXPECT_TRUE(visible(kSpotlightWindow));
  EXPECT_FALSE(focused(kSpotlightWindow));
  EXPECT_TRUE(presentation_state().spotlight_restored);
  EXPECT_FALSE(presentation_state().spotlight_before_panel.has_value());
  // The one reset comes from show_spotlight() at the start of the test.
  EXPECT_EQ(events_named(kSpotlightResetEvent), 1u) << "a restore is not a reset";

  // The spotlight came back without the focus, so a plain check for focus would hide it at once;
  // spotlight_restored is what keeps it up.
  ASSERT_TRUE(call_on_event_loop(shell_, [&] { hide_spotlight_on_blur(shell_, presentation_); }));
  EXPECT_TRUE(visible(kSpotlightWindow));
}

TEST_F(WindowsTest, OnlyTheNewestOfTwoQuickShowingsCountsForTheRestore) {
  show_spotlight();
  // With the loop held, both showings do their bookkeeping while the spotlight is still visible,
  // and their hiding tasks wait in the queue.
  auto release = block_loop();
  const auto first = show_activity_panel(shell_, presentation_);
  const auto second = show_activity_panel(shell_, presentation_);
  release();
  settle();
  ASSERT_EQ(first, 1u);
  ASSERT_EQ(second, 2u);
  EXPECT_FALSE(visible(kSpotlightWindow)) << "the second showing hides it";

  // Generation 1 is no longer the newest, so this call must neither show the spotlight nor use up
  // what generation 2 remembers.
  restore_spotlight_after_panel(shell_, *first, presentation_);
  settle();
  EXPECT_FALSE(visible(kSpotlightWindow)) << "an older generation changes nothing";
  restore_spotlight_after_panel(shell_, *second, presentation_);
  settle();
  EXPECT_TRUE(visible(kSpotlightWindow));
}

TEST_F(WindowsTest, SpotlightCalledUpBeforeThePanelTaskRunsStaysUp) {
  show_spotlight();
  // The user's tray click is handled on the loop after the panel's
  // bookkeeping but before its hiding task.
  std::latch handling(1);
  // Both latches are locals captured by reference, so settle() must see the task finished before
  // the test returns.
  std::latch clicked(1);
  ASSERT_TRUE(shell_.post([&] {
    handling.count_down();
    clicked.wait();
    tray_show_spotlight(shell_, presentation_);
  }));
  // Once the task is known to be running, the hiding task posted by show_activity_panel has to
  // queue behind it.
  handling.wait();
  ASSERT_TRUE(show_activity_panel(shell_, presentation_));
  // Lets the click through only now, after the bookkeeping. The hiding task then finds a spotlight
  // called up since, and must leave it alone.
  clicked.count_down();
  settle();
  EXPECT_TRUE(visible(kSpotlightWindow));
}

TEST_F(WindowsTest, SpotlightHiddenByTheUserDuringTheSessionStaysHidden) {
  show_spotlight();
  const auto generation = start_session();
  show_spotlight();
  ASSERT_TRUE(hide_spotlight_window(shell_, presentation_));
  settle();
  // Hiding by the user overwrites the remembered true, so the session's end has nothing to bring
  // back.
  EXPECT_EQ(presentation_state().spotlight_before_panel, false);
  end_session(generation);
  EXPECT_FALSE(visible(kSpotlightWindow));
  EXPECT_FALSE(presentation_state().spotlight_restored);
}

TEST_F(WindowsTest, SpotlightVisibleAtTheSessionEndIsNotShownAgain) {
  show_spotlight();
  const auto generation = start_session();
  // Shown through the shell directly, past the presentation's own bookkeeping, so that the restore
  // has to look at the window itself.
  ASSERT_TRUE(shell_.show_window(kSpotlightWindow));
  end_session(generation);
  EXPECT_TRUE(visible(kSpotlightWindow));
  EXPECT_FALSE(presentation_state().spotlight_restored);
  // The remembered value is used up even though nothing had to be shown, so it cannot affect a
  // later session.
  EXPECT_FALSE(presentation_state().spotlight_before_panel.has_value());
}

// The count goes 1, 1, 2: the first showing resets, the one during the session does not, and after
// the flag is cleared the next one does again.
TEST_F(WindowsTest, ResetEventOnlyWhileNoPanelWasUpThisTurn) {
  show_spotlight();
  EXPECT_EQ(events_named(kSpotlightResetEvent), 1u);
  start_session();
  show_spotlight();
  EXPECT_EQ(events_named(kSpotlightResetEvent), 1u);
  clear_activity_panel_flag(presentation_);
  show_spotlight();
  EXPECT_EQ(events_named(kSpotlightResetEvent), 2u);
}

TEST_F(WindowsTest, PanelRequestThatTimesOutNeverShowsThePanelLater) {
  // The task cannot start within the 50 ms, so the caller gives up while it is still queued.
  auto release = block_loop();
  const auto presented = main_thread_call_with_timeout(shell_, presentation_, 50ms);
  ASSERT_FALSE(presented);
  EXPECT_EQ(presented.error(), kReplyTimedOut);
  release();
  settle();
  // Counts showings instead of looking only at the end, so a panel that flashed up and went away
  // would be caught too.
  EXPECT_EQ(shell_.window(kActivityPanelWindow)->times_shown, 0u);
  EXPECT_FALSE(visible(kActivityPanelWindow));
  EXPECT_EQ(presentation_.activity_panel_owner->load(), 0u);
}

TEST_F(WindowsTest, PanelShownForACallerThatGaveUpIsTakenDownAgain) {
  // Showing takes longer than the caller waits: whether the task started
  // before or after the caller gave up, nothing may stay on screen.
  shell_.set_delay(Op::show_window, 300ms);
  const auto presented = main_thread_call_with_timeout(shell_, presentation_, 20ms);
  ASSERT_FALSE(presented);
  EXPECT_EQ(presented.error(), kReplyTimedOut);
  settle();
  EXPECT_FALSE(visible(kActivityPanelWindow));
  // Ownership must be given up along with the panel, or the presentation would name an owner for a
  // panel that is gone.
  EXPECT_EQ(presentation_.activity_panel_owner->load(), 0u);
}

TEST_F(WindowsTest, ExpiredRequestLeavesANewerRequestsPanelUp) {
  auto release = block_loop();
  platform::ShellResult newer;
  // Waits with the default time limit, so it is still waiting when the loop is released.
  std::thread patient([&] { newer = main_thread_call_with_timeout(shell_, presentation_); });
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  // The counter reaches 2 once the patient request has drawn number 1. The deadline keeps the test
  // from spinning for ever if that does not happen.
  while (presentation_.activity_panel_request_seq.load() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  // Gives up while the patient request waits in the same queue.
  const auto older = main_thread_call_with_timeout(shell_, presentation_, 20ms);
  // The loop must go on before the join, since the patient thread is waiting for its answer from
  // it. The join in turn makes it safe to read newer.
  release();
  patient.join();
  settle();
  EXPECT_EQ(older.error(), kReplyTimedOut);
  EXPECT_TRUE(newer);
  EXPECT_TRUE(visible(kActivityPanelWindow));
  // Number 1 belongs to the patient request; the request that gave up must not have cleared it or
  // taken its place.
  EXPECT_EQ(presentation_.activity_panel_owner->load(), 1u);
}

TEST_F(WindowsTest, PanelGoesToTheMonitorUnderThePointerElseThePrimary) {
  const Monitor second = monitor("second", {1920, 0}, {2560, 1400}, 1.5);
  shell_.set_monitors({HeadlessShell::default_monitor(), second}, 0);

  // x = 2500 lies on the second monitor, which runs from 1920 to 4479.
  shell_.set_cursor_position(platform::CursorPosition{2500, 500});
  ASSERT_TRUE(main_thread_call_with_timeout(shell_, presentation_));
  EXPECT_EQ(shell_.window(kActivityPanelWindow)->position, (PhysicalPosition{3859, 36}));

  // This point is on neither monitor, so the primary one, index 0, is used.
  shell_.set_cursor_position(platform::CursorPosition{-5000, 0});
  ASSERT_TRUE(main_thread_call_with_timeout(shell_, presentation_));
  EXPECT_EQ(shell_.window(kActivityPanelWindow)->position, (PhysicalPosition{1506, 24}));

  shell_.set_cursor_position(std::nullopt);
  // Puts the panel somewhere else first; otherwise the position left by the step before would pass
  // for a new placement.
  ASSERT_TRUE(shell_.set_window_position(kActivityPanelWindow, {7, 8}));
  shell_.set_monitors({HeadlessShell::default_monitor()}, 0);
  ASSERT_TRUE(main_thread_call_with_timeout(shell_, presentation_));
  EXPECT_EQ(shell_.window(kActivityPanelWindow)->position, (PhysicalPosition{1506, 24}));

  // With no pointer position and no primary monitor there is nothing to place the panel on,
  // although a monitor exists. It is shown where it stands.
  shell_.set_monitors({second}, std::nullopt);
  ASSERT_TRUE(shell_.set_window_position(kActivityPanelWindow, {7, 8}));
  ASSERT_TRUE(main_thread_call_with_timeout(shell_, presentation_));
  EXPECT_EQ(shell_.window(kActivityPanelWindow)->position, (PhysicalPosition{7, 8})) << "no monitor: not moved";
  EXPECT_TRUE(visible(kActivityPanelWindow));
}

TEST_F(WindowsTest, PanelFailuresComeBackAsTheirTexts) {
  shell_.set_failure(Op::window_outer_size, "size unknown");
  EXPECT_EQ(main_thread_call_with_timeout(shell_, presentation_).error(), "size unknown");
  // Passing nullopt clears the failure, so that the next step meets only its own.
  shell_.set_failure(Op::window_outer_size, std::nullopt);
  shell_.set_failure(Op::show_window, "cannot show");
  EXPECT_EQ(main_thread_call_with_timeout(shell_, presentation_).error(), "cannot show");
  EXPECT_FALSE(visible(kActivityPanelWindow));
  // A request whose showing failed must not remain the owner.
  EXPECT_EQ(presentation_.activity_panel_owner->load(), 0u);
  shell_.set_failure(Op::show_window, std::nullopt);

  shell_.destroy_window(kActivityPanelWindow);
  EXPECT_EQ(main_thread_call_with_timeout(shell_, presentation_).error(), kActivityWindowUnavailable);

  // Comes last because it is not cleared and stops tasks from being queued at all. The panel
  // window is already gone, yet the error is the loop's, so posting fails before the window is
  // looked up.
  shell_.set_failure(Op::post, "loop gone");
  EXPECT_EQ(main_thread_call_with_timeout(shell_, presentation_).error(), "loop gone");
  EXPECT_EQ(hide_spotlight_window(shell_, presentation_).error(), "loop gone");
}

TEST_F(WindowsTest, SpotlightHidesOnFocusLossUnlessBusyOrRestored) {
  struct Case {
    const char* name;
    bool picker = false;
    bool capture = false;
    bool restored = false;
    bool focus_query_fails = false;
    bool expect_hidden = false;
  };
  // One row for each reason to stay up, and a single row that hides. Without an answer about the
  // focus the spotlight stays, so a failed query does not take it away from the user.
  const Case cases[] = {
      {.name = "plain focus loss", .expect_hidden = true},
      {.name = "picker open", .picker = true},
      {.name = "screenshot running", .capture = true},
      {.name = "brought back after the panel", .restored = true},
      {.name = "focus query fails", .focus_query_fails = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    show_spotlight();
    // The flags are set after the showing and before the focus is lost, so they are in place when
    // the handler runs.
    presentation_.spotlight_picker_open = c.picker;
    presentation_.screenshot_capture_active = c.capture;
    (*presentation_.state.lock())->spotlight_restored = c.restored;
    if (c.focus_query_fails) shell_.set_failure(Op::is_window_focused, "no answer");
    // Goes through the handler attached in the constructor, the same way a real change of focus
    // would.
    shell_.focus_other_application();
    settle();
    EXPECT_EQ(visible(kSpotlightWindow), !c.expect_hidden);
    // The rows share one fixture, so each has to leave the failure and the two flags as it found
    // them.
    shell_.set_failure(Op::is_window_focused, std::nullopt);
    presentation_.spotlight_picker_open = false;
    presentation_.screenshot_capture_active = false;
  }
}

// Without a window manager the spotlight may be shown without getting the
// focus and still hear of a focus change: it stays up, and a later showing
// that gets the focus hides on its loss as usual.
TEST_F(WindowsTest, OnlyAFocusTheSpotlightHadSinceItWasShownHidesItWhenLost) {
  // The second round starts after the spotlight has had the focus and lost it, which proves that
  // an earlier showing's focus is not carried over.
  for (int showing = 1; showing <= 2; ++showing) {
    SCOPED_TRACE(showing);
    shell_.set_failure(Op::focus_window, "no window manager");
    show_spotlight();
    ASSERT_FALSE(focused(kSpotlightWindow));
    // Reports the loss directly, for a window that did not have the focus in this showing.
    on_spotlight_focus_changed(shell_, false, presentation_);
    settle();
    EXPECT_TRUE(visible(kSpotlightWindow));

    shell_.set_failure(Op::focus_window, std::nullopt);
    show_spotlight();
    ASSERT_TRUE(focused(kSpotlightWindow));
    shell_.focus_other_application();
    settle();
    EXPECT_FALSE(visible(kSpotlightWindow));
  }
}

TEST_F(WindowsTest, ShowMainWindowHidesTheSpotlightEvenWithoutAMainWindow) {
  show_spotlight();
  ASSERT_TRUE(shell_.show_window(kMainWindow));
  // A visible but minimized window has to be restored as well as focused.
  shell_.minimize_window(kMainWindow);
  ASSERT_TRUE(call_on_event_loop(shell_, [&] { show_main_window(shell_, presentation_); }));
  settle();
  EXPECT_FALSE(visible(kSpotlightWindow));
  EXPECT_FALSE(shell_.window(kMainWindow)->minimized);
  EXPECT_TRUE(focused(kMainWindow));

  show_spotlight();
  // Without a main window there is nothing to show, but the spotlight must still go away.
  shell_.destroy_window(kMainWindow);
  ASSERT_TRUE(call_on_event_loop(shell_, [&] { show_main_window(shell_, presentation_); }));
  settle();
  EXPECT_FALSE(visible(kSpotlightWindow));
}

TEST_F(WindowsTest, PoisonedPresentationStillShowsAndHidesButKeepsNoBooks) {
  poison(presentation_.state);
  // No generation is given when the state cannot be locked, so the caller has nothing to restore
  // with later.
  EXPECT_FALSE(show_activity_panel(shell_, presentation_).has_value());
  show_spotlight();
  EXPECT_TRUE(visible(kSpotlightWindow));
  // The decision to reset depends on the state, so without it the window is shown and the event is
  // left out.
  EXPECT_EQ(events_named(kSpotlightResetEvent), 0u);
  ASSERT_TRUE(hide_spotlight_window(shell_, presentation_));
  settle();
  EXPECT_FALSE(visible(kSpotlightWindow));
}

TEST_F(WindowsTest, DragsMoveByScaledRoundedSteps) {
  struct Case {
    double scale;
    double delta_x;
    int32_t moved_x;
  };
  // The step is multiplied by the monitor's scale and then rounded: 1.0 * 1.5 = 1.5 moves 2
  // pixels, and half a pixel moves a whole one in its direction. NaN moves nothing.
  const Case cases[] = {{1.0, 0.5, 1}, {1.0, -0.5, -1}, {1.5, 1.0, 2}, {1.0, std::nan(""), 0}};
  for (const auto& c : cases) {
    shell_.set_monitors({monitor("m", {0, 0}, {1920, 1040}, c.scale)}, 0);
    // Back to the same start for each row, so that moves do not add up.
    ASSERT_TRUE(shell_.set_window_position(kSpotlightWindow, {100, 100}));
    ASSERT_TRUE(call_on_event_loop(shell_, [&] { move_spotlight_window_by(shell_, kSpotlightWindow, c.delta_x, 0); }));
    EXPECT_EQ(shell_.window(kSpotlightWindow)->position, (PhysicalPosition{100 + c.moved_x, 100}));
  }
  ASSERT_TRUE(call_on_event_loop(shell_, [&] { start_activity_panel_drag(shell_); }));
  EXPECT_EQ(shell_.window(kActivityPanelWindow)->drags_started, 1u);
}

// The session start shows the panel unable to take the focus, so it must be made focusable before
// focusing it can work.
TEST_F(WindowsTest, ApprovalMakesThePanelFocusableAndFocusesIt) {
  start_session();
  ASSERT_TRUE(focus_activity_panel(shell_));
  settle();
  EXPECT_TRUE(shell_.window(kActivityPanelWindow)->focusable);
  EXPECT_TRUE(focused(kActivityPanelWindow));
}

}  // namespace
}  // namespace tarvo::desktop
