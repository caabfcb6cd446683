// The translucent spotlight window of the real program, on an X server
// without and with a compositor: after the first-run welcome has opened and
// closed, nothing of it stays on screen below the bar, where the page draws
// nothing. What is there must be what the screen shows with no window, as a
// window that never drew the welcome shows it. The bar's two menus (the
// workspace switcher and the gear menu), drawn inside the bar and above it,
// show their items on both screens, and no corner of a rounded panel shows
// black where the page leaves it clear.
//
// One program runs per test process, driven from a second thread; pixels are
// read back from the X server's screen.

#include "desktop/startup/startup.hpp"
#include "desktop/tests/program/program_page.hpp"
#include "desktop/tests/program/program_test_support.hpp"
#include "desktop/tests/program/stand_in_backend_session.hpp"
#include "desktop/tests/program/x_windows.hpp"
#include "desktop/windows/windows.hpp"
#include "tests/support/child_process.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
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

using test::compositor_running;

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

// A panel of the page (the surface, the bar, the open menu) in screen
// pixels, with its corner radius; the bar's lower corners are square.
struct Panel {
  Area box;
  int radius = 0;
  bool rounded_bottom = true;
};

struct MenuLayout {
  std::vector<Panel> panels;
  std::vector<Area> rows;  // the open menu's rows
};

// The panels and the open menu's rows as the page lays them out; none while
// no menu is open.
std::optional<MenuLayout> menu_layout() {
  const json laid = spotlight().script(R"(
      const scale = window.devicePixelRatio || 1;
      const box = (el) => {
        const r = el.getBoundingClientRect();
        const style = getComputedStyle(el);
        return { x: r.left * scale, y: r.top * scale, width: r.width * scale, height: r.height * scale,
                 radius: (parseFloat(style.borderTopLeftRadius) || 0) * scale,
                 bottom: (parseFloat(style.borderBottomLeftRadius) || 0) > 0 };
      };
      const menu = document.querySelector('#spot-context-panel');
      if (!menu) return null;
      const shown = menu.getBoundingClientRect();
      const rows = [...menu.querySelectorAll('.spot-popover-row')].filter((row) => {
        const r = row.getBoundingClientRect();
        return r.height > 0 && r.top >= shown.top && r.bottom <= shown.bottom;
      });
      return { panels: [...document.querySelectorAll('.spot-surface, .spot-context-bar, .spot-popover')].map(box),
               rows: rows.map(box) };)");
  const auto position = g_shell->window_outer_position(kSpotlightWindow);
  if (!laid.is_object() || !position) return std::nullopt;
  const auto area = [&](const json& box) {
    return Area{position->x + static_cast<int>(std::lround(box.value("x", 0.0))),
                position->y + static_cast<int>(std::lround(box.value("y", 0.0))),
                static_cast<int>(std::lround(box.value("width", 0.0))),
                static_cast<int>(std::lround(box.value("height", 0.0)))};
  };
  MenuLayout layout;
  for (const json& panel : laid["panels"]) {
    layout.panels.push_back({area(panel), static_cast<int>(std::ceil(panel.value("radius", 0.0))), panel.value("bottom", true)});
  }
  for (const json& row : laid["rows"]) layout.rows.push_back(area(row));
  return layout;
}

// Pixels of `area` that stand out from its most common colour as text does.
size_t ink_pixels(Display* display, const Area& area) {
  const auto pixels = screen_pixels(display, area);
  std::map<std::uint32_t, size_t> counts;
  for (const auto pixel : pixels) ++counts[pixel];
  if (counts.empty()) return 0;
  const auto background =
      std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })->first;
  const auto channel = [](std::uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xff); };
  size_t ink = 0;
  for (const auto pixel : pixels) {
    int distance = 0;
    for (const int shift : {0, 8, 16}) distance += std::abs(channel(pixel, shift) - channel(background, shift));
    ink += distance >= 96 ? 1 : 0;
  }
  return ink;
}

// Black pixels in the corner squares of the panels: what a window leaves
// clear shows black on a screen without a compositor. The screen behind is
// painted blue, and the panels' own colours are never this dark.
size_t black_corner_pixels(Display* display, const MenuLayout& layout) {
  size_t black = 0;
  for (const Panel& panel : layout.panels) {
    const int r = std::min({panel.radius, panel.box.width / 2, panel.box.height / 2});
    if (r <= 0) continue;
    const Area& b = panel.box;
    std::vector<Area> corners = {{b.x, b.y, r, r}, {b.x + b.width - r, b.y, r, r}};
    if (panel.rounded_bottom) {
      corners.push_back({b.x, b.y + b.height - r, r, r});
      corners.push_back({b.x + b.width - r, b.y + b.height - r, r, r});
    }
    for (const Area& corner : corners) {
      for (const auto pixel : screen_pixels(display, corner)) {
        const bool dark = ((pixel >> 16) & 0xff) <= 8 && ((pixel >> 8) & 0xff) <= 8 && (pixel & 0xff) <= 8;
        black += dark ? 1 : 0;
      }
    }
  }
  return black;
}

// The screen's pixels of the window's area alike twice in a row.
bool screen_settled(Display* display) {
  const auto position = g_shell->window_outer_position(kSpotlightWindow);
  const auto size = g_shell->window_inner_size(kSpotlightWindow);
  if (!position || !size) return false;
  const Area whole{position->x, position->y, static_cast<int>(size->width), static_cast<int>(size->height)};
  std::vector<std::uint32_t> last;
  return wait_until([&] {
    auto now = screen_pixels(display, whole);
    return !now.empty() && std::exchange(last, now) == now;
  });
}

void menus_show_their_items_and_no_corner_is_black(Display* display, bool composited) {
  tray_show_spotlight(*g_shell);
  ASSERT_TRUE(wait_until([] { return visible(); }));
  ASSERT_TRUE(test::wait_for_render(spotlight()));
  ASSERT_TRUE(test::put_welcome_aside(spotlight()));
  const auto glass_on = [] {
    return spotlight().script("return document.documentElement.classList.contains('spot-native-glass');") == json(true);
  };
  const struct {
    std::string_view trigger;
    std::string_view name;
  } menus[] = {{".spot-context-chip", "workspaces"}, {".spot-context-gear", "settings"}};
  for (const auto& menu : menus) {
    SCOPED_TRACE(menu.name);
    // Under a compositor the page lays its glass over the material once the
    // program says the material is drawn; without one it stays opaque. Each
    // opening hands the program the page's panels anew, and the program
    // then looks again whether a compositor runs (the toolkit learns of a
    // compositor's start or end a moment after the server).
    std::optional<MenuLayout> layout;
    ASSERT_TRUE(wait_until([&] {
      if (!spotlight().holds("#spot-context-panel")) (void)spotlight().click(menu.trigger);
      layout = menu_layout();
      if (!layout || layout->rows.empty()) return false;
      if (glass_on() == composited) return true;
      (void)spotlight().click(menu.trigger);
      return false;
    })) << "the menu did not open with the glass " << (composited ? "on" : "off");
    // The menu is on screen once its rows' text is; an empty menu never
    // gets there.
    size_t inked = 0;
    EXPECT_TRUE(wait_until([&] {
      layout = menu_layout();
      if (!layout) return false;
      inked = 0;
      for (const Area& row : layout->rows) inked += ink_pixels(display, row) >= 20 ? 1 : 0;
      return inked == layout->rows.size();
    })) << inked << " of " << (layout ? layout->rows.size() : 0) << " rows show their text on screen";
    ASSERT_TRUE(screen_settled(display));
    layout = menu_layout();
    ASSERT_TRUE(layout);
    EXPECT_EQ(black_corner_pixels(display, *layout), 0u);
    test::save_window_picture(*g_shell, kSpotlightWindow,
                              fmt::format("desktop-spotlight-menu-{}{}.png", menu.name, composited ? "-composited" : ""),
                              TARVO_DESKTOP_GTK_ARTIFACTS);
    ASSERT_TRUE(spotlight().click(menu.trigger));
    ASSERT_TRUE(wait_until([] { return !spotlight().holds("#spot-context-panel"); })) << "the menu did not close";
  }
  ASSERT_TRUE(hide_spotlight_window(*g_shell).has_value());
  ASSERT_TRUE(wait_until([] { return !visible(); }));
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

TEST(DesktopSpotlightGlassProgram, TheBarsMenusShowTheirItemsWithAndWithoutACompositor) {
  XDisplay display(XOpenDisplay(nullptr), &XCloseDisplay);
  ASSERT_TRUE(display);
  // Anything but black behind the window, so a corner left clear tells.
  const ::Window root = DefaultRootWindow(display.get());
  XSetWindowBackground(display.get(), root, 0x3366cc);
  XClearWindow(display.get(), root);
  XSync(display.get(), False);
  {
    SCOPED_TRACE("without a compositor");
    ASSERT_FALSE(compositor_running(display.get()));
    menus_show_their_items_and_no_corner_is_black(display.get(), false);
  }
  testing::ChildProcess compositor({"/usr/bin/xcompmgr"});
  ASSERT_TRUE(compositor.started()) << "xcompmgr did not start (scripts/install-deps installs it)";
  ASSERT_TRUE(wait_until([&] { return compositor_running(display.get()); })) << "xcompmgr did not start";
  {
    SCOPED_TRACE("with xcompmgr");
    menus_show_their_items_and_no_corner_is_black(display.get(), true);
  }
}

}  // namespace
}  // namespace tarvo::desktop

namespace {

const bool kRegistered = tarvo::desktop::test::register_program_checks(
    __FILE__, {.before_tests = [](tarvo::desktop::test::StandInProgram& started) {
        tarvo::desktop::g_shell = started.program.shell.get();
      }});

}  // namespace
