/*
 * Walks the welcome dialog as a user would, with real mouse and key input, and checks at each step
 * that it fits the screen and can be used. Page state comes from scripts run in the page, while
 * the window's place comes from the X server; pixel ratio and window origin join the two
 * coordinate systems. Each step is checked before its forward button is pressed, and the walk goes
 * on only once the page reports another step. The last step is left by keyboard, which must close
 * the dialog and store that it was dismissed.
 */
#include "desktop/tests/program/welcome_walk.hpp"

#include "desktop/tests/program/program_page.hpp"
#include "desktop/tests/program/program_test_support.hpp"
#include "desktop/windows/windows.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string_view>

namespace tarvo::desktop::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kDeadline = 60s;
// Looked up on the X server by exact comparison, so it must equal the window's title.
constexpr std::string_view kSpotlightTitle = "Tarvo Spotlight";
constexpr std::string_view kTab[] = {"Tab"};
constexpr std::string_view kReturn[] = {"Return"};

using XDisplay = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// Looks only at direct children of the root window, so a window that a window manager has put
// inside a frame would not be found. Returns 0 when nothing matches, and the first match when
// several do.
Window top_level(Display* display, std::string_view title) {
  Window root = 0, parent = 0, *children = nullptr, found = 0;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name && title == name) found = children[i];
    if (name) XFree(name);
  }
  // The list and each fetched name are allocated by Xlib and must be freed with XFree().
  if (children) XFree(children);
  return found;
}

// An empty result stands for no dialog, a dialog without a step, and an answer that is not text.
// The end of the walk relies on this to see that the dialog has closed.
std::string step_of(const ProgramPage& page) {
  const json step = page.script("return document.querySelector('.welcome-dialog[role=dialog]')?.dataset.step ?? '';");
  return step.is_string() ? step.get<std::string>() : "";
}

// Every enabled button of the welcome, its illustrations' examples too,
// each scrolled into view and measured at once: its words, its box in the
// page, and whether a press at its centre reaches it; with the page's size
// and pixel ratio.
json measured_buttons(const ProgramPage& page) {
  // The illustrations shrink with CSS zoom on short windows, whose boxes
  // this engine reports before the zoom: a box is taken at the scale where
  // a press at its centre reaches it.
  return page.script(R"(
      const buttons = [...document.querySelectorAll('.welcome-dialog[role=dialog] button')]
        .filter((b) => !b.disabled && b.getClientRects().length > 0);
      return {
        width: window.innerWidth, height: window.innerHeight, ratio: window.devicePixelRatio,
        buttons: buttons.map((b) => {
          b.scrollIntoView({ block: 'nearest', inline: 'nearest' });
          const r = b.getBoundingClientRect();
          const figure = b.closest('.ob-figure');
          const zoom = figure ? parseFloat(getComputedStyle(figure).zoom) || 1 : 1;
          const reaches = (f) => {
            const hit = document.elementFromPoint((r.x + r.width / 2) * f, (r.y + r.height / 2) * f);
            return !!hit && (hit === b || b.contains(hit));
          };
          const f = [1, zoom].find(reaches) ?? 1;
          return { text: (b.getAttribute('aria-label') || b.textContent).trim(), x: r.x * f, y: r.y * f,
                   w: r.width * f, h: r.height * f, reached: reaches(f) };
        }),
      };)");
}

// The step's main button as the step first shows it, before anything is
// scrolled: its box, and the part of the window its scroll area shows.
json forward_as_shown(const ProgramPage& page) {
  // The visible part is the scroll area cut to the window: an area from 80 to 700 in a window 600
  // high gives 80 to 600. Without a scroll area it is the whole window.
  return page.script(R"(
      const b = document.querySelector('.welcome-dialog[role=dialog] .ob-forward');
      if (!b) return null;
      const r = b.getBoundingClientRect();
      const area = b.closest('.ob-body')?.getBoundingClientRect() ?? { top: 0, bottom: innerHeight };
      return { text: b.textContent.trim(), top: r.top, bottom: r.bottom,
               shown_top: Math.max(0, area.top), shown_bottom: Math.min(innerHeight, area.bottom) };)");
}

// The forward button is looked at first because measuring the buttons scrolls the page. A failed
// ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the walk
// as well.
void check_step(platform::GtkShell& shell, const ProgramPage& page, Display* display, const std::string& name) {
  SCOPED_TRACE(name);
  // The way on is whole in sight as the step comes up, not cut at the edge
  // of the part that scrolls.
  const json forward = forward_as_shown(page);
  // A step without a forward button gives null and skips this check. Missing edges default to -1
  // and 1e9, which fail the comparison. Half a pixel is allowed for fractional layout: a top of
  // 79.6 passes against 80.
  if (forward.is_object()) {
    EXPECT_TRUE(forward.value("top", -1.0) >= forward.value("shown_top", 0.0) - 0.5 &&
                forward.value("bottom", 1e9) <= forward.value("shown_bottom", 0.0) + 0.5)
        << forward.value("text", "") << " is not whole in sight: " << forward.dump();
  }
  const Window window = top_level(display, kSpotlightTitle);
  ASSERT_NE(window, 0u) << "no spotlight on the X server";
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(display, window, &attributes));
  int x = 0, y = 0;
  Window child = 0;
  // Turns the window's own corner (0, 0) into root coordinates, the system in which the screen's
  // size is given.
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  const int screen_width = DisplayWidth(display, DefaultScreen(display));
  const int screen_height = DisplayHeight(display, DefaultScreen(display));
  // Touching the edge is allowed: on a screen 1280 wide, a window 880 wide fits at x 400 but not
  // at 401.
  EXPECT_TRUE(x >= 0 && y >= 0 && x + attributes.width <= screen_width && y + attributes.height <= screen_height)
      << "the spotlight " << attributes.width << "x" << attributes.height << "+" << x << "+" << y
      << " leaves the screen " << screen_width << "x" << screen_height;
  const json measured = measured_buttons(page);
  ASSERT_TRUE(measured.is_object()) << "the welcome could not be measured";
  const double width = measured.value("width", 0.0), height = measured.value("height", 0.0);
  // From here on the units are CSS pixels of the page, not screen pixels. The checks are EXPECTs,
  // so one bad button does not hide the others, and missing values default to a failure.
  for (const json& button : measured["buttons"]) {
    const double left = button.value("x", -1.0), top = button.value("y", -1.0);
    const double right = left + button.value("w", 0.0), bottom = top + button.value("h", 0.0);
    EXPECT_TRUE(left >= 0 && top >= 0 && right <= width + 0.5 && bottom <= height + 0.5)
        << button.value("text", "") << " lies outside the " << width << "x" << height << " window: " << button.dump();
    EXPECT_TRUE(button.value("reached", false)) << button.value("text", "") << " is covered";
  }
  save_window_picture(shell, kSpotlightWindow, name + ".png", TARVO_DESKTOP_GTK_ARTIFACTS);
}

// Presses the welcome's forward button with the mouse, at the point of the
// X screen where it shows.
void press_forward_with_mouse(const ProgramPage& page, Display* display) {
  // Scrolls the button into view before taking its centre, since a point outside the window could
  // not be pressed.
  const json box = page.script(R"(
      const b = document.querySelector('.welcome-dialog[role=dialog] .ob-forward');
      if (!b) return null;
      b.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const r = b.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2, ratio: window.devicePixelRatio };)");
  ASSERT_TRUE(box.is_object()) << "the step has no forward button";
  const Window window = top_level(display, kSpotlightTitle);
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  // The page measures in CSS pixels and the X server in device pixels. With ratio 2 and the window
  // at x 400, a centre at 100.25 becomes 200.5, is rounded to 201 and pressed at 601.
  const double ratio = box.value("ratio", 1.0);
  const int at_x = x + static_cast<int>(std::lround(box.value("x", 0.0) * ratio));
  const int at_y = y + static_cast<int>(std::lround(box.value("y", 0.0) * ratio));
  // XTest feeds the events in at the server, so they take the same way as a real mouse. The
  // pointer has to move first, because the button events carry no position.
  XTestFakeMotionEvent(display, -1, at_x, at_y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  // Sends the buffered requests and waits until the server has handled them. The page may react
  // later, so the caller still has to wait for the new step.
  XSync(display, False);
}

}  // namespace

// The walk starts at "summon" and has to arrive at "workspace"; the names of the steps between are
// not fixed here.
void walk_welcome_with_mouse_and_keyboard(platform::GtkShell& shell, const std::string& prefix) {
  const ProgramPage page(shell, std::string(kSpotlightWindow));
  ASSERT_TRUE(wait_for_render(page));
  // Switches to English first because the end of the walk looks for a button by its English words.
  // The language is read in the same script, so the switch must be complete when the event's
  // handlers return.
  ASSERT_EQ(page.script("localStorage.setItem('tarvo.locale', 'en'); window.dispatchEvent(new Event('focus'));"
                        "return document.documentElement.lang;"),
            json("en"));
  ASSERT_TRUE(wait_until([&] { return step_of(page) == "summon"; }, kDeadline)) << "no welcome over the spotlight";
  // The smart pointer closes the display on every early return that a failed ASSERT makes.
  XDisplay display(XOpenDisplay(nullptr), &XCloseDisplay);
  ASSERT_TRUE(display) << "no X display";

  std::string step = step_of(page);
  for (int walked = 0; step != "workspace"; ++walked) {
    // Allows at most twelve presses, so steps that keep changing without reaching the last one end
    // in a failure instead of an endless loop.
    ASSERT_LT(walked, 12) << "the walk did not reach the workspace step";
    ASSERT_NO_FATAL_FAILURE(check_step(shell, page, display.get(), fmt::format("{}-{}", prefix, step)));
    ASSERT_NO_FATAL_FAILURE(press_forward_with_mouse(page, display.get()));
    const std::string before = step;
    // A dialog that closes too early also counts as a change. The step is then empty, and the next
    // press fails for want of a forward button.
    ASSERT_TRUE(wait_until([&] { return step_of(page) != before; }, kDeadline))
        << "the mouse press on the forward button of " << before << " did nothing";
    step = step_of(page);
  }
  // The loop ends before it checks the step it arrives at, so the last one is checked here.
  ASSERT_NO_FATAL_FAILURE(check_step(shell, page, display.get(), fmt::format("{}-{}", prefix, step)));

  const auto focused = [&] {
    const json text = page.script("return (document.activeElement?.textContent ?? '').trim();");
    return text.is_string() ? text.get<std::string>() : "";
  };
  // Tabs until the focused element's trimmed text is exactly the label, giving up after 40
  // presses.
  for (int presses = 0; focused() != "Continue later"; ++presses) {
    ASSERT_LT(presses, 40) << "Tab never reached Continue later";
    ASSERT_TRUE(press_keys(kTab).has_value());
    // The result is ignored on purpose: an element without text, such as an icon button, only uses
    // up the wait and the next Tab moves on.
    wait_until([&] { return !focused().empty(); }, 5s);
  }
  ASSERT_TRUE(press_keys(kReturn).has_value());
  EXPECT_TRUE(wait_until([&] { return step_of(page).empty(); }, kDeadline)) << "Return did not put the welcome aside";
  // The dialog being gone does not show why; the stored value proves that it was put aside.
  EXPECT_EQ(page.script("return localStorage.getItem('tarvo.welcome.v1');"), json("dismissed"));
}

}  // namespace tarvo::desktop::test
