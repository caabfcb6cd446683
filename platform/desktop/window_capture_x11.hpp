#pragma once

// One picture of one top-level window, as the window manager frames it:
// MIT-SHM (XShmGetImage) into a shared segment when the server offers it,
// plain XGetImage otherwise. Where another window covers it or it reaches
// past the screen, the frame is read from its own pixmap
// (XCompositeRedirectWindow for the time of the read), once Damage shows
// that its program has drawn what the screen did not show; within 2 s, else
// "TryGetNextFrame: no frame arrived within 2000 ms". The size is read first and
// checked against the capture budget before any pixel buffer exists, and
// read again with the grab: a window that changed size in between is
// refused. Pixels come back as packed RGBA with alpha 255.

#include "platform/desktop/png_rgba.hpp"
#include "platform/desktop/windows_x11.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::platform {

inline constexpr std::uint32_t kMaxCaptureSide = 16384;
inline constexpr std::uint64_t kMaxCapturePixels = 33'554'432;  // 2^25
inline constexpr std::uint64_t kMaxCaptureBytes = kMaxCapturePixels * 4;

// A failed step: "X11 <step>: <detail>".
struct CaptureStepError {
  std::string step;
  std::string detail;
  std::string text() const { return "X11 " + step + ": " + detail; }
};

struct CaptureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Sides 1 to 16384 and fewer than 2^25 + 1 pixels.
bool capture_size_fits(std::int64_t width, std::int64_t height);

// The window manager's frame of a client window (the client itself when it
// is not reparented), and its size.
struct CaptureItem {
  unsigned long frame = 0;
  CaptureSize size;
};

// One capture's connection to the X server, used by all of its steps.
class WindowCapturer {
 public:
  // "CreateForWindow" when the display cannot be opened.
  static tl::expected<WindowCapturer, CaptureStepError> open();

  // The frame of `window` and its size ("capture item size").
  tl::expected<CaptureItem, CaptureStepError> item_for(unsigned long window);
  // The frame's pixels at the item's size, as RGBA ("frame content size"
  // when it no longer has that size).
  tl::expected<RgbaPicture, CaptureStepError> grab(const CaptureItem& item);

  // The capture's connection, for the reads that check the window around
  // the grab.
  XConnection& connection() { return connection_; }

 private:
  explicit WindowCapturer(XConnection connection) : connection_(std::move(connection)) {}
  XConnection connection_;
};

// BGRA rows `row_pitch` bytes apart into packed RGBA with alpha 255.
tl::expected<RgbaPicture, CaptureStepError> convert_readback(const std::uint8_t* data, std::uint64_t row_pitch,
                                                             std::uint32_t width, std::uint32_t height);

}  // namespace tarvo::platform
