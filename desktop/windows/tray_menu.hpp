#pragma once

// The notification-area icon and its menu: call up the spotlight, open the
// main window, quit. The icon is made once during the set-up step and lives
// until the program ends; its labels start in English and follow the locale
// the front end reports later.

#include "platform/shell.hpp"

#include <tl/expected.hpp>

#include <cstdint>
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

// The icon's pixels: kTrayIconSide squared, four bytes (RGBA) each.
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

}  // namespace tarvo::desktop
