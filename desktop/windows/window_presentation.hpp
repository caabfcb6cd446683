#pragma once

// What ties the spotlight window and the computer-use activity panel
// together: the spotlight steps aside while the panel is up and comes back
// afterwards, unless the user showed or hid it in between.
//
// Deferred window tasks carry the panel generation and spotlight epoch of the
// moment they were posted and act only while those are still current.

#include "common/concurrency/poison_mutex.hpp"
#include "platform/shell/shell.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace tarvo::desktop {

struct WindowPresentationState {
  // Generation of the most recent panel showing; 0 before the first.
  std::uint64_t panel_generation = 0;
  // Whether the spotlight was visible when that showing began; absent when no
  // restore is pending.
  std::optional<bool> spotlight_before_panel;
  // Showings so far; each takes panel_counter + 1 as its generation.
  std::uint64_t panel_counter = 0;
  // Bumped each time the user shows or hides the spotlight.
  std::uint64_t spotlight_epoch = 0;
  // A panel has been up since the last spotlight chat turn ended.
  bool panel_shown_for_turn = false;
  // The spotlight was brought back after a panel and the user has not shown
  // or hidden it since.
  bool spotlight_restored = false;
};

// The process-wide record, the flags other parts of the program set, and the
// bookkeeping of activity-panel requests.
struct WindowPresentation {
  common::PoisonMutex<WindowPresentationState> state;
  // Set while a native picker opened from the spotlight is showing.
  std::atomic<bool> spotlight_picker_open{false};
  // Set while a chat screenshot is being taken.
  std::atomic<bool> screenshot_capture_active{false};
  // Whether the spotlight has had the focus since it was last shown. Only a
  // focus it had can be lost: without a window manager a window that never
  // got the focus still hears of focus changes, and must not hide on them.
  std::atomic<bool> spotlight_had_focus{false};
  // The next request's token; the first is 1.
  std::atomic<std::uint64_t> activity_panel_request_seq{1};
  // Token of the request whose panel is on screen, 0 when none.
  std::shared_ptr<std::atomic<std::uint64_t>> activity_panel_owner = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// The one of the process.
WindowPresentation& window_presentation();

// ---- the activity panel ("cua-pip") during a computer-use session
//
// A session: show_activity_panel, then main_thread_call_with_timeout;
// at its end hide_activity_panel, then restore_spotlight_after_panel with
// the generation the start returned.

inline constexpr std::chrono::milliseconds kActivityPanelWait{3000};
inline constexpr int32_t kActivityPanelMargin = 24;  // logical pixels from the work area's corner

inline constexpr std::string_view kActivityPanelExpired = "Activity panel request expired";
inline constexpr std::string_view kActivityWindowUnavailable = "Activity window is unavailable";
inline constexpr std::string_view kReplyTimedOut = "timed out waiting on channel";
inline constexpr std::string_view kReplyChannelClosed = "channel is empty and sending half is closed";

// The bookkeeping half of putting the panel up: records a new generation and
// whether the spotlight is visible, and posts the hiding of the spotlight
// (dropped when a newer panel showing or a user action comes first). Absent
// only when the presentation lock is poisoned.
std::optional<std::uint64_t> show_activity_panel(platform::Shell& shell,
                                                 WindowPresentation& presentation = window_presentation());

// Places and shows the panel on the event-loop thread without making it
// focusable, and waits at most `wait` for the outcome. A request the caller
// gave up on never shows the panel later, and a panel it did show is taken
// down again.
platform::ShellResult main_thread_call_with_timeout(platform::Shell& shell,
                                                    WindowPresentation& presentation = window_presentation(),
                                                    std::chrono::milliseconds wait = kActivityPanelWait);

// Where the panel goes: the top-right corner of the monitor's work area, 24
// logical pixels in, with the panel's size converted from its current scale
// to the monitor's.
platform::PhysicalPosition activity_panel_position(const platform::Monitor& monitor,
                                                   platform::PhysicalSize panel_outer_size, double panel_scale);

// Posts the hiding of the panel.
platform::ShellResult hide_activity_panel(platform::Shell& shell);
// Hides the panel now, on the calling thread.
void hide_activity_window(platform::Shell& shell);
// Posts the return of the spotlight after the session of `generation`: it
// comes back, unfocused, only when it was visible before the panel, is hidden
// now, and nothing newer happened.
void restore_spotlight_after_panel(platform::Shell& shell, std::uint64_t generation,
                                   WindowPresentation& presentation = window_presentation());
// A spotlight chat turn ended: the next showing of the spotlight resets it.
void clear_activity_panel_flag(WindowPresentation& presentation = window_presentation());
// Posts making the panel focusable and focusing it, for an approval.
platform::ShellResult focus_activity_panel(platform::Shell& shell);
// On the event-loop thread: the panel follows the pointer.
void start_activity_panel_drag(platform::Shell& shell);

// Pixel arithmetic of placements: rounded half away from zero and saturated
// into the signed 32-bit range; not-a-number gives 0.
std::int32_t round_to_i32(double value);

}  // namespace tarvo::desktop
