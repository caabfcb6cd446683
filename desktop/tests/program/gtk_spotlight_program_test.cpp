// The spotlight window of the real program on its toolkit shell, against the
// stand-in backend over TLS: summoned with its global shortcut, a question
// typed on the keyboard whose answer streams into the panel, Escape, the
// reset on the next summons, the workspace popover, the activity window a
// browser task puts up, and a turn that fails offline, with pictures of each.
//
// One program runs per test process: main() starts it and runs its event
// loop on the first thread, and the tests drive it from a second thread with
// keys typed on the X server (XTest) and clicks in the spotlight's page; the
// sign-in goes through the page's bridge, since the dialog has its own check.

#include "account/http_transport.hpp"
#include "assistant/tests/scripted_rounds.hpp"
#include "desktop/startup/startup.hpp"
#include "desktop/tests/program/program_page.hpp"
#include "desktop/tests/program/program_test_support.hpp"
#include "desktop/tests/program/stand_in_backend_session.hpp"
#include "desktop/tests/program/x_windows.hpp"
#include "desktop/windows/windows.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/temp_dir.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <X11/extensions/XTest.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace rounds = assistant::testing;

constexpr auto kDeadline = 60s;

constexpr std::string_view kQuestion = "What is two plus two?";
constexpr std::string_view kProse = "Two plus two is four.";
constexpr std::string_view kBrowserTask = "Open the project page";
constexpr std::string_view kBrowserAnswer = "The page is open.";

// The default spotlight shortcut, Control+Shift+Space.
constexpr std::string_view kSpotlightShortcut[] = {"Control_L", "Shift_L", "space"};
constexpr std::string_view kReturn[] = {"Return"};
constexpr std::string_view kEscape[] = {"Escape"};

constexpr std::string_view kInput = "input[name=\"spotlight-query\"]";
constexpr std::string_view kPopover = "#spot-context-panel";

platform::GtkShell* g_shell = nullptr;
testing::FakeBackend* g_backend = nullptr;

std::filesystem::path artifacts() { return TARVO_DESKTOP_GTK_ARTIFACTS; }

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = kDeadline) {
  return test::wait_until(done, limit);
}

bool visible(std::string_view label) { return g_shell->is_window_visible(label).value_or(false); }

test::ProgramPage spotlight() { return test::ProgramPage(*g_shell, std::string(kSpotlightWindow)); }

json page_script(std::string_view label, std::string_view body) {
  return test::ProgramPage(*g_shell, std::string(label)).script(body);
}

json spotlight_script(std::string_view body) { return spotlight().script(body); }

bool spotlight_holds(std::string_view selector) { return spotlight().holds(selector); }

// What the spotlight's conversation shows: the turns, the text of the last
// answer, whether a turn runs, whether the answer area is hidden, the
// input's value and whether it has the keyboard focus.
json conversation() {
  return spotlight_script(fmt::format(R"(
      const turns = document.querySelectorAll('.spot-turn');
      const input = document.querySelector({});
      const area = document.querySelector('.spot-answer');
      return {{
        turns: turns.length,
        answer: turns.length ? turns[turns.length - 1].querySelector('.spot-answer-body')?.textContent ?? '' : '',
        running: !!document.querySelector('.spot-stop'),
        area_hidden: !area || area.hidden,
        input: input?.value ?? null,
        focused: !!input && document.activeElement === input,
      }};)",
                                      json(kInput).dump()));
}

// Ends with the spotlight shown by its shortcut and its input holding the
// keyboard focus, so that typed keys reach it.
void summon_spotlight() {
  if (visible(kSpotlightWindow)) {
    ASSERT_TRUE(hide_spotlight_window(*g_shell).has_value());
    ASSERT_TRUE(wait_until([] { return !visible(kSpotlightWindow); })) << "the spotlight did not hide";
  }
  ASSERT_TRUE(test::press_keys(kSpotlightShortcut).has_value());
  ASSERT_TRUE(wait_until([] { return visible(kSpotlightWindow); })) << "the shortcut did not show the spotlight";
  ASSERT_TRUE(wait_until([] {
    return g_shell->is_window_focused(kSpotlightWindow).value_or(false) && conversation().value("focused", false);
  })) << "the spotlight's input has no keyboard focus: "
      << conversation().dump();
}

// The spotlight's page has rendered, the welcome is out of the way and the
// stand-in's account is signed in.
void ready_spotlight() {
  ASSERT_TRUE(test::wait_for_render(spotlight()));
  ASSERT_TRUE(test::put_welcome_aside(spotlight()));
  ASSERT_TRUE(test::sign_in_through_bridge(spotlight(), *g_backend));
}

// Types `question` into the focused input with the keyboard and sends it
// with Enter.
void ask(std::string_view question) {
  ASSERT_TRUE(test::type_text(question).has_value());
  ASSERT_TRUE(wait_until([&] { return conversation().value("input", "") == question; }))
      << "the typed question did not reach the input: " << conversation().dump();
  ASSERT_TRUE(test::press_keys(kReturn).has_value());
}

using XDisplay = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

using test::mapped_on_x_server;

// With no window manager the X server gives the keyboard to the window under
// the pointer until a window asks for it; the spotlight's own request then
// moves the focus through a loss, which is not the user leaving it. Shown by
// the shortcut under the pointer, it stays on screen.
TEST(DesktopSpotlightProgram, ShownByItsShortcutItStaysOnScreenWithoutAWindowManager) {
  constexpr std::string_view kTitle = "Tarvo Spotlight";
  ready_spotlight();
  if (visible(kSpotlightWindow)) {
    ASSERT_TRUE(hide_spotlight_window(*g_shell).has_value());
    ASSERT_TRUE(wait_until([] { return !visible(kSpotlightWindow); })) << "the spotlight did not hide";
  }
  XDisplay display(XOpenDisplay(nullptr), &XCloseDisplay);
  ASSERT_TRUE(display) << "no X display";
  ASSERT_TRUE(wait_until([&] { return mapped_on_x_server(display.get(), kTitle) == false; }))
      << "the hidden spotlight is still on the X server's screen";
  const auto position = g_shell->window_outer_position(kSpotlightWindow);
  const auto size = g_shell->window_outer_size(kSpotlightWindow);
  ASSERT_TRUE(position && size);
  XTestFakeMotionEvent(display.get(), -1, position->x + static_cast<int>(size->width / 2),
                       position->y + static_cast<int>(size->height / 2), CurrentTime);
  XSync(display.get(), False);

  ASSERT_TRUE(test::press_keys(kSpotlightShortcut).has_value());
  ASSERT_TRUE(wait_until([&] { return mapped_on_x_server(display.get(), kTitle) == true; }))
      << "the shortcut did not put the spotlight on screen";
  // Nobody touches anything for five seconds: the spotlight is there
  // throughout.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(mapped_on_x_server(display.get(), kTitle), true) << "the spotlight left the screen by itself";
    ASSERT_TRUE(visible(kSpotlightWindow)) << "the program hid the spotlight by itself";
    std::this_thread::sleep_for(50ms);
  }
}

TEST(DesktopSpotlightProgram, AnswersATypedQuestionAndStartsAfreshWhenSummonedAgain) {
  ready_spotlight();
  g_backend->queue_answer("POST", "/responses",
                          rounds::event_answer(rounds::sse_chunks(
                              rounds::text_round("resp_spot_1", rounds::structured_answer(kProse), 3))));
  summon_spotlight();
  ask(kQuestion);

  json shown;
  EXPECT_TRUE(wait_until([&] {
    shown = conversation();
    return shown.value("turns", 0) == 1 && !shown.value("running", true) &&
           shown.value("answer", "").find(kProse) != std::string::npos;
  })) << "the answer did not reach the panel: "
      << shown.dump();
  EXPECT_FALSE(spotlight_holds(".account-dialog")) << "the spotlight asked for an account although signed in";
  const auto asked = g_backend->requests("POST", "/responses");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].body.find(kQuestion), std::string::npos) << "the typed question did not reach the model";
  // The sent question left the input for the next one.
  EXPECT_EQ(shown.value("input", "?"), "");
  test::save_window_picture(*g_shell, kSpotlightWindow, "desktop-spotlight-answer.png", artifacts());

  ASSERT_TRUE(test::press_keys(kEscape).has_value());
  EXPECT_TRUE(wait_until([] { return !visible(kSpotlightWindow); })) << "Escape did not hide the spotlight";

  // Nothing was half-typed, so the next summons starts a new conversation.
  ASSERT_TRUE(test::press_keys(kSpotlightShortcut).has_value());
  ASSERT_TRUE(wait_until([] { return visible(kSpotlightWindow); })) << "the shortcut did not show the spotlight";
  EXPECT_TRUE(wait_until([&] {
    shown = conversation();
    return shown.value("turns", -1) == 0 && shown.value("area_hidden", false) && shown.value("input", "?").empty();
  })) << "the conversation was not cleared: "
      << shown.dump();
}

// Where the keyboard focus is: the focused control's name, or "" when the
// page holds no focused control (the window's own focus, which shows none).
std::string focused_control() {
  return spotlight_script(
             "const e = document.activeElement;"
             "if (!document.hasFocus() || !e || e === document.body) return '';"
             "return (e.getAttribute('aria-label') || e.textContent || e.tagName).trim();")
      .get<std::string>();
}

// The controls Tab reaches, in the order the page lists them.
std::vector<std::string> tab_stops() {
  return spotlight_script(
             "return [...document.querySelectorAll('.spot-root button, .spot-root input, .spot-root select')]"
             "  .filter((e) => !e.disabled && e.tabIndex >= 0 && e.getClientRects().length > 0)"
             "  .map((e) => (e.getAttribute('aria-label') || e.textContent || e.tagName).trim());")
      .get<std::vector<std::string>>();
}

// Tab and Shift+Tab typed on the X server walk the spotlight's controls in
// the page's reading order, round and round, each stop a control of the
// page: the focus never rests on the window alone, where nothing shows it.
TEST(DesktopSpotlightProgram, TabWalksTheControlsInReadingOrderRoundAndRound) {
  constexpr std::string_view kTab[] = {"Tab"};
  constexpr std::string_view kShiftTab[] = {"Shift_L", "Tab"};
  ready_spotlight();
  summon_spotlight();
  const std::vector<std::string> stops = tab_stops();
  ASSERT_GE(stops.size(), 4u);
  const std::string first = focused_control();
  const auto at = std::find(stops.begin(), stops.end(), first);
  ASSERT_NE(at, stops.end()) << "the summoned spotlight's focus is on " << first;
  const std::size_t start = static_cast<std::size_t>(at - stops.begin());

  std::vector<std::string> forward, expected_forward;
  for (std::size_t step = 1; step <= stops.size() + 1; ++step) {
    ASSERT_TRUE(test::press_keys(kTab).has_value());
    const std::string& expected = stops[(start + step) % stops.size()];
    expected_forward.push_back(expected);
    wait_until([&] { return focused_control() == expected; }, 5s);
    forward.push_back(focused_control());
  }
  EXPECT_EQ(forward, expected_forward) << "Tab from " << first;

  std::vector<std::string> backward, expected_backward;
  const std::size_t end = (start + stops.size() + 1) % stops.size();
  for (std::size_t step = 1; step <= stops.size() + 1; ++step) {
    ASSERT_TRUE(test::press_keys(kShiftTab).has_value());
    const std::string& expected = stops[(end + stops.size() * 2 - step) % stops.size()];
    expected_backward.push_back(expected);
    wait_until([&] { return focused_control() == expected; }, 5s);
    backward.push_back(focused_control());
  }
  EXPECT_EQ(backward, expected_backward) << "Shift+Tab";
}

// The popover takes Escape for itself: it closes, and the spotlight stays.
TEST(DesktopSpotlightProgram, TheWorkspaceButtonOpensThePopoverAndEscapeClosesOnlyIt) {
  ready_spotlight();
  summon_spotlight();
  ASSERT_EQ(spotlight_script("const chip = document.querySelector('.spot-context-bar .spot-context-chip');"
                             "if (!chip) return false; chip.click(); return true;"),
            json(true))
      << "the context bar has no workspace button";
  const std::string open_popover = fmt::format("{}[role=dialog]", kPopover);
  ASSERT_TRUE(wait_until([&] { return spotlight_holds(open_popover); })) << "the popover did not open";
  // Its search field takes the focus a frame after it opens.
  EXPECT_TRUE(wait_until([] {
    return spotlight_script(fmt::format("return !!document.activeElement?.closest({});", json(kPopover).dump())) ==
           true;
  })) << "the open popover did not take the focus";
  test::save_window_picture(*g_shell, kSpotlightWindow, "desktop-spotlight-popover.png", artifacts());

  ASSERT_TRUE(test::press_keys(kEscape).has_value());
  EXPECT_TRUE(wait_until([&] { return !spotlight_holds(open_popover); })) << "Escape did not close the popover";
  EXPECT_TRUE(visible(kSpotlightWindow)) << "Escape on the popover hid the spotlight too";
}

// A browser task asked in the spotlight puts the activity window up while it
// runs, with the spotlight stepping aside, and brings the spotlight back at
// its end. The browser itself is out of reach here: the model's call fails,
// and the model's next round is held until the picture is taken.
TEST(DesktopSpotlightProgram, ABrowserTaskShowsTheActivityWindowUntilItEnds) {
  ready_spotlight();
  g_backend->clear_requests();
  g_backend->queue_answer(
      "POST", "/responses",
      rounds::event_answer(rounds::sse_chunks(rounds::function_call_round(
          "resp_browse_1", {{"browser", {{"action", "navigate"}, {"url", "https://example.org/"}}}}))));
  testing::Answer held = rounds::event_answer(
      rounds::sse_chunks(rounds::text_round("resp_browse_2", rounds::structured_answer(kBrowserAnswer))));
  held.hold = true;
  g_backend->queue_answer("POST", "/responses", std::move(held));
  summon_spotlight();
  ask(kBrowserTask);

  EXPECT_TRUE(wait_until([] { return visible(kActivityPanelWindow); })) << "the activity window never showed";
  EXPECT_TRUE(wait_until([] { return !visible(kSpotlightWindow); })) << "the spotlight did not step aside";
  ASSERT_TRUE(g_backend->wait_for_held(1, kDeadline)) << "the model's second round was never asked for";
  EXPECT_TRUE(wait_until([] {
    return page_script(kActivityPanelWindow,
                       fmt::format("return document.body.textContent.includes({});", json(kBrowserTask).dump())) ==
           true;
  })) << "the activity window does not show the task";
  test::save_window_picture(*g_shell, kActivityPanelWindow, "desktop-activity-window.png", artifacts());

  g_backend->release_held();
  EXPECT_TRUE(wait_until([] { return !visible(kActivityPanelWindow); })) << "the activity window stayed up";
  EXPECT_TRUE(wait_until([] { return visible(kSpotlightWindow); })) << "the spotlight did not come back";
  json shown;
  EXPECT_TRUE(wait_until([&] {
    shown = conversation();
    return !shown.value("running", true) && shown.value("answer", "").find(kBrowserAnswer) != std::string::npos;
  })) << "the task's answer did not reach the panel: "
      << shown.dump();
}

// A failed request leaves its question in the input for a retry; every
// later summons gives the spotlight the keyboard with that text selected, so
// keys typed next replace it and none reach the main window behind.
TEST(DesktopSpotlightProgram, AfterAFailedRequestEachSummonsSelectsTheInputAndTakesTheKeys) {
  ready_spotlight();
  show_main_window(*g_shell);
  ASSERT_TRUE(wait_until([] { return visible(kMainWindow); })) << "the main window did not show";
  for (int attempt = 0; attempt < 4; ++attempt) {
    g_backend->queue_answer("POST", "/responses", {.status = 400, .body = R"({"error":{"message":"refused"}})"});
  }
  summon_spotlight();
  ask(kQuestion);
  json shown;
  ASSERT_TRUE(wait_until([&] {
    shown = conversation();
    return !shown.value("running", true) && shown.value("input", "") == kQuestion;
  })) << "the failed question did not come back to the input: "
      << shown.dump();

  for (const std::string_view typed : {"Next one", "And another"}) {
    SCOPED_TRACE(typed);
    ASSERT_TRUE(test::press_keys(kEscape).has_value());
    ASSERT_TRUE(wait_until([] { return !visible(kSpotlightWindow); })) << "Escape did not hide the spotlight";
    ASSERT_TRUE(test::press_keys(kSpotlightShortcut).has_value());
    ASSERT_TRUE(wait_until([] { return visible(kSpotlightWindow); })) << "the shortcut did not show the spotlight";
    ASSERT_TRUE(wait_until([] {
      const json selection = spotlight_script(fmt::format(
          "const input = document.querySelector({}); return document.activeElement === input && "
          "input.selectionStart === 0 && input.selectionEnd === input.value.length;",
          json(kInput).dump()));
      return g_shell->is_window_focused(kSpotlightWindow).value_or(false) && selection == true;
    })) << "the summoned spotlight's input is not focused with its text selected: "
        << conversation().dump();
    ASSERT_TRUE(test::type_text(typed).has_value());
    EXPECT_TRUE(wait_until([&] { return conversation().value("input", "") == typed; }))
        << "the typed text did not replace the input's: " << conversation().dump();
    EXPECT_FALSE(g_shell->is_window_focused(kMainWindow).value_or(true)) << "the main window has the keyboard";
  }
}

// The last turn's failure notice as the spotlight shows it; "" without one.
std::string last_failure_notice() {
  const json text = spotlight_script(
      "const turns = document.querySelectorAll('.spot-turn');"
      "return turns.length ? turns[turns.length - 1].querySelector('.spot-err')?.textContent ?? '' : '';");
  return text.is_string() ? text.get<std::string>() : "";
}

// Without a way to the service a turn fails, and the spotlight says why and
// what to do about it, in either language. The service's port is one bound
// here without listening: connections to it are refused, as on a machine
// that is offline.
TEST(DesktopSpotlightProgram, AnOfflineTurnNamesItsCauseInEitherLanguage) {
  ready_spotlight();
  // Pictured under a compositor, as a desktop shows the spotlight.
  XDisplay display(XOpenDisplay(nullptr), &XCloseDisplay);
  ASSERT_TRUE(display) << "no X display";
  testing::ChildProcess compositor({"/usr/bin/xcompmgr"});
  ASSERT_TRUE(compositor.started()) << "xcompmgr did not start (scripts/install-deps installs it)";
  ASSERT_TRUE(wait_until([&] { return test::compositor_running(display.get()); })) << "xcompmgr did not take the screen";
  const int refusing = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(refusing, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(refusing, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::getsockname(refusing, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::optional<account::TestTransport> reachable = account::test_transport();
  ASSERT_TRUE(reachable.has_value());
  account::set_test_transport(account::TestTransport{
      .connect_to = fmt::format("api.tarvo.app:443:127.0.0.1:{}", ntohs(address.sin_port)),
      .ca_file = reachable->ca_file});
  struct Walk {
    std::string_view locale;
    std::string_view lang;
    std::string_view notice;
    std::string_view picture;
  };
  for (const Walk& walk :
       {Walk{"en", "en", "Tarvo could not reach its service", "desktop-spotlight-offline-en.png"},
        Walk{"zh", "zh-Hans", "Tarvo 无法连接到服务", "desktop-spotlight-offline-zh.png"}}) {
    SCOPED_TRACE(walk.locale);
    ASSERT_TRUE(wait_until([&] {
      return spotlight_script(fmt::format("localStorage.setItem('tarvo.locale', {});"
                                          "window.dispatchEvent(new Event('focus'));"
                                          "return document.documentElement.lang;",
                                          json(walk.locale).dump())) == json(walk.lang);
    })) << "the spotlight did not switch language";
    summon_spotlight();
    ask(kQuestion);
    std::string notice;
    EXPECT_TRUE(wait_until([&] {
      notice = last_failure_notice();
      return !conversation().value("running", true) && notice.starts_with(walk.notice);
    })) << "the offline turn does not say why it failed: "
        << notice;
    test::save_window_picture(*g_shell, kSpotlightWindow, std::string(walk.picture), artifacts());
  }
  account::set_test_transport(reachable);
  ::close(refusing);
  ASSERT_TRUE(wait_until([] {
    return spotlight_script("localStorage.setItem('tarvo.locale', 'en'); window.dispatchEvent(new Event('focus'));"
                            "return document.documentElement.lang;") == json("en");
  }));
}

}  // namespace
}  // namespace tarvo::desktop

namespace {

const bool kRegistered = tarvo::desktop::test::register_program_checks(
    __FILE__, {.before_tests = [](tarvo::desktop::test::StandInProgram& started) {
        tarvo::desktop::g_shell = started.program.shell.get();
        tarvo::desktop::g_backend = &started.backend;
      }});

}  // namespace
