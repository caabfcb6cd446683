#pragma once

// The notification-area icon and its menu: call up the spotlight, open the
// main window, quit. The icon is made once during the set-up step and lives
// until the program ends; its labels start in English and follow the locale
// the front end reports later.

#include "platform/shell/shell.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::desktop {

inline constexpr std::string_view kTrayIconId = "tarvo";
inline constexpr std::string_view kTrayTooltip = "Tarvo";
inline constexpr uint32_t kTrayIconSide = 48;

inline constexpr std::string_view kTraySearchItem = "tray.search";
inline constexpr std::string_view kTrayOpenItem = "tray.open";
inline constexpr std::string_view kTrayQuitItem = "tray.quit";

struct TrayLabels {
  std::string_view search;
  std::string_view open;
  std::string_view quit;
};

inline constexpr TrayLabels kEnglishTrayLabels{"Spotlight Search", "Open Tarvo", "Quit Tarvo"};
inline constexpr TrayLabels kChineseTrayLabels{"聚焦搜索", "打开 Tarvo", "退出 Tarvo"};

// Chinese for a locale starting with the bytes "zh" (zh, zh-CN, zh-Hant);
// English for every other, the empty one and "ZH-CN" included.
const TrayLabels& tray_labels_for_locale(std::string_view locale);

// The icon's pixels, the program's mark: kTrayIconSide squared, four bytes
// (RGBA) each.
std::vector<uint8_t> tray_icon_image();

// On the event-loop thread. Unknown items are ignored.
void handle_tray_menu_event(platform::Shell& shell, std::string_view item_id);
// On the event-loop thread: the release of a left click calls up the
// spotlight; every other icon event is ignored.
void handle_tray_icon_event(platform::Shell& shell, const platform::TrayIconEvent& event);

// Makes the icon with its English menu. `shell` must outlive the tray.
tl::expected<void, std::string> create_tray_icon(platform::Shell& shell);

// Sets the three labels for `locale`, each change made on the event-loop
// thread; the first failure is returned at once (items changed before keep
// their new label). Without a tray there is nothing to change.
tl::expected<void, std::string> build_tray_menu(platform::Shell& shell, std::string_view locale);

// ---- the spotlight called up by the launch itself, a while after start

// Longer requested delays are cut to this.
inline constexpr std::chrono::milliseconds kSpotlightDelayCap{30000};

using SleepFor = std::function<void(std::chrono::milliseconds)>;
void sleep_on_this_thread(std::chrono::milliseconds duration);

// A launch's request for the spotlight `delay_ms` after set-up.
struct DelayedSpotlight {
  std::uint64_t delay_ms = 0;
  // How the waiting thread sleeps; tests bring their own.
  SleepFor sleep = sleep_on_this_thread;
};

// The body of the waiting thread: sleeps the whole seconds of `delay`, then
// the milliseconds left, then calls up the spotlight. `shell` must outlive it.
void show_spotlight_after_delay(platform::Shell& shell, std::chrono::milliseconds delay, const SleepFor& sleep);

// On the set-up path: a delay of 0 calls up the spotlight at once; any other
// is capped at kSpotlightDelayCap and waited out on a detached thread of its
// own. A thread that cannot be started is logged and nothing is shown.
void schedule_delayed_spotlight(platform::Shell& shell, const DelayedSpotlight& request);

}  // namespace tarvo::desktop
