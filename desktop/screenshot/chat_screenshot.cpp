/*
 * Takes the picture of a region after a settling pause and, as a separate step, stores PNG bytes
 * as an attachment under a name made from the clock. The two steps share no state, so the caller
 * carries the bytes from one to the other.
 */
#include "desktop/screenshot/chat_screenshot.hpp"

#include "common/logging/logging.hpp"
#include "desktop/operations/attachment_store.hpp"
#include "platform/capture/screen_capture.hpp"

#include <fmt/format.h>

#include <ctime>
#include <thread>

namespace tarvo::desktop {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t whole_millis(Clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

tl::expected<std::vector<std::uint8_t>, std::string> run_screenshot_capture(Clock::time_point request_started,
                                                                            ScreenRegion region) {
  // Read before the pause, so capture_ms includes the 300 ms of settling, while total_ms also
  // covers what came before this call.
  const Clock::time_point capture_started = Clock::now();
  std::this_thread::sleep_for(kScreenshotSettleDelay);
  auto capture = platform::capture_region_png(region.x, region.y, static_cast<std::uint32_t>(region.width),
                                              static_cast<std::uint32_t>(region.height));
  if (!capture) return tl::unexpected(capture.error().message());
  const Clock::time_point done = Clock::now();
  common::logger(kScreenshotLogTarget)
      ->debug("screenshot: frame prepared capture_ms={} total_ms={}", whole_millis(done - capture_started),
              whole_millis(done - request_started));
  return std::move(capture->png);
}

std::string screenshot_file_name(std::chrono::system_clock::time_point time) {
  // Flooring leaves a remainder of 0 to 999 ms, even for times before 1970: 12.3459 s gives second
  // 12 and 345 ms.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time - seconds).count();
  const std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
  std::tm local{};
  ::localtime_r(&whole, &local);
  // tm_year counts from 1900 and tm_mon from 0, so year 124, month 2, day 5 at 09:07:02.045
  // becomes "screenshot-20240305-090702-045.png".
  return fmt::format("screenshot-{:04}{:02}{:02}-{:02}{:02}{:02}-{:03}.png", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
}

// The name carries the time of this call, not the moment the picture was taken.
tl::expected<Attachment, std::string> import_chat_screenshot(const std::vector<std::uint8_t>& png) {
  return import_attachment_bytes(screenshot_file_name(std::chrono::system_clock::now()), png);
}

}  // namespace tarvo::desktop
