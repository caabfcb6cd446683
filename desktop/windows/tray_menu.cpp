#include "desktop/windows/tray_menu.hpp"

#include "common/logging/logging.hpp"
#include "desktop/windows/windows.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>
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

namespace {
constexpr std::string_view kTrayLogTarget = "tarvo::desktop::system_tray";
}  // namespace

void sleep_on_this_thread(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void show_spotlight_after_delay(platform::Shell& shell, std::chrono::milliseconds delay, const SleepFor& sleep) {
  const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(delay);
  if (whole_seconds.count() > 0) sleep(whole_seconds);
  if (const auto rest = delay - whole_seconds; rest.count() > 0) sleep(rest);
  tray_show_spotlight(shell);
}

void schedule_delayed_spotlight(platform::Shell& shell, const DelayedSpotlight& request) {
  if (request.delay_ms == 0) {
    tray_show_spotlight(shell);
    return;
  }
  const auto delay = request.delay_ms >= static_cast<std::uint64_t>(kSpotlightDelayCap.count())
                         ? kSpotlightDelayCap
                         : std::chrono::milliseconds(static_cast<std::int64_t>(request.delay_ms));
  try {
    std::thread([&shell, delay, sleep = request.sleep] { show_spotlight_after_delay(shell, delay, sleep); }).detach();
  } catch (const std::exception& error) {
    common::logger(kTrayLogTarget)->warn("could not start the delayed Spotlight error={}", error.what());
  }
}

}  // namespace tarvo::desktop
