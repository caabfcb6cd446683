#pragma once

// The screen as the computer-use client and the screenshot commands see it:
// whether there is a monitor at all, and the monitor under a screen
// rectangle as a PNG file with its scale. On this machine the screen is the
// X server's root window, its monitors are the ones XRandR lists, and its
// scale is the Xft.dpi of the X resources.

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::platform {

inline constexpr std::string_view kCaptureFailed = "capture failed: ";
inline constexpr std::string_view kPngEncodeFailed = "png encode failed: ";
// What follows kCaptureFailed when no monitor holds the rectangle's centre.
inline constexpr std::string_view kMonitorNotFound = "Not found monitor";

// True when the display can be opened and lists at least one monitor; any
// failure reads as false.
bool has_any_display();

// One monitor's whole image and how large it is in logical units.
struct MonitorCapture {
  std::vector<std::uint8_t> png;  // 8-bit RGBA
  std::uint32_t width = 0;        // physical pixels
  std::uint32_t height = 0;
  float logical_width = 0;  // width / scale
  float logical_height = 0;
  // The desktop's scale factor: Xft.dpi / 96, at least 0.01; 1 when the X
  // resources give no usable Xft.dpi.
  float scale = 1;
};

class ScreenCaptureError {
 public:
  enum class Kind { Capture, Encode };

  static ScreenCaptureError capture(std::string detail) { return {Kind::Capture, std::move(detail)}; }
  static ScreenCaptureError encode(std::string detail) { return {Kind::Encode, std::move(detail)}; }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // "capture failed: …" or "png encode failed: …".
  std::string message() const;

 private:
  ScreenCaptureError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

// The whole monitor that holds the rectangle's centre point, as PNG: the
// rectangle only chooses the monitor, nothing is cropped. A centre on no
// monitor (in a gap between monitors, or off the screen) fails with
// kMonitorNotFound. Opens a display connection of its own, so it may run on
// any thread; it blocks for the capture and the encoding.
tl::expected<MonitorCapture, ScreenCaptureError> capture_region_png(std::int32_t x, std::int32_t y,
                                                                    std::uint32_t width, std::uint32_t height);

}  // namespace tarvo::platform
