/*
 * Checks how a spotlight's glass surfaces become pixel rectangles, how a GlassMaterial keeps one
 * modelled frame behind a window, and how the command carries that work to the event loop. Pure
 * geometry comes first, then a fixture that calls apply and on_spotlight_change directly against a
 * headless shell at scale 2. A derived fixture runs the same shell under an event loop thread and
 * goes through set_spotlight_glass instead. The applied flag stays false throughout, because the
 * headless shell models a frame without claiming the real material.
 */
#include "desktop/glass/glass_material.hpp"

#include "desktop/commands/windows/glass_commands.hpp"
#include "platform/shell/shell_headless.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;
using platform::HeadlessShell;
using platform::PhysicalPosition;
using platform::PhysicalSize;

// Stands for a coordinate or viewport size that is not a number. Such a surface is skipped on its
// own, while such a viewport leaves no rectangles at all.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// The defaults match the 400 x 300 logical spotlight of the fixture, so a client of 800 x 600
// means a scale of 2 on both axes.
GlassRect rect_of(std::vector<GlassSurface> surfaces, double viewport_width = 400, double viewport_height = 300) {
  GlassRect rect;
  rect.viewport_width = viewport_width;
  rect.viewport_height = viewport_height;
  rect.surfaces = std::move(surfaces);
  return rect;
}

TEST(GlassPixelRects, ScaleClippedSurfacesToClientPixels) {
  struct Case {
    const char* name;
    GlassRect rect;
    PhysicalSize client;
    std::vector<GlassPixelRect> expected;
  };
  // The radius limit applies before the doubling: a 40 x 30 surface holds radius 100 to 15, which
  // gives corners of 30. In the saturating case the right edge would be 4,000,000,000, beyond what
  // a signed 32-bit value holds, so it stops at kMax instead of wrapping.
  const Case cases[] = {
      {"edges widen outwards, corners round", rect_of({{10.2, 10.2, 100, 50, 8}}), {800, 600},
       {{20, 20, 221, 121, 32, 32}}},
      {"cut at the right edge", rect_of({{350, 0, 100, 50, 0}}), {400, 300}, {{350, 0, 400, 50, 0, 0}}},
      {"radius held to half the smaller side", rect_of({{0, 0, 40, 30, 100}}), {400, 300}, {{0, 0, 40, 30, 30, 30}}},
      {"unequal scales", rect_of({{0, 0, 10, 10, 2}}), {800, 300}, {{0, 0, 20, 10, 8, 4}}},
      {"unusable surfaces skipped",
       rect_of({{0, 0, 0, 10, 0}, {kNaN, 0, 10, 10, 0}, {500, 0, 10, 10, 0}, {0, 0, 10, 10, 0}}),
       {400, 300},
       {{0, 0, 10, 10, 0, 0}}},
      {"no viewport width", rect_of({{0, 0, 10, 10, 0}}, 0), {400, 300}, {}},
      {"viewport not finite", rect_of({{0, 0, 10, 10, 0}}, 400, kNaN), {400, 300}, {}},
      {"no client width", rect_of({{0, 0, 10, 10, 0}}), {0, 300}, {}},
      {"saturates past the 32-bit range", rect_of({{0, 0, 1, 1, 0}}, 1, 1), {4'000'000'000u, 1},
       {{0, 0, kMax, 1, 0, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(glass_pixel_rects(c.rect, c.client), c.expected) << c.name;

  // All forty surfaces are usable and lie inside the viewport, so just the limit can shorten the
  // result.
  std::vector<GlassSurface> forty(40, GlassSurface{1, 1, 10, 10, 2});
  EXPECT_EQ(glass_pixel_rects(rect_of(forty), {400, 300}).size(), kGlassSurfaceLimit);
}

// A spotlight of 400 x 300 logical pixels on a display of scale 2, as the
// front end's viewport sees it.
class GlassMaterialTest : public ::testing::Test {
 protected:
  // The second window lets a test move the material from one spotlight to another. The monitor's
  // scale makes 400 x 300 logical pixels an outer size of 800 x 600, which the frame must match.
  // The position check is an EXPECT because the fatal assertions return from the function and
  // cannot be used in a constructor.
  GlassMaterialTest() : shell_({spotlight_config("spotlight"), spotlight_config("other")}) {
    auto monitor = HeadlessShell::default_monitor();
    monitor.scale_factor = 2.0;
    shell_.set_monitors({monitor});
    EXPECT_TRUE(shell_.set_window_position("spotlight", {100, 80}));
  }

  static platform::WindowConfig spotlight_config(std::string label) {
    return {.label = std::move(label), .width = 400, .height = 300, .decorations = false, .transparent = true};
  }

  // At scale 2 this surface gives the pixel rectangle 20, 20, 221, 121 with corners of 32, the
  // same numbers as the first geometry case.
  static GlassRect one_surface(bool dark = false) {
    auto rect = rect_of({{10.2, 10.2, 100, 50, 8}});
    rect.dark = dark;
    return rect;
  }

  HeadlessShell shell_;
  GlassMaterial material_;
};

TEST_F(GlassMaterialTest, BuildsAFrameBehindTheSpotlightButNeverClaimsTheMaterial) {
  // Both flags are false even though a frame is built: the first reports a material really
  // applied, the second a transparency reduction, and neither took place.
  EXPECT_EQ(material_.apply(shell_, "spotlight", one_surface(true), {}), (GlassOutcome{false, false}));
  ASSERT_TRUE(material_.frame());
  const GlassFrame& frame = *material_.frame();
  EXPECT_EQ(frame.window.spotlight_label, "spotlight");
  EXPECT_EQ(frame.window.spotlight_hook, kGlassSubclassId);
  EXPECT_TRUE(frame.window.frame_exists && frame.window.target_has_root && frame.window.frame_visible);
  EXPECT_EQ(frame.position, (PhysicalPosition{100, 80}));
  EXPECT_EQ(frame.size, (PhysicalSize{800, 600}));
  EXPECT_EQ(frame.layer.rects, (std::vector<GlassPixelRect>{{20, 20, 221, 121, 32, 32}}));
  EXPECT_EQ(frame.layer.tint, (GlassTint{204, 18, 18, 18}));

  // The next call keeps the frame and replaces the whole content.
  auto light = rect_of({{0, 0, 10, 10, 0}, {20, 20, 10, 10, 0}});
  material_.apply(shell_, "spotlight", light, {});
  ASSERT_TRUE(material_.frame());
  // The counter tells an updated frame from a rebuilt one, which the content alone could not show.
  EXPECT_EQ(material_.frames_built(), 1u);
  EXPECT_EQ(material_.frame()->layer.rects.size(), 2u);
  EXPECT_EQ(material_.frame()->layer.tint, (GlassTint{166, 245, 245, 245}));

  // Another window gets a frame of its own.
  material_.apply(shell_, "other", light, {});
  EXPECT_EQ(material_.frames_built(), 2u);
  EXPECT_EQ(material_.frame()->window.spotlight_label, "other");
}

// A removal reports reduced transparency when the front end or the desktop asked for it, and two
// false flags when there is simply nothing to draw. The frame goes away in both situations.
TEST_F(GlassMaterialTest, ReducedTransparencyOrNoSurfacesRemovesTheMaterial) {
  struct Case {
    const char* name;
    bool requested;
    TransparencyPreference preference;
    GlassRect rect;
    GlassOutcome expected;
  };
  const Case cases[] = {
      {"front end asks", true, {}, one_surface(), {false, true}},
      {"desktop disables transparency", false, {.disabled = true}, one_surface(), {false, true}},
      {"high contrast", false, {.high_contrast = true}, one_surface(), {false, true}},
      {"no viewport", false, {}, rect_of({{0, 0, 10, 10, 0}}, 0), {false, false}},
      {"no usable surface", false, {}, rect_of({{0, 0, 0, 0, 0}}), {false, false}},
  };
  for (const auto& c : cases) {
    // Every case starts by building a frame on the shared material. Without this step the final
    // check that no frame exists would pass even if the call under test removed nothing.
    ASSERT_EQ(material_.apply(shell_, "spotlight", one_surface(), {}), (GlassOutcome{false, false})) << c.name;
    ASSERT_TRUE(material_.frame()) << c.name;
    auto rect = c.rect;
    rect.reduced_transparency = c.requested;
    EXPECT_EQ(material_.apply(shell_, "spotlight", rect, c.preference), c.expected) << c.name;
    EXPECT_FALSE(material_.frame()) << c.name;
  }
}

TEST_F(GlassMaterialTest, FrameFollowsTheSpotlight) {
  // The window is hidden before the first call, so the frame is built but must not show in front
  // of the user on its own.
  ASSERT_TRUE(shell_.hide_window("spotlight"));
  material_.apply(shell_, "spotlight", one_surface(), {});
  ASSERT_TRUE(material_.frame());
  EXPECT_FALSE(material_.frame()->window.frame_visible);

  ASSERT_TRUE(shell_.show_window("spotlight"));
  ASSERT_TRUE(shell_.set_window_position("spotlight", {300, 200}));
  // The shell changes alone do not move the frame; this notification makes the material read the
  // window's visibility and position again.
  material_.on_spotlight_change(shell_, SpotlightChange::shown);
  EXPECT_TRUE(material_.frame()->window.frame_visible);
  EXPECT_EQ(material_.frame()->position, (PhysicalPosition{300, 200}));

  ASSERT_TRUE(shell_.hide_window("spotlight"));
  material_.on_spotlight_change(shell_, SpotlightChange::hidden);
  EXPECT_FALSE(material_.frame()->window.frame_visible);

  // A failed read leaves the frame where it was.
  ASSERT_TRUE(shell_.show_window("spotlight"));
  // The window is visible again at this point while the frame is still hidden from the step
  // before. A frame that stays hidden therefore shows that the failed position read stopped the
  // whole update, visibility included.
  shell_.set_failure(HeadlessShell::Operation::window_outer_position, "no position");
  material_.on_spotlight_change(shell_, SpotlightChange::moved);
  EXPECT_FALSE(material_.frame()->window.frame_visible);
  shell_.set_failure(HeadlessShell::Operation::window_outer_position, std::nullopt);

  // A destroyed spotlight hides the frame; the next call builds a new one.
  material_.on_spotlight_change(shell_, SpotlightChange::destroyed);
  EXPECT_FALSE(material_.frame()->window.frame_visible);
  EXPECT_FALSE(material_.frame()->window.spotlight_hook);
  material_.apply(shell_, "spotlight", one_surface(), {});
  EXPECT_EQ(material_.frames_built(), 2u);
  EXPECT_TRUE(material_.frame()->window.frame_visible);
}

// The command over a running event loop.
class GlassCommandTest : public GlassMaterialTest {
 protected:
  GlassCommandTest() : loop_(shell_) {}

  // Looks up the material inside the task, on the event loop's thread, because that is where the
  // command does its work. The inherited material_ plays no part here. A call that fails is
  // recorded as a test failure and read as no frame.
  std::optional<GlassFrame> loop_frame() {
    auto frame = platform::call_on_event_loop(shell_, [] { return thread_glass_material().frame(); });
    EXPECT_TRUE(frame);
    return frame ? *frame : std::nullopt;
  }

  platform::EventLoopThread loop_;
};

TEST_F(GlassCommandTest, AnswersTheFlagsFromTheEventLoop) {
  struct Case {
    const char* name;
    bool reduced;
    const char* answer;
    bool frame;
  };
  // The order matters: the first case leaves a frame on the loop, so the second one proves that
  // reduced transparency takes it away.
  const Case cases[] = {
      {"material modelled", false, R"({"applied":false,"reducedTransparency":false})", true},
      {"transparency reduced", true, R"({"applied":false,"reducedTransparency":true})", false},
  };
  for (const auto& c : cases) {
    auto rect = one_surface();
    rect.reduced_transparency = c.reduced;
    auto answer = set_spotlight_glass(shell_, rect);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(result_text(*answer), c.answer) << c.name;
    EXPECT_EQ(loop_frame().has_value(), c.frame) << c.name;
  }
}

TEST_F(GlassCommandTest, FailuresAndLateAnswers) {
  // A loop too busy to answer in time: both flags false, not an error.
  shell_.set_delay(HeadlessShell::Operation::run_task, 300ms);
  auto late = set_spotlight_glass(shell_, one_surface(), 20ms);
  ASSERT_TRUE(late);
  EXPECT_EQ(result_text(*late), R"({"applied":false,"reducedTransparency":false})");
  shell_.set_delay(HeadlessShell::Operation::run_task, 0ms);

  shell_.set_failure(HeadlessShell::Operation::post, "loop refused");
  // A refused post is different from a late answer: the task was never accepted, so the shell's
  // message comes back as the command's error.
  EXPECT_EQ(set_spotlight_glass(shell_, one_surface()), tl::unexpected(std::string("loop refused")));
  shell_.set_failure(HeadlessShell::Operation::post, std::nullopt);

  shell_.destroy_window("spotlight");
  // Lets the loop finish the work already queued, including the destruction, before the command
  // looks for the spotlight again.
  ASSERT_TRUE(shell_.wait_until_idle(5s));
  EXPECT_EQ(set_spotlight_glass(shell_, one_surface()), tl::unexpected(std::string(kSpotlightUnavailable)));
}

}  // namespace
}  // namespace tarvo::desktop
