#include "desktop/windows/tray_menu.hpp"

#include "desktop/windows/windows.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarvo::desktop {

const TrayLabels& tray_labels_for_locale(std::string_view locale) {
  return locale.starts_with("zh") ? kChineseTrayLabels : kEnglishTrayLabels;
}

std::vector<uint8_t> tray_icon_image() {
  // A filled disc with a soft edge, so the icon reads on light and dark
  // panels alike.
  constexpr double kCentre = (kTrayIconSide - 1) / 2.0;
  constexpr double kRadius = kTrayIconSide / 2.0 - 2.0;
  std::vector<uint8_t> pixels;
  pixels.reserve(static_cast<size_t>(kTrayIconSide) * kTrayIconSide * 4);
  for (uint32_t y = 0; y < kTrayIconSide; ++y) {
    for (uint32_t x = 0; x < kTrayIconSide; ++x) {
      const double distance = std::hypot(x - kCentre, y - kCentre);
      const double coverage = std::clamp(kRadius + 0.5 - distance, 0.0, 1.0);
      pixels.insert(pixels.end(), {0x2b, 0x6c, 0xe0, static_cast<uint8_t>(std::lround(coverage * 255))});
    }
  }
  return pixels;
}

void handle_tray_menu_event(platform::Shell& shell, std::string_view item_id) {
  if (item_id == kTraySearchItem) {
    tray_show_spotlight(shell);
  } else if (item_id == kTrayOpenItem) {
    show_main_window(shell);
  } else if (item_id == kTrayQuitItem) {
    shell.quit(0);
  }
}

void handle_tray_icon_event(platform::Shell& shell, const platform::TrayIconEvent& event) {
  using Event = platform::TrayIconEvent;
  if (event.kind == Event::Kind::click && event.button == Event::Button::left &&
      event.button_state == Event::ButtonState::up) {
    tray_show_spotlight(shell);
  }
}

tl::expected<void, std::string> create_tray_icon(platform::Shell& shell) {
  const TrayLabels& labels = kEnglishTrayLabels;
  platform::TrayIconSpec spec{
      .id = std::string(kTrayIconId),
      .rgba = tray_icon_image(),
      .width = kTrayIconSide,
      .height = kTrayIconSide,
      .tooltip = std::string(kTrayTooltip),
      .menu = {{std::string(kTraySearchItem), std::string(labels.search)},
               {std::string(kTrayOpenItem), std::string(labels.open)},
               platform::TrayMenuEntry::separator(),
               {std::string(kTrayQuitItem), std::string(labels.quit)}},
      .menu_on_left_click = false,
      .on_menu_event = [&shell](std::string_view item_id) { handle_tray_menu_event(shell, item_id); },
      .on_icon_event = [&shell](const platform::TrayIconEvent& event) { handle_tray_icon_event(shell, event); },
  };
  return shell.create_tray(std::move(spec));
}

tl::expected<void, std::string> build_tray_menu(platform::Shell& shell, std::string_view locale) {
  if (!shell.has_tray()) return {};
  const TrayLabels& labels = tray_labels_for_locale(locale);
  const std::pair<std::string_view, std::string_view> changes[] = {
      {kTraySearchItem, labels.search}, {kTrayOpenItem, labels.open}, {kTrayQuitItem, labels.quit}};
  for (const auto& [item, text] : changes) {
    if (auto changed = shell.set_tray_item_text(item, text); !changed) return tl::unexpected(changed.error());
  }
  return {};
}

}  // namespace tarvo::desktop
