/*
 * Runs the browser preferences command against a headless shell and reads the tray labels back, to
 * pin that the tray is relabelled before the command's own result is decided.
 */
#include "desktop/commands/browser/browser_commands.hpp"

#include "desktop/windows/tray_menu.hpp"
#include "platform/shell/shell_headless.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::desktop {
namespace {

// Needs a tray icon to exist already, since the tray is dereferenced unchecked. An id that is not
// in the menu gives "".
std::string item_text(const platform::HeadlessShell& shell, std::string_view id) {
  const auto tray = shell.tray();
  for (const auto& entry : tray->spec.menu) {
    if (entry.id == id) return entry.text;
  }
  return "";
}

TEST(BrowserCommands, PreferencesRelabelTheTrayEvenWhenNoExtensionTakesThem) {
  platform::HeadlessShell shell;
  platform::EventLoopThread loop(shell);
  ASSERT_TRUE(create_tray_icon(shell));

  // `false` is a successful result, not an error, and the labels must have changed all the same.
  EXPECT_EQ(browser_set_preferences(shell, "zh-CN", "dark", nlohmann::json::object()), CommandResult(false));
  EXPECT_EQ(item_text(shell, kTraySearchItem), "聚焦搜索");
  EXPECT_EQ(item_text(shell, kTrayOpenItem), "打开 Tarvo");
  EXPECT_EQ(item_text(shell, kTrayQuitItem), "退出 Tarvo");

  EXPECT_EQ(browser_set_preferences(shell, "en-US", "sepia", nullptr), CommandResult(false));
  EXPECT_EQ(item_text(shell, kTraySearchItem), "Spotlight Search");
}

TEST(BrowserCommands, AFailedRelabelEndsTheCommandFirst) {
  platform::HeadlessShell shell;
  platform::EventLoopThread loop(shell);
  ASSERT_TRUE(create_tray_icon(shell));
  // Set only after the tray exists, so that the relabelling is the step that fails.
  shell.set_failure(platform::HeadlessShell::Operation::set_tray_item_text, "the tray went away");
  EXPECT_EQ(browser_set_preferences(shell, "zh", "dark", nullptr),
            CommandResult(tl::unexpected(std::string("the tray went away"))));
}

}  // namespace
}  // namespace tarvo::desktop
