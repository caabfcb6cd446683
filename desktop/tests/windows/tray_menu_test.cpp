/*
 * Tests the tray icon from its creation to the effects of its clicks and menu items. Tests with
 * the fixture run the shell's event loop on a thread of its own: an event or menu click is handed
 * in from the test thread, and the test waits for the loop to become idle before it looks at the
 * windows. The icon's pixels, the menu labels for each locale and the errors passed on from the
 * shell are checked directly. The quit test runs the loop itself, because it needs the exit code.
 */
#include "desktop/windows/tray_menu.hpp"

#include "desktop/windows/windows.hpp"
#include "platform/shell/shell_headless.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::desktop {
namespace {

using platform::HeadlessShell;
using platform::TrayIconEvent;
// An upper limit for a loop that hangs; the wait ends as soon as the loop is idle.
constexpr std::chrono::seconds kDeadline{10};

// Lists the labels in menu order, with "---" for a separator, which is known by its empty id. A
// tray must exist, since the result of tray() is dereferenced unchecked.
std::vector<std::string> menu_texts(const HeadlessShell& shell) {
  std::vector<std::string> texts;
  const auto tray = shell.tray();
  for (const auto& entry : tray->spec.menu) texts.push_back(entry.id.empty() ? "---" : entry.text);
  return texts;
}

// A window that does not exist counts as not visible.
bool visible(const HeadlessShell& shell, std::string_view label) {
  const auto window = shell.window(label);
  return window && window->visible;
}

class TrayMenuTest : public ::testing::Test {
 protected:
  HeadlessShell shell_{window_configs()};
  // Declared after the shell it refers to, so it is destroyed before it.
  platform::EventLoopThread loop_{shell_};
};

TEST_F(TrayMenuTest, TheIconStartsWithItsEnglishMenuAndOpensItOnlyOnARightClick) {
  ASSERT_TRUE(create_tray_icon(shell_).has_value());
  const auto tray = shell_.tray();
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->spec.id, "tarvo");
  EXPECT_EQ(tray->spec.tooltip, "Tarvo");
  EXPECT_EQ(tray->spec.width, 48u);
  EXPECT_EQ(tray->spec.height, 48u);
  // Four bytes for each pixel: 48 * 48 * 4 = 9216.
  EXPECT_EQ(tray->spec.rgba.size(), 9216u);
  EXPECT_FALSE(tray->spec.menu_on_left_click);
  // An indicator's only click, the middle one, calls up the spotlight.
  EXPECT_EQ(tray->spec.middle_click_item, "tray.search");
  std::vector<std::string> ids;
  for (const auto& entry : tray->spec.menu) ids.push_back(entry.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"tray.search", "tray.open", "", "tray.quit"}));
  EXPECT_EQ(menu_texts(shell_), (std::vector<std::string>{"Spotlight Search", "Open Tarvo", "---", "Quit Tarvo"}));

  // Presses, double clicks and pointer movement call nothing up.
  for (const auto kind : {TrayIconEvent::Kind::double_click, TrayIconEvent::Kind::enter, TrayIconEvent::Kind::move,
                          TrayIconEvent::Kind::leave}) {
    shell_.send_tray_icon_event({.kind = kind});
  }
  // These three go through without calling up the spotlight, and only the right button opens the
  // menu, which is why one opening is counted afterwards.
  shell_.send_tray_icon_event({.button_state = TrayIconEvent::ButtonState::down});
  shell_.send_tray_icon_event({.button = TrayIconEvent::Button::middle});
  shell_.send_tray_icon_event({.button = TrayIconEvent::Button::right});
  // The checks for something that did not happen mean nothing until the loop has worked through
  // the events.
  ASSERT_TRUE(shell_.wait_until_idle(kDeadline));
  EXPECT_EQ(shell_.tray()->menu_openings, 1u);
  EXPECT_FALSE(visible(shell_, kSpotlightWindow));

  // A left click shows the spotlight and leaves the count of menu openings at 1.
  shell_.send_tray_icon_event({.button = TrayIconEvent::Button::left});
  ASSERT_TRUE(shell_.wait_until_idle(kDeadline));
  EXPECT_EQ(shell_.tray()->menu_openings, 1u);
  EXPECT_TRUE(visible(shell_, kSpotlightWindow));
}

// The icon is the program's mark: a filled rounded square with a light T,
// transparent around it (where a plain disc would be drawn too).
TEST(TrayIcon, IsTheProgramsMark) {
  const std::vector<uint8_t> pixels = tray_icon_image();
  ASSERT_EQ(pixels.size(), size_t{kTrayIconSide} * kTrayIconSide * 4);
  enum class Seen { Letter, Fill, Nothing };
  struct Case {
    const char* where;
    uint32_t column, row;
    Seen seen;
  };
  // The last point tells the square from a disc: it lies 22 pixels from the middle at (24, 24), so
  // a disc of radius 24 would cover it.
  const Case cases[] = {
      {"the T's bar", 20, 18, Seen::Letter},
      {"the T's stem", 24, 28, Seen::Letter},
      {"beside the stem", 16, 30, Seen::Fill},
      {"below the bar's end", 33, 26, Seen::Fill},
      {"a corner", 1, 1, Seen::Nothing},
      {"outside the square's side", 2, 24, Seen::Nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    // Pixels are stored row by row, four bytes each. The bar's point at column 20, row 18 starts
    // at byte (18 * 48 + 20) * 4 = 3536.
    const uint8_t* pixel = &pixels[(size_t{c.row} * kTrayIconSide + c.column) * 4];
    if (c.seen == Seen::Nothing) {
      // Only the alpha byte matters where nothing is drawn; the colour beneath is left open.
      EXPECT_EQ(pixel[3], 0);
      continue;
    }
    EXPECT_EQ(pixel[3], 255);
    const bool light = pixel[0] == 0xff && pixel[1] == 0xff && pixel[2] == 0xff;
    // The letter must be pure white, while the fill may be any other opaque colour, so a new shade
    // of fill does not break the test.
    EXPECT_EQ(light, c.seen == Seen::Letter) << int(pixel[0]) << "," << int(pixel[1]) << "," << int(pixel[2]);
  }
}

TEST_F(TrayMenuTest, LabelsFollowTheLocale) {
  struct Case {
    std::string_view locale;
    std::vector<std::string> texts;
  };
  const std::vector<std::string> english{"Spotlight Search", "Open Tarvo", "---", "Quit Tarvo"};
  const std::vector<std::string> chinese{"聚焦搜索", "打开 Tarvo", "---", "退出 Tarvo"};
  // What counts is a lower-case "zh" at the start: "zh-Hant" is Chinese, while "z", "ZH-CN" and
  // the empty locale fall back to English. Up to the last row the two languages alternate, so a
  // call that changed nothing would show.
  const Case cases[] = {
      {"zh-CN", chinese}, {"en", english}, {"zh-Hant", chinese}, {"fr", english}, {"zh", chinese},
      {"", english},      {"zh-TW", chinese}, {"z", english},   {"ZH-CN", english},
  };
  ASSERT_TRUE(create_tray_icon(shell_).has_value());
  // Each case starts from the labels the one before left.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale));
    ASSERT_TRUE(build_tray_menu(shell_, c.locale).has_value());
    EXPECT_EQ(menu_texts(shell_), c.texts);
  }
}

// Having no tray is a success, not an error, and the call must not create one.
TEST_F(TrayMenuTest, WithoutATrayThereIsNothingToRelabel) {
  EXPECT_TRUE(build_tray_menu(shell_, "zh-CN").has_value());
  EXPECT_FALSE(shell_.tray().has_value());
}

TEST_F(TrayMenuTest, AFailedLabelChangeReturnsTheShellsError) {
  ASSERT_TRUE(create_tray_icon(shell_).has_value());
  // Set after the icon was created, so that only the relabelling fails.
  shell_.set_failure(HeadlessShell::Operation::set_tray_item_text, "menu is gone");
  const auto built = build_tray_menu(shell_, "zh-CN");
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "menu is gone");
}

TEST_F(TrayMenuTest, ATrayThatCannotBeMadeIsAnError) {
  shell_.set_failure(HeadlessShell::Operation::create_tray, "no notification area");
  const auto created = create_tray_icon(shell_);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), "no notification area");
}

// An unknown id is ignored. Opening the main window also takes down the spotlight that the step
// before had shown.
TEST_F(TrayMenuTest, MenuItemsCallUpTheSpotlightOrTheMainWindow) {
  ASSERT_TRUE(create_tray_icon(shell_).has_value());
  shell_.click_tray_menu_item("tray.unknown");
  ASSERT_TRUE(shell_.wait_until_idle(kDeadline));
  EXPECT_FALSE(visible(shell_, kSpotlightWindow));
  EXPECT_FALSE(visible(shell_, kMainWindow));

  shell_.click_tray_menu_item(kTraySearchItem);
  ASSERT_TRUE(shell_.wait_until_idle(kDeadline));
  EXPECT_TRUE(visible(shell_, kSpotlightWindow));
  EXPECT_FALSE(visible(shell_, kMainWindow));

  shell_.click_tray_menu_item(kTrayOpenItem);
  ASSERT_TRUE(shell_.wait_until_idle(kDeadline));
  EXPECT_TRUE(visible(shell_, kMainWindow));
  EXPECT_FALSE(visible(shell_, kSpotlightWindow));
}

// Uses a shell without the fixture's thread, because run() is called here and its return value is
// the exit code.
TEST(TrayQuit, TheQuitItemEndsTheLoopWithExitCodeZero) {
  HeadlessShell shell(window_configs());
  ASSERT_TRUE(create_tray_icon(shell).has_value());
  // Queued before the loop runs: the loop's first task is the quit.
  shell.click_tray_menu_item(kTrayQuitItem);
  EXPECT_EQ(shell.run(), 0);
}

}  // namespace
}  // namespace tarvo::desktop
