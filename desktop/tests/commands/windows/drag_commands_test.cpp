/*
 * Exercises the drags of the spotlight and of the activity panel on a headless shell whose event
 * loop runs on its own thread. A start hands out a generation, moves and cancels must present it,
 * and all three share one drag record. The start helper runs on the loop thread, while moves are
 * called from the test thread and do their work through the loop. Relative steps and panel drags
 * are carried out by the loop as well, so tests wait for it to be idle before reading the effect.
 */
#include "desktop/commands/windows/drag_commands.hpp"

#include "platform/shell/shell_headless.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;
using platform::HeadlessShell;
using platform::PhysicalPosition;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The error side of a CommandResult with exactly this text, for comparing with a command's result.
CommandResult refused(std::string_view text) { return tl::unexpected(std::string(text)); }

// The spotlight at (100, 80) on a display of scale 2, the activity panel and
// the main window, with the event loop on its own thread.
class DragCommandsTest : public ::testing::Test {
 public:  // the scenario tables reach in
  DragCommandsTest()
      : shell_({{.label = "spotlight", .decorations = false}, {.label = "cua-pip"}, {.label = "main"}}) {
    set_scale(2.0);
    EXPECT_TRUE(shell_.set_window_position("spotlight", {100, 80}));
    // The loop starts last, so the scale and position are set before a second thread works on the
    // shell.
    loop_.emplace(shell_);
  }

  // Replaces the display list with the default monitor at the given scale. Called between a start
  // and a move, it changes the scale under a running drag.
  void set_scale(double scale) {
    auto monitor = HeadlessShell::default_monitor();
    monitor.scale_factor = scale;
    shell_.set_monitors({monitor});
  }

  // Starts a drag on the event-loop thread, as the dispatcher runs it.
  std::uint32_t start() {
    auto started = platform::call_on_event_loop(shell_, [this] { return start_spotlight_drag(shell_, "spotlight", state_); });
    // There are two layers of failure: the outer result tells whether the loop ran the call, the
    // inner one whether the drag started. Either is reported as a test failure and gives 0, so
    // that no error is dereferenced.
    EXPECT_TRUE(started && *started);
    if (!started || !*started) return 0;
    return nlohmann::json::parse(result_text(**started))["generation"].get<std::uint32_t>();
  }

  // The defaults fit the fixture's display of scale 2, so a test names only what it varies.
  CommandResult move(std::uint32_t generation, PhysicalPosition to = {500, 400}, double scale = 2.0) {
    return move_spotlight_drag(shell_, "spotlight", {to.x, to.y, scale, generation}, state_);
  }

  CommandResult cancel(std::uint32_t generation) { return cancel_spotlight_drag("spotlight", generation, state_); }

  PhysicalPosition spotlight_position() { return shell_.window("spotlight")->position; }

  HeadlessShell shell_;
  SpotlightDragState state_;
  // Declared last, so it is destroyed before the shell and the drag record that its tasks may use.
  std::optional<platform::EventLoopThread> loop_;
};

// The window label is checked before the generation: no drag has been started, yet the move and
// the cancel with generation 1 report the wrong window and not a cancelled drag.
TEST_F(DragCommandsTest, OnlyTheSpotlightItselfMayDragIt) {
  const std::pair<CommandResult, std::string_view> cases[] = {
      {start_spotlight_drag(shell_, "main", state_), kDragNeedsSpotlight},
      {move_spotlight_drag(shell_, "main", {1, 1, 2.0, 1}, state_), kDragNeedsSpotlight},
      {cancel_spotlight_drag("cua-pip", 1, state_), kDragNeedsSpotlight},
      {drag_spotlight_window(shell_, "main", 1, 1), kDraggingNeedsSpotlight},
  };
  for (const auto& [result, text] : cases) EXPECT_EQ(result, refused(text)) << text;
  EXPECT_EQ(spotlight_position(), (PhysicalPosition{100, 80}));
}

TEST_F(DragCommandsTest, StartReportsWhereTheDragBeginsWithANewGeneration) {
  auto first = platform::call_on_event_loop(shell_, [this] { return start_spotlight_drag(shell_, "spotlight", state_); });
  ASSERT_TRUE(first && *first);
  // The reply is compared as text, so the order of the keys and the form 2.0 are fixed too.
  EXPECT_EQ(result_text(**first), R"({"x":100,"y":80,"scale":2.0,"generation":1})");
  EXPECT_EQ(start(), 2u);

  shell_.set_failure(HeadlessShell::Operation::window_scale_factor, "no scale");
  // Called directly because the start helper would record the refusal as a test failure.
  EXPECT_EQ(start_spotlight_drag(shell_, "spotlight", state_), refused("no scale"));
  shell_.set_failure(HeadlessShell::Operation::window_scale_factor, std::nullopt);
  // A refused start hands out no generation.
  EXPECT_EQ(start(), 3u);
}

// Each scenario: what happens after a first drag started, then one move
// with that drag's generation unless the scenario picks another.
TEST_F(DragCommandsTest, OnlyTheActiveDragMovesAVisibleWindowAtItsOwnScale) {
  // An expected value of nullptr means success, and it also decides which position the loop below
  // looks for.
  struct Case {
    const char* name;
    std::function<std::uint32_t(DragCommandsTest&, std::uint32_t first)> before;  // the generation to move with
    double scale;
    CommandResult expected;
  };
  // The display has scale 2.0, so a move at 2.0005 is off by 0.0005 and still accepted, while a
  // display that went to 1.0 during the drag is not. Superseded, cancelled and never issued
  // generations share one error text.
  const Case cases[] = {
      {"active drag", [](auto&, auto first) { return first; }, 2.0, nullptr},
      {"within the scale tolerance", [](auto&, auto first) { return first; }, 2.0005, nullptr},
      {"cancelled", [](auto& t, auto first) { EXPECT_TRUE(t.cancel(first)); return first; }, 2.0,
       refused(kCancelledDragGeneration)},
      {"superseded", [](auto& t, auto first) { t.start(); return first; }, 2.0, refused(kCancelledDragGeneration)},
      {"stale cancel leaves the newer drag",
       [](auto& t, auto first) {
         // The second start makes the first generation stale. Cancelling the stale one succeeds
         // without effect, so the second can still move the window.
         const auto second = t.start();
         EXPECT_TRUE(t.cancel(first));
         return second;
       },
       2.0, nullptr},
      {"never issued", [](auto&, auto first) { return first + 7; }, 2.0, refused(kCancelledDragGeneration)},
      {"spotlight hidden", [](auto& t, auto first) { EXPECT_TRUE(t.shell_.hide_window("spotlight")); return first; },
       2.0, refused(kSpotlightNoLongerVisible)},
      {"display scale changed", [](auto& t, auto first) { t.set_scale(1.0); return first; }, 2.0,
       refused(kDragScaleChanged)},
      {"scale zero", [](auto&, auto first) { return first; }, 0.0, refused(kInvalidDragScale)},
      {"scale negative", [](auto&, auto first) { return first; }, -2.0, refused(kInvalidDragScale)},
      {"scale not a number", [](auto&, auto first) { return first; }, kNaN, refused(kInvalidDragScale)},
      {"scale infinite", [](auto&, auto first) { return first; }, kInf, refused(kInvalidDragScale)},
      {"shell refuses the move",
       [](auto& t, auto first) {
         t.shell_.set_failure(HeadlessShell::Operation::set_window_position, "cannot move");
         return first;
       },
       2.0, refused("cannot move")},
  };
  for (const auto& c : cases) {
    // Undoes what the previous case may have left behind: a hidden window, a moved one or a
    // display of scale 1. The drag record is shared by the cases, and each start replaces the drag
    // still active.
    ASSERT_TRUE(shell_.show_window("spotlight"));
    ASSERT_TRUE(shell_.set_window_position("spotlight", {100, 80}));
    set_scale(2.0);
    const auto generation = c.before(*this, start());
    EXPECT_EQ(move(generation, {500, 400}, c.scale), c.expected) << c.name;
    // Cleared at once, because the next case begins by positioning the window and would fail on
    // it.
    shell_.set_failure(HeadlessShell::Operation::set_window_position, std::nullopt);
    // A CommandResult converts to true when it holds a value, even a JSON null, so each success
    // expects the new position and each refusal the old one.
    const PhysicalPosition expected = c.expected ? PhysicalPosition{500, 400} : PhysicalPosition{100, 80};
    EXPECT_EQ(spotlight_position(), expected) << c.name;
  }
}

TEST_F(DragCommandsTest, RefusedMovesKeepTheDragAlive) {
  const auto generation = start();
  ASSERT_TRUE(shell_.hide_window("spotlight"));
  // The refusal does not end the drag: the same generation moves the window again once it is
  // visible.
  EXPECT_EQ(move(generation), refused(kSpotlightNoLongerVisible));
  ASSERT_TRUE(shell_.show_window("spotlight"));
  EXPECT_EQ(move(generation, {120, 90}), CommandResult(nullptr));
  EXPECT_EQ(move(generation, {140, 95}), CommandResult(nullptr));
  EXPECT_EQ(spotlight_position(), (PhysicalPosition{140, 95}));
  // A repeated cancel, or one of another drag, is no error.
  EXPECT_EQ(cancel(generation), CommandResult(nullptr));
  EXPECT_EQ(cancel(generation), CommandResult(nullptr));
  EXPECT_EQ(move(generation), refused(kCancelledDragGeneration));
}

TEST_F(DragCommandsTest, AMoveThatWaitedTooLongForTheLoopIsDropped) {
  const auto generation = start();
  // Running a task now takes 100 ms while the move below allows 20 ms, so its time is up before
  // the loop gets to it.
  shell_.set_delay(HeadlessShell::Operation::run_task, 100ms);
  EXPECT_EQ(move_spotlight_drag(shell_, "spotlight", {500, 400, 2.0, generation}, state_, 20ms),
            refused(kExpiredDragUpdate));
  shell_.set_delay(HeadlessShell::Operation::run_task, 0ms);
  // The old position shows that the late update was dropped and not merely reported as late.
  EXPECT_EQ(spotlight_position(), (PhysicalPosition{100, 80}));

  shell_.set_failure(HeadlessShell::Operation::post, "loop refused");
  EXPECT_EQ(move(generation), refused("loop refused"));
}

TEST_F(DragCommandsTest, ABrokenDragRecordRefusesEveryLaterDrag) {
  struct Case {
    const char* name;
    SpotlightDragState::Record initial;
    std::function<void(platform::Shell&, SpotlightDragState&)> breaks;
  };
  // Two ways to break a record: an exception thrown while its lock is held, which still reaches
  // the caller, and a counter already at 4294967295, where the next start is refused instead of
  // wrapping round to 0.
  const Case cases[] = {
      {"work inside the lock failed", {},
       [](auto&, auto& state) {
         EXPECT_THROW((void)state.with_lock([](auto&) -> int { throw std::runtime_error("inside"); }),
                      std::runtime_error);
       }},
      {"generations spent", {.active = std::nullopt, .counter = std::numeric_limits<std::uint32_t>::max()},
       [](auto& shell, auto& state) {
         EXPECT_EQ(start_spotlight_drag(shell, "spotlight", state), refused(kDragLockUnavailable));
       }},
  };
  for (const auto& c : cases) {
    // Each case gets a record of its own, since a broken one stays broken and would spoil the case
    // after it.
    SpotlightDragState state(c.initial);
    c.breaks(shell_, state);
    EXPECT_EQ(start_spotlight_drag(shell_, "spotlight", state), refused(kDragLockUnavailable)) << c.name;
    // Generation 1 was never issued by this record, yet the broken record is what gets reported.
    EXPECT_EQ(move_spotlight_drag(shell_, "spotlight", {1, 1, 2.0, 1}, state), refused(kDragLockUnavailable))
        << c.name;
    EXPECT_EQ(cancel_spotlight_drag("spotlight", 1, state), refused(kDragLockUnavailable)) << c.name;
  }
}

TEST_F(DragCommandsTest, RelativeStepsMoveByLogicalPixels) {
  struct Case {
    double dx;
    double dy;
    CommandResult expected;
    PhysicalPosition position;
  };
  // The scale of 2 doubles each step: 100 + 20.5 ends at 121 and 80 - 7 at 73. One bad component
  // refuses the whole step, so {1, -kInf} leaves x at 100 as well.
  const Case cases[] = {
      {10.25, -3.5, nullptr, {121, 73}},  // 20.5 and -7 physical pixels, halves away from zero
      {0, 0, nullptr, {100, 80}},
      {kNaN, 1, refused(kInvalidSpotlightMovement), {100, 80}},
      {1, -kInf, refused(kInvalidSpotlightMovement), {100, 80}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(shell_.set_window_position("spotlight", {100, 80}));
    EXPECT_EQ(drag_spotlight_window(shell_, "spotlight", c.dx, c.dy), c.expected) << c.dx;
    // The loop carries out the step, so the position counts only once it is idle.
    ASSERT_TRUE(shell_.wait_until_idle(5s));
    EXPECT_EQ(spotlight_position(), c.position) << c.dx;
  }
  shell_.set_failure(HeadlessShell::Operation::post, "loop refused");
  EXPECT_EQ(drag_spotlight_window(shell_, "spotlight", 1, 1), refused("loop refused"));
}

TEST_F(DragCommandsTest, ActivityPanelIsHandedToTheDesktopDrag) {
  EXPECT_EQ(drag_activity_panel(shell_), CommandResult(nullptr));
  ASSERT_TRUE(shell_.wait_until_idle(5s));
  EXPECT_EQ(shell_.window("cua-pip")->drags_started, 1u);

  // Without the panel there is nothing to drag, and no error either.
  shell_.destroy_window("cua-pip");
  // The panel must be gone before the next call, or that call could still find it.
  ASSERT_TRUE(shell_.wait_until_idle(5s));
  EXPECT_EQ(drag_activity_panel(shell_), CommandResult(nullptr));
  ASSERT_TRUE(shell_.wait_until_idle(5s));

  shell_.set_failure(HeadlessShell::Operation::post, "loop refused");
  // The refused post is reported although the panel no longer exists, so success without a panel
  // still depends on the loop accepting the task.
  EXPECT_EQ(drag_activity_panel(shell_), refused("loop refused"));
}

}  // namespace
}  // namespace tarvo::desktop
