// The main window of the real program with the keyboard alone: every Tab
// stop of each of its pages, pressed on the X server, is a control in sight
// with a name, and the Tab order comes round to its start. Left to the
// engine, the Tab after a page's last control moves the focus out of the
// page, where nothing shows it.

#include "desktop/startup/startup.hpp"
#include "desktop/tests/program/program_page.hpp"
#include "desktop/tests/program/program_test_support.hpp"
#include "desktop/tests/program/stand_in_backend_session.hpp"
#include "desktop/windows/windows.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kDeadline = 60s;
constexpr std::string_view kTab[] = {"Tab"};
// More stops than any page has: a walk that does not come round by then
// has lost its way.
constexpr int kMostStops = 120;

platform::GtkShell* g_shell = nullptr;

// Where the focus is: whether the page holds it, the element's start as
// markup, whether it is in sight, and its name as a screen reader reads it
// (its label, its words, its placeholder or title).
constexpr std::string_view kFocused = R"(
    const element = document.activeElement;
    if (!document.hasFocus() || !element || element === document.body) return { page: false };
    const label = (e) => {
      const by = e.getAttribute('aria-labelledby');
      if (by) return by.split(/\s+/).map((id) => document.getElementById(id)?.textContent ?? '').join(' ').trim();
      const own = e.getAttribute('aria-label');
      if (own && own.trim()) return own.trim();
      const owner = e.id ? document.querySelector('label[for="' + CSS.escape(e.id) + '"]') : null;
      if (owner && owner.textContent.trim()) return owner.textContent.trim();
      const wrapping = e.closest('label');
      if (wrapping && wrapping.textContent.trim()) return wrapping.textContent.trim();
      if (!['INPUT', 'TEXTAREA', 'SELECT'].includes(e.tagName) && e.textContent.trim()) return e.textContent.trim();
      return (e.placeholder || e.getAttribute('title') || '').trim();
    };
    const box = element.getBoundingClientRect();
    const inSight = element.getClientRects().length > 0 && box.bottom > 0 && box.right > 0 &&
      box.top < innerHeight && box.left < innerWidth && getComputedStyle(element).visibility !== 'hidden';
    return { page: true, html: element.outerHTML.slice(0, 160), inSight, name: label(element) };)";

TEST(DesktopMainWindowKeyboard, EveryTabStopOfEveryPageIsANamedControlInSight) {
  const test::ProgramPage spotlight(*g_shell, std::string(kSpotlightWindow));
  ASSERT_TRUE(test::wait_for_render(spotlight));
  EXPECT_EQ(spotlight.invoke("open_main_window", json::object()), json({{"ok", nullptr}}));
  ASSERT_TRUE(test::wait_until([] { return g_shell->is_window_visible(kMainWindow).value_or(false); }, kDeadline));
  const test::ProgramPage main(*g_shell, std::string(kMainWindow));
  ASSERT_TRUE(test::wait_until([&] { return main.holds(".app-rail"); }, kDeadline)) << "the main window has no rail";

  struct Page {
    std::string_view name;
    std::string_view rail_button;
  };
  const Page pages[] = {
      {"chat", ".app-rail .rail-link"},
      {"workspaces", ".app-rail .rail-manage"},
      {"settings", ".app-rail-bottom .rail-link"},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.name);
    ASSERT_TRUE(main.click(page.rail_button));
    ASSERT_TRUE(g_shell->focus_window(kMainWindow).has_value());
    ASSERT_TRUE(test::wait_until([&] { return main.script("return document.hasFocus();") == json(true); }, kDeadline))
        << "the main window did not take the focus";
    std::vector<json> stops;
    for (int presses = 0; presses < kMostStops; ++presses) {
      ASSERT_TRUE(test::press_keys(kTab).has_value());
      json focused;
      // The key reaches the page on its own time: the stop is the first
      // answer that differs from the last one.
      test::wait_until(
          [&] {
            focused = main.script(kFocused);
            return focused.is_object() && (stops.empty() || focused != stops.back());
          },
          5s);
      if (!stops.empty() && focused.value("page", false) && focused == stops.front()) break;
      stops.push_back(focused);
    }
    ASSERT_LT(stops.size(), static_cast<std::size_t>(kMostStops)) << "the Tab order never came round";
    for (const json& stop : stops) {
      EXPECT_TRUE(stop.value("page", false) && stop.value("inSight", false) && !stop.value("name", "").empty())
          << "a Tab stop without a named control in sight: " << stop.dump();
    }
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
