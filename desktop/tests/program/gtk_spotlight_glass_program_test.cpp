// The translucent spotlight window of the real program, on an X server
// without and with a compositor: after the first-run welcome has opened and
// closed, nothing of it stays on screen below the bar, where the page draws
// nothing. What is there must be what the screen shows with no window, as a
// window that never drew the welcome shows it.
//
// One program runs per test process, driven from a second thread; pixels are
// read back from the X server's screen.

#include "desktop/startup/startup.hpp"
#include "desktop/tests/program/program_page.hpp"
#include "desktop/tests/program/program_test_support.hpp"
#include "desktop/tests/program/stand_in_backend_session.hpp"
#include "desktop/windows/windows.hpp"
#include "tests/support/child_process.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kDeadline = 60s;
constexpr std::string_view kWelcomeKey = "tarvo.welcome.v1";

platform::GtkShell* g_shell = nullptr;

using XDisplay = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

bool wait_until(const std::function<bool()>& done) { return test::wait_until(done, kDeadline); }

bool visible() { return g_shell->is_window_visible(kSpotlightWindow).value_or(false); }

test::ProgramPage spotlight() { return test::ProgramPage(*g_shell, std::string(kSpotlightWindow)); }

// The screen's pixels in `area`, as 0xRRGGBB.
std::vector<std::uint32_t> screen_pixels(Display* display, const Area& area) {
  std::vector<std::uint32_t> pixels;
  XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  if (!image) return pixels;
  pixels.reserve(static_cast<size_t>(area.width) * static_cast<size_t>(area.height));
  for (int y = 0; y < area.height; ++y)
    for (int x = 0; x < area.width; ++x) pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xffffff));
  XDestroyImage(image);
  return pixels;
}

size_t differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t count = 0;
  for (size_t i = 0; i < a.size(); ++i) count += a[i] != b[i] ? 1 : 0;
  return count;
}

// The part of the spotlight window below its bar, in screen pixels; none
// while the page shows no bar.
std::optional<Area> below_the_bar() {
  const json bottom = spotlight().script(R"(
      let bottom = 0;
      for (const el of document.querySelectorAll('.spot-pill, .spot-context-bar'))
        bottom = Math.max(bottom, el.getBoundingClientRect().bottom);
      return { bottom, scale: window.devicePixelRatio || 1 };)");
  const auto position = g_shell->window_outer_position(kSpotlightWindow);
  const auto size = g_shell->window_inner_size(kSpotlightWindow);
  if (!bottom.is_object() || bottom.value("bottom", 0.0) <= 0 || !position || !size) return std::nullopt;
  // The bar's shadow fades out within this much below it.
  constexpr int kShadowReach = 160;
  const int top = static_cast<int>(bottom.value("bottom", 0.0) * bottom.value("scale", 1.0)) + kShadowReach;
  const int height = static_cast<int>(size->height) - top - 8;
  if (height <= 0) return std::nullopt;
  return Area{position->x + 8, position->y + top, static_cast<int>(size->width) - 16, height};
}

bool compositor_running(Display* display) {
  const Atom selection = XInternAtom(display, fmt::format("_NET_WM_CM_S{}", DefaultScreen(display)).c_str(), False);
  return XGetSelectionOwner(display, selection) != None;
}

void opens_and_closes_the_welcome_without_a_trace(Display* display) {
  // The welcome opens for nobody signed in, once the page has not yet
  // remembered a decision. The page before the reload may show it too (the
  // program's first start opens it), and the reload takes a while: the
  // welcome counts once the new page, which lacks the old one's mark, holds
  // it. Measured before its first render, the new page has no bar yet.
  ASSERT_TRUE(test::wait_for_render(spotlight()));
  (void)spotlight().script(
      fmt::format("window.__beforeReload = true; localStorage.removeItem({}); location.reload(); return true;",
                  json(kWelcomeKey).dump()));
  ASSERT_TRUE(wait_until([] {
    return spotlight().script("return !window.__beforeReload && !!document.querySelector('.welcome-dialog');") ==
           json(true);
  })) << "the welcome did not open";
  ASSERT_TRUE(wait_until([] { return visible(); })) << "the spotlight is not shown";
  const auto area = below_the_bar();
  ASSERT_TRUE(area) << "the spotlight shows no bar, or no room below it";
  ASSERT_TRUE(hide_spotlight_window(*g_shell).has_value());
  ASSERT_TRUE(wait_until([] { return !visible(); }));
  // Nothing of the program's is on screen here once no_window is read twice
  // alike.
  std::vector<std::uint32_t> no_window;
  ASSERT_TRUE(wait_until([&] {
    auto now = screen_pixels(display, *area);
    return !now.empty() && std::exchange(no_window, now) == now;
  }));

  tray_show_spotlight(*g_shell);
  ASSERT_TRUE(wait_until([] { return visible(); }));
  ASSERT_TRUE(wait_until([&] { return differing(screen_pixels(display, *area), no_window) > 0; }))
      << "the welcome draws nothing below the bar: nothing to check";
  ASSERT_TRUE(test::put_welcome_aside(spotlight()));
  size_t left = 0;
  EXPECT_TRUE(wait_until([&] { return (left = differing(screen_pixels(display, *area), no_window)) == 0; }))
      << left << " pixels below the bar still differ from the screen without the window";
  test::save_window_picture(*g_shell, kSpotlightWindow,
                            compositor_running(display) ? "desktop-spotlight-welcome-closed-composited.png"
                                                        : "desktop-spotlight-welcome-closed.png",
                            TARVO_DESKTOP_GTK_ARTIFACTS);
}

TEST(DesktopSpotlightGlassProgram, AClosedWelcomeLeavesNothingBehindTheBar) {
  XDisplay display(XOpenDisplay(nullptr), &XCloseDisplay);
  ASSERT_TRUE(display);
  {
    SCOPED_TRACE("without a compositor");
    ASSERT_FALSE(compositor_running(display.get()));
    opens_and_closes_the_welcome_without_a_trace(display.get());
  }
  testing::ChildProcess compositor({"/usr/bin/xcompmgr"});
  ASSERT_TRUE(compositor.started()) << "xcompmgr did not start (scripts/install-deps installs it)";
  ASSERT_TRUE(wait_until([&] { return compositor_running(display.get()); })) << "xcompmgr did not start";
  {
    SCOPED_TRACE("with xcompmgr");
    opens_and_closes_the_welcome_without_a_trace(display.get());
  }
}

}  // namespace
}  // namespace tarvo::desktop

int main(int argc, char** argv) {
  return tarvo::desktop::test::run_program_tests_against_stand_in(
      argc, argv, {.before_tests = [](tarvo::desktop::test::StandInProgram& started) {
        tarvo::desktop::g_shell = started.program.shell.get();
      }});
}
