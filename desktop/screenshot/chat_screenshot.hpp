#pragma once

// The two blocking bodies of a chat screenshot: capturing the display of an
// assistant window as PNG, and turning the PNG into a chat attachment. The
// commands that take a screenshot run both on the blocking-task pool.

#include "desktop/commands/records.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::desktop {

// Every capture waits this long first, so the window that asked has time to
// get out of the picture.
inline constexpr std::chrono::milliseconds kScreenshotSettleDelay{300};
inline constexpr std::string_view kScreenshotLogTarget = "tarvo::desktop::chat_screenshot";

// A rectangle in screen pixels.
struct ScreenRegion {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Waits kScreenshotSettleDelay, then captures the whole monitor that holds
// the region's centre. `request_started` is when the screenshot was asked for,
// for the timing in the log. Fails with the capture's text.
tl::expected<std::vector<std::uint8_t>, std::string> run_screenshot_capture(
    std::chrono::steady_clock::time_point request_started, ScreenRegion region);

// "screenshot-YYYYMMDD-HHMMSS-mmm.png" in local time, the milliseconds cut,
// not rounded.
std::string screenshot_file_name(std::chrono::system_clock::time_point time);

// Stores the PNG as a chat attachment named for the present local time.
tl::expected<Attachment, std::string> import_chat_screenshot(const std::vector<std::uint8_t>& png);

}  // namespace tarvo::desktop
