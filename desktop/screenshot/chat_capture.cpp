/*
 * Claims a program-wide flag, checks the session lock and the window's monitor, and only then
 * hides windows, so a refusal up to that point changes nothing on screen. The picture is taken by
 * a task on the blocking pool, which the caller joins before it shows the hidden windows again.
 * The capture's PNG or error is handed back last, unless showing a window fails first.
 */
#include "desktop/screenshot/chat_capture.hpp"

#include "common/logging/logging.hpp"
#include "common/concurrency/task_pool.hpp"

#include <atomic>
#include <utility>

namespace tarvo::desktop {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t millis_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Clears the capture flag however the capture ends.
class CaptureFlag {
 public:
  explicit CaptureFlag(std::atomic<bool>& flag) : flag_(flag) {}
  CaptureFlag(const CaptureFlag&) = delete;
  CaptureFlag& operator=(const CaptureFlag&) = delete;
  ~CaptureFlag() { flag_.store(false); }

 private:
  std::atomic<bool>& flag_;
};

// The program's windows that are on screen now, in the shell's order. A
// window whose state cannot be read is left alone.
std::vector<std::string> windows_on_screen(const platform::Shell& shell) {
  std::vector<std::string> shown;
  for (auto& label : shell.window_labels()) {
    const auto visible = shell.is_window_visible(label);
    const auto minimized = shell.is_window_minimized(label);
    if (visible && minimized && *visible && !*minimized) shown.push_back(std::move(label));
  }
  return shown;
}

CapturedPng capture_with_windows_hidden(platform::Shell& shell, std::string_view window_label,
                                        const ScreenCaptureDevices& devices, Clock::time_point started,
                                        ScreenRegion region) {
  std::vector<std::string> hidden;
  // The empty error is a placeholder: a failed hide, a failed join or the capture's own result
  // replaces it below.
  CapturedPng result = tl::unexpected(std::string());
  bool hide_failed = false;
  for (auto& label : windows_on_screen(shell)) {
    // A failed hide ends the loop but not the function, because the windows already in `hidden`
    // still have to be shown again.
    if (auto done = shell.hide_window(label); !done) {
      result = tl::unexpected(std::move(done).error());
      hide_failed = true;
      break;
    }
    hidden.push_back(std::move(label));
  }

  if (!hide_failed) {
    // The task owns copies of all it uses. Joining here keeps the windows hidden until the picture
    // is taken; the outer error is the task's, the inner one the capture's.
    auto joined = common::blocking_pool()
                      .submit([capture = devices.capture, started, region] { return capture(started, region); })
                      .join();
    if (joined) {
      result = std::move(*joined);
    } else {
      result = tl::unexpected(std::move(joined).error());
    }
  }

  bool caller_hidden = false;
  for (const auto& label : hidden) {
    if (auto shown = shell.show_window(label); !shown) return tl::unexpected(std::move(shown).error());
    caller_hidden = caller_hidden || label == window_label;
  }
  // Focus comes after the last show, so no window shown later can take it, and a failure here does
  // not cost the picture.
  if (caller_hidden) (void)shell.focus_window(window_label);
  return result;
}

}  // namespace

CapturedPng capture_chat_screenshot(platform::Shell& shell, std::string_view window_label,
                                    const ScreenCaptureDevices& devices, WindowPresentation& presentation) {
  const Clock::time_point started = Clock::now();
  bool idle = false;
  // Test and claim are one atomic step, so of two simultaneous requests one gets through. The
  // loser returns before a CaptureFlag exists and therefore cannot clear the winner's claim.
  if (!presentation.screenshot_capture_active.compare_exchange_strong(idle, true)) {
    return tl::unexpected(std::string(kScreenshotBusy));
  }
  const CaptureFlag flag(presentation.screenshot_capture_active);

  if (devices.session_locked()) return tl::unexpected(std::string(kScreenshotSessionLocked));
  common::logger(kScreenshotLogTarget)
      ->debug("screenshot: authorization ready permission_ms={}", millis_since(started));

  auto monitor = shell.window_current_monitor(window_label);
  if (!monitor) return tl::unexpected(std::move(monitor).error());
  if (!*monitor) return tl::unexpected(std::string(kScreenshotNoDisplay));
  const platform::Monitor& screen = **monitor;
  const ScreenRegion region{.x = screen.position.x,
                            .y = screen.position.y,
                            .width = static_cast<std::int32_t>(screen.size.width),
                            .height = static_cast<std::int32_t>(screen.size.height)};
  return capture_with_windows_hidden(shell, window_label, devices, started, region);
}

}  // namespace tarvo::desktop
