/*
 * Puts the activity panel on screen, moves the spotlight out of its way and brings it back
 * afterwards. Window work is mostly posted to the event loop, and the shared state is read under
 * its lock. show_activity_panel remembers whether the spotlight was visible and returns the
 * generation that restore_spotlight_after_panel needs; main_thread_call_with_timeout places and
 * shows the panel itself. A late hide, restore or release compares its number with the current one
 * and does nothing once a newer request has taken over.
 */
#include "desktop/windows/window_presentation.hpp"

#include "common/concurrency/channel.hpp"
#include "desktop/windows/windows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace tarvo::desktop {
namespace {

using Reply = platform::ShellResult;

// One presentation of the panel, shared by the waiting caller and the tasks
// it posts.
struct ActivityPanelRequest {
  platform::Shell& shell;
  std::uint64_t token;
  // Cleared by the caller when it stops waiting; the posted tasks read it to learn that nobody
  // wants the panel any more.
  std::shared_ptr<std::atomic<bool>> active;
  // Shared between requests: the token of the last one whose panel was shown, 0 once that request
  // was released.
  std::shared_ptr<std::atomic<std::uint64_t>> owner;
  common::Sender<Reply> reply;
};

std::uint32_t clamp_to_u32(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::uint32_t>(std::clamp(value, 0.0, 4294967295.0));
}

void hide_spotlight_for_panel(platform::Shell& shell, WindowPresentation& presentation, std::uint64_t generation,
                              std::uint64_t epoch) {
  bool hide = false;
  {
    auto state = presentation.state.lock();
    if (!state) return;
    // The value is present until a restore uses it up, so a hide that runs after the restore does
    // nothing, nor does one overtaken by a newer panel or a changed epoch.
    hide = (*state)->spotlight_before_panel.has_value() && (*state)->panel_generation == generation &&
           (*state)->spotlight_epoch == epoch;
  }
  if (hide && shell.has_window(kSpotlightWindow)) (void)shell.hide_window(kSpotlightWindow);
}

// The cursor's monitor, else the primary one, else none.
std::optional<platform::Monitor> panel_monitor(platform::Shell& shell) {
  if (auto cursor = shell.cursor_position()) {
    if (auto monitor = shell.monitor_from_point(cursor->x, cursor->y); monitor && monitor->has_value())
      return **monitor;
  }
  if (auto primary = shell.primary_monitor(); primary && primary->has_value()) return **primary;
  return std::nullopt;
}

// Moves first and shows last, so the panel does not appear at its old place; a failed query or
// move returns before the show. With no monitor found it is shown where it stands. Each show makes
// it non-focusable again, undoing focus_activity_panel.
Reply place_and_show_panel(platform::Shell& shell) {
  if (auto monitor = panel_monitor(shell)) {
    const auto size = shell.window_outer_size(kActivityPanelWindow);
    if (!size) return tl::unexpected(size.error());
    const auto scale = shell.window_scale_factor(kActivityPanelWindow);
    if (!scale) return tl::unexpected(scale.error());
    if (auto moved = shell.set_window_position(kActivityPanelWindow, activity_panel_position(*monitor, *size, *scale));
        !moved)
      return moved;
  }
  (void)shell.set_window_focusable(kActivityPanelWindow, false);
  return shell.show_window(kActivityPanelWindow);
}

// The caller gave up on `request`: when its panel is the one on screen, take
// it down. A panel shown for a newer request stays.
void release_if_owner(ActivityPanelRequest& request) {
  std::uint64_t expected = request.token;
  // The exchange succeeds only while this token is still the owner: when 5 is released after 6 was
  // shown, the owner stays 6 and the panel stays up.
  if (request.owner->compare_exchange_strong(expected, 0)) hide_activity_window(request.shell);
}

void present_activity_panel(ActivityPanelRequest& request) {
  if (!request.active->load()) {
    (void)request.reply.try_send(tl::unexpected(std::string(kActivityPanelExpired)));
    return;
  }
  Reply result = tl::unexpected(std::string(kActivityWindowUnavailable));
  if (request.shell.has_window(kActivityPanelWindow)) {
    result = place_and_show_panel(request.shell);
    // Recorded before `active` is read again: a caller that gives up after that read posts
    // release_expired_activity_panel, which finds this token and hides the panel.
    if (result) request.owner->store(request.token);
  }
  if (request.active->load()) {
    (void)request.reply.try_send(std::move(result));
    return;
  }
  release_if_owner(request);
  (void)request.reply.try_send(tl::unexpected(std::string(kActivityPanelExpired)));
}

void release_expired_activity_panel(ActivityPanelRequest& request) {
  if (!request.active->load()) release_if_owner(request);
}

}  // namespace

WindowPresentation& window_presentation() {
  static WindowPresentation presentation;
  return presentation;
}

std::int32_t round_to_i32(double value) {
  if (std::isnan(value)) return 0;
  // Halves go away from zero: 2.5 gives 3, -2.5 gives -3. The limits are tested as doubles because
  // casting a value out of range is undefined; infinities end at the limits too.
  const double rounded = std::round(value);
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

platform::PhysicalPosition activity_panel_position(const platform::Monitor& monitor,
                                                   platform::PhysicalSize panel_outer_size, double panel_scale) {
  const double ms = monitor.scale_factor;
  // Converts the panel from its present scale to the monitor's: 400 wide at scale 1 becomes 800 at
  // scale 2.
  const std::int64_t w = clamp_to_u32(std::round(panel_outer_size.width / panel_scale * ms));
  const std::int64_t h = clamp_to_u32(std::round(panel_outer_size.height / panel_scale * ms));
  const std::int64_t margin = std::max(round_to_i32(kActivityPanelMargin * ms), 0);
  // Right-aligned: in a work area 2880 wide starting at x 1920, with w 800 and a scaled margin of
  // 32, free_x is 2880 - 832 = 2048 and the panel starts at 3968. A panel too wide gets 0 and
  // starts at the left edge.
  const std::int64_t free_x = std::max<std::int64_t>(monitor.work_area_size.width - (w + margin), 0);
  // The top margin shrinks to the height left over: 1800 high with h 1790 leaves 10 instead of 32,
  // and a panel taller than the area starts at its top.
  const std::int64_t free_y =
      std::min<std::int64_t>(margin, std::max<std::int64_t>(monitor.work_area_size.height - h, 0));
  auto clamp_i32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  };
  return {clamp_i32(monitor.work_area_position.x + free_x), clamp_i32(monitor.work_area_position.y + free_y)};
}

// Only records the state and posts the hiding of the spotlight; the panel window is not shown
// here. Returns nothing when the lock cannot be had, and then the spotlight is left alone.
std::optional<std::uint64_t> show_activity_panel(platform::Shell& shell, WindowPresentation& presentation) {
  // Asked before the lock is taken: from another thread this query may wait
  // for the event loop.
  const bool visible = spotlight_window(shell);
  std::uint64_t generation = 0;
  std::uint64_t epoch = 0;
  {
    auto state = presentation.state.lock();
    if (!state) return std::nullopt;
    auto& s = **state;
    ++s.panel_counter;
    s.panel_generation = s.panel_counter;
    s.spotlight_before_panel = visible;
    s.panel_shown_for_turn = true;
    generation = s.panel_generation;
    epoch = s.spotlight_epoch;
  }
  (void)shell.post(
      [&shell, &presentation, generation, epoch] { hide_spotlight_for_panel(shell, presentation, generation, epoch); });
  return generation;
}

platform::ShellResult main_thread_call_with_timeout(platform::Shell& shell, WindowPresentation& presentation,
                                                    std::chrono::milliseconds wait) {
  auto [reply, replies] = common::bounded_channel<Reply>(1);
  auto request = std::make_shared<ActivityPanelRequest>(ActivityPanelRequest{
      .shell = shell,
      .token = presentation.activity_panel_request_seq.fetch_add(1),
      .active = std::make_shared<std::atomic<bool>>(true),
      .owner = presentation.activity_panel_owner,
      .reply = std::move(reply),
  });
  if (auto posted = shell.post([request] { present_activity_panel(*request); }); !posted) {
    request->active->store(false);
    return posted;
  }
  auto received = replies.recv_for(wait);
  if (received.status == common::RecvStatus::Value) return std::move(*received.value);
  // Whatever happens to the task now, it must not leave the panel up for a
  // caller that is gone.
  request->active->store(false);
  (void)shell.post([request] { release_expired_activity_panel(*request); });
  return tl::unexpected(
      std::string(received.status == common::RecvStatus::Timeout ? kReplyTimedOut : kReplyChannelClosed));
}

// Success means only that the task was posted; the result of the hide itself is dropped.
platform::ShellResult hide_activity_panel(platform::Shell& shell) {
  return shell.post([&shell] { hide_activity_window(shell); });
}

void hide_activity_window(platform::Shell& shell) {
  if (shell.has_window(kActivityPanelWindow)) (void)shell.hide_window(kActivityPanelWindow);
}

void restore_spotlight_after_panel(platform::Shell& shell, std::uint64_t generation, WindowPresentation& presentation) {
  (void)shell.post([&shell, &presentation, generation] {
    bool restore = false;
    {
      auto state = presentation.state.lock();
      if (!state) return;
      // On the event-loop thread this query answers at once.
      const bool visible = spotlight_window(shell);
      auto& s = **state;
      if (s.spotlight_before_panel && s.panel_generation == generation) {
        // Only a spotlight that was visible before and is hidden now comes back. The reset then
        // uses the value up, so a second call with this generation does nothing.
        restore = *s.spotlight_before_panel && !visible;
        s.spotlight_before_panel.reset();
        s.spotlight_restored = restore;
      }
    }
    // Brought back without the focus, a reset or a new epoch: the user did
    // not ask for it.
    if (restore && shell.has_window(kSpotlightWindow)) {
      presentation.spotlight_had_focus = false;
      (void)shell.show_window(kSpotlightWindow);
    }
  });
}

void clear_activity_panel_flag(WindowPresentation& presentation) {
  if (auto state = presentation.state.lock()) (*state)->panel_shown_for_turn = false;
}

// The panel is shown non-focusable, so that is lifted before the focus is asked for.
platform::ShellResult focus_activity_panel(platform::Shell& shell) {
  return shell.post([&shell] {
    if (!shell.has_window(kActivityPanelWindow)) return;
    (void)shell.set_window_focusable(kActivityPanelWindow, true);
    (void)shell.focus_window(kActivityPanelWindow);
  });
}

void start_activity_panel_drag(platform::Shell& shell) {
  if (shell.has_window(kActivityPanelWindow)) (void)shell.start_window_drag(kActivityPanelWindow);
}

}  // namespace tarvo::desktop
