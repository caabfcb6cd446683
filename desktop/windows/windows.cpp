/*
 * Shows, hides, focuses and moves the main and spotlight windows. The user's showing and hiding
 * run as posted tasks that raise spotlight_epoch under the state lock, which makes deferred work
 * carrying an older epoch stale. A focus loss takes its own route: the handler filters it and
 * posts, then hide_spotlight_on_blur checks again and hides without a new epoch. Posted tasks hold
 * the shell and the presentation by reference, so both must live until the event loop has run
 * them.
 */
#include "desktop/windows/windows.hpp"

#include "common/logging/logging.hpp"
#include "desktop/shell/shell_context.hpp"
#include "desktop/windows/events.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tarvo::desktop {
namespace {

// The tray's log target: showing the spotlight is the tray's main action.
constexpr std::string_view kTrayLogTarget = "tarvo::desktop::system_tray";

// Added in 64 bits, where two 32-bit values cannot overflow, then clamped: 2147483647 + 10 stays
// 2147483647.
std::int32_t saturating_sum(std::int32_t a, std::int32_t b) {
  const std::int64_t sum = static_cast<std::int64_t>(a) + b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

void show_spotlight_task(platform::Shell& shell, WindowPresentation& presentation) {
  if (!shell.has_window(kSpotlightWindow)) return;
  bool reset = false;
  // The lock covers only the bookkeeping and is released before the window calls. If it is
  // poisoned, the spotlight is still shown but no reset is sent.
  if (auto state = presentation.state.lock()) {
    ++(*state)->spotlight_epoch;
    (*state)->spotlight_restored = false;
    reset = !(*state)->panel_shown_for_turn;
  }
  // Cleared before the focus request, so that a focus gained through it is recorded afterwards and
  // not wiped out.
  presentation.spotlight_had_focus = false;
  (void)shell.show_window(kSpotlightWindow);
  (void)shell.focus_window(kSpotlightWindow);
  if (reset) (void)emit_spotlight_reset(shell);
}

// The epoch rises even when the spotlight is missing or already hidden, because the user's
// decision counts, not the window's change.
void hide_spotlight_task(platform::Shell& shell, WindowPresentation& presentation) {
  if (auto state = presentation.state.lock()) {
    ++(*state)->spotlight_epoch;
    (*state)->spotlight_restored = false;
    // The user hid it: the end of a computer-use session must not bring it back.
    if ((*state)->spotlight_before_panel) (*state)->spotlight_before_panel = false;
  }
  if (shell.has_window(kSpotlightWindow)) (void)shell.hide_window(kSpotlightWindow);
}

}  // namespace

std::vector<platform::WindowConfig> window_configs() {
  std::vector<platform::WindowConfig> configs;
  for (const auto& definition : window_definitions()) {
    if (definition.create) configs.push_back(to_window_config(definition));
  }
  return configs;
}

// The hiding is only posted, and a failure to post it does not keep the main window from showing.
// Without a main window, the spotlight is still hidden.
void show_main_window(platform::Shell& shell, WindowPresentation& presentation) {
  (void)hide_spotlight_window(shell, presentation);
  if (!shell.has_window(kMainWindow)) return;
  (void)shell.unminimize_window(kMainWindow);
  (void)shell.show_window(kMainWindow);
  (void)shell.focus_window(kMainWindow);
}

void tray_show_spotlight(platform::Shell& shell, WindowPresentation& presentation) {
  auto posted = shell.post([&shell, &presentation] { show_spotlight_task(shell, presentation); });
  if (!posted) common::logger(kTrayLogTarget)->warn("could not show Spotlight error={}", posted.error());
}

platform::ShellResult hide_spotlight_window(platform::Shell& shell, WindowPresentation& presentation) {
  return shell.post([&shell, &presentation] { hide_spotlight_task(shell, presentation); });
}

bool spotlight_window(platform::Shell& shell) {
  return shell.has_window(kSpotlightWindow) && shell.is_window_visible(kSpotlightWindow).value_or(false);
}

void refocus_spotlight(platform::Shell& shell) {
  (void)shell.post([&shell] {
    // Visibility is read inside the task, so a spotlight hidden after the posting is not focused.
    if (spotlight_window(shell)) (void)shell.focus_window(kSpotlightWindow);
  });
}

void hide_spotlight_on_blur(platform::Shell& shell, WindowPresentation& presentation) {
  auto busy = [&] {
    return presentation.spotlight_picker_open.load() || presentation.screenshot_capture_active.load();
  };
  if (busy()) return;
  // A poisoned lock lets this first check pass; the second one below then returns without hiding.
  if (auto state = presentation.state.lock(); state && (*state)->spotlight_restored) return;
  if (!shell.has_window(kSpotlightWindow)) return;
  const bool focused = shell.is_window_focused(kSpotlightWindow).value_or(true);
  // A picker or a capture may have started since the first check.
  const bool busy_now = busy();
  bool hide = false;
  {
    // The restored flag is read again because the focus query ran without the lock, and the user's
    // or the panel's tasks may have changed it. The block ends before the hiding, so the lock is
    // not held across the shell call.
    auto state = presentation.state.lock();
    if (!state) return;
    hide = !(busy_now || (*state)->spotlight_restored || focused);
  }
  // No epoch is raised and spotlight_before_panel stays as it is: losing the focus does not cancel
  // a pending restore.
  if (hide) (void)shell.hide_window(kSpotlightWindow);
}

void on_spotlight_focus_changed(platform::Shell& shell, bool focused, WindowPresentation& presentation) {
  if (focused) {
    presentation.spotlight_had_focus = true;
    return;
  }
  // The had-focus flag is not cleared by a loss; it holds until the next showing by the user.
  if (!presentation.spotlight_had_focus.load() || presentation.spotlight_picker_open.load() ||
      presentation.screenshot_capture_active.load()) {
    return;
  }
  (void)shell.post([&shell, &presentation] { hide_spotlight_on_blur(shell, presentation); });
}

void move_spotlight_window_by(platform::Shell& shell, std::string_view label, double delta_x, double delta_y) {
  const auto position = shell.window_outer_position(label);
  const auto scale = shell.window_scale_factor(label);
  // With a scale of 1.5, a delta of 5 is 7.5 pixels, rounded to 8, so x goes from 100 to 108; a
  // delta of -5 gives 92.
  if (!position || !scale) return;
  (void)shell.set_window_position(label, {saturating_sum(position->x, round_to_i32(delta_x * *scale)),
                                          saturating_sum(position->y, round_to_i32(delta_y * *scale))});
}

}  // namespace tarvo::desktop
