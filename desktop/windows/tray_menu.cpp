/*
 * Draws the tray icon in memory, registers it with the shell, and turns its clicks and menu picks
 * into shell actions. The item ids that create_tray_icon registers are the ones
 * handle_tray_menu_event tests and build_tray_menu later relabels, so the three must agree. The
 * pixels come from signed distances, negative inside a shape, which are turned into soft edges. A
 * spotlight requested by the launch is shown at once or from a detached thread that sleeps first.
 */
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

namespace {

// The program's mark, as the product mark of the front end draws it on its
// 24-unit grid: a rounded square (3..21, corner radius 6, stroke 2) and a
// "T" of round-capped strokes (8..16 across at 9, down to 16). The tray
// shows it filled, the T cut out light, so it reads on light and dark
// panels alike. Distances are in pixels, two per grid unit.
constexpr double kPixelsPerUnit = kTrayIconSide / 24.0;
// Half the two-unit stroke: 48 / 24 gives 2 pixels per unit, so the radius is 2 pixels.
constexpr double kStrokeRadius = 1.0 * kPixelsPerUnit;

// Signed distance to the filled square the stroked outline encloses.
double rounded_square_distance(double x, double y) {
  constexpr double kCentre = 12.0 * kPixelsPerUnit;
  // The stroke is centred on its outline, so the outer edge lies one radius further out: half side
  // 18 + 2 = 20 and corner 12 + 2 = 14 pixels, a square from 4 to 44.
  constexpr double kHalfSide = 9.0 * kPixelsPerUnit + kStrokeRadius;
  constexpr double kCorner = 6.0 * kPixelsPerUnit + kStrokeRadius;
  const double qx = std::abs(x - kCentre) - (kHalfSide - kCorner);
  const double qy = std::abs(y - kCentre) - (kHalfSide - kCorner);
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  // At the centre both q are -6, giving 0 - 6 - 14 = -20; at (44, 24) the sum is 14 + 0 - 14 = 0,
  // on the edge.
  return outside + std::min(std::max(qx, qy), 0.0) - kCorner;
}

// Signed distance to a round-capped stroke from (x0, y0) to (x1, y1) in grid units.
double stroke_distance(double x, double y, double x0, double y0, double x1, double y1) {
  const double ax = x0 * kPixelsPerUnit, ay = y0 * kPixelsPerUnit;
  const double bx = x1 * kPixelsPerUnit, by = y1 * kPixelsPerUnit;
  const double dx = bx - ax, dy = by - ay;
  // Projects the point on the segment as a fraction of its length; the clamp measures points past
  // an end from that end, which makes the round caps. The two ends must differ, or this divides by
  // zero.
  const double along = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(x - ax - along * dx, y - ay - along * dy) - kStrokeRadius;
}

// Share of a pixel that is covered, ramping over one pixel across the edge: distance -0.5 gives 1,
// 0 gives 0.5 and 0.5 gives 0.
double coverage(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

}  // namespace

std::vector<uint8_t> tray_icon_image() {
  constexpr double kFill[3] = {0x2b, 0x6c, 0xe0};
  constexpr double kLetter[3] = {0xff, 0xff, 0xff};
  std::vector<uint8_t> pixels;
  pixels.reserve(static_cast<size_t>(kTrayIconSide) * kTrayIconSide * 4);
  for (uint32_t row = 0; row < kTrayIconSide; ++row) {
    for (uint32_t column = 0; column < kTrayIconSide; ++column) {
      const double x = column + 0.5;
      const double y = row + 0.5;
      const double square = coverage(rounded_square_distance(x, y));
      const double letter = coverage(
          std::min(stroke_distance(x, y, 8, 9, 16, 9), stroke_distance(x, y, 12, 9, 12, 16)));
      for (const int channel : {0, 1, 2}) {
        // Blends from the fill to the letter colour: half coverage takes red from 43 to 149.
        pixels.push_back(static_cast<uint8_t>(std::lround(kFill[channel] + (kLetter[channel] - kFill[channel]) * letter)));
      }
      // Opacity follows the square alone and the colour is not multiplied by it, so pixels outside
      // keep the fill colour at opacity 0.
      pixels.push_back(static_cast<uint8_t>(std::lround(square * 255)));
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
      // Where the tray reports no left click (an AppIndicator), the middle
      // click calls up the spotlight in its place.
      .middle_click_item = std::string(kTraySearchItem),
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
  // The cast truncates: 2500 ms sleeps 2 s and then 500 ms, while 800 ms has no whole second and
  // sleeps once.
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
  // Compared while still unsigned, so a huge request is cut before the cast to a signed count,
  // where it could turn negative; 45000 becomes 30000.
  const auto delay = request.delay_ms >= static_cast<std::uint64_t>(kSpotlightDelayCap.count())
                         ? kSpotlightDelayCap
                         : std::chrono::milliseconds(static_cast<std::int64_t>(request.delay_ms));
  try {
    // `sleep` is copied because the thread may outlast `request`. The detach is needed: destroying
    // a joinable std::thread ends the program. The catch covers starting the thread, not what runs
    // in it.
    std::thread([&shell, delay, sleep = request.sleep] { show_spotlight_after_delay(shell, delay, sleep); }).detach();
  } catch (const std::exception& error) {
    common::logger(kTrayLogTarget)->warn("could not start the delayed Spotlight error={}", error.what());
  }
}

}  // namespace tarvo::desktop
