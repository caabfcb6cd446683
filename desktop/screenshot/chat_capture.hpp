#pragma once

// A picture of the display an assistant window stands on, taken with the
// program's own windows out of the way: the routine behind the chat's
// screenshot button and the capture check.
//
// One capture runs at a time in the whole program; a second request fails at
// once rather than wait. While it runs, WindowPresentation's
// screenshot_capture_active is set, so the spotlight does not take the
// hiding of its window for the user looking away.

#include "desktop/screenshot/chat_screenshot.hpp"
#include "desktop/windows/window_presentation.hpp"
#include "platform/session/session_lock.hpp"
#include "platform/shell/shell.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::desktop {

inline constexpr std::string_view kScreenshotBusy = "A screenshot is already being captured";
inline constexpr std::string_view kScreenshotSessionLocked =
    "Screen capture is unavailable while the session is locked";
inline constexpr std::string_view kScreenshotNoDisplay = "No display found for this window";
inline constexpr std::string_view kScreenshotEmpty = "Screen capture returned no image";

using CapturedPng = tl::expected<std::vector<std::uint8_t>, std::string>;

// What a capture asks of the machine; tests bring a lock of their own.
struct ScreenCaptureDevices {
  std::function<bool()> session_locked = platform::session_locked_hint;
  // Runs on the blocking-task pool.
  std::function<CapturedPng(std::chrono::steady_clock::time_point, ScreenRegion)> capture = run_screenshot_capture;
};

// The PNG of the whole monitor that `window_label` stands on. The program's
// windows that are visible and not minimised are hidden for the capture and
// shown again afterwards in the same order; the calling window, if it was
// among them, gets the focus back. Fails with one of the texts above, the
// shell's text or the capture's. Blocks; never call it on the event-loop
// thread.
CapturedPng capture_chat_screenshot(platform::Shell& shell, std::string_view window_label,
                                    const ScreenCaptureDevices& devices = {},
                                    WindowPresentation& presentation = window_presentation());

}  // namespace tarvo::desktop
