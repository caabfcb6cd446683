#pragma once

// The screen as the computer-use client and the screenshot commands see it:
// whether there is a monitor at all, and a screen rectangle as a PNG file.
// On this machine the screen is the X server's root window and its monitors
// are the ones XRandR lists.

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

// The PNG file bytes (8-bit RGBA) of the rectangle, on the monitor that holds
// its centre point; the part of the rectangle outside that monitor is left
// out. Fails with "capture failed: …" (with kMonitorNotFound when no monitor
// holds the centre) or "png encode failed: …". Opens a display connection of
// its own, so it may run on any thread.
tl::expected<std::vector<std::uint8_t>, std::string> capture_region_png(std::int32_t x, std::int32_t y,
                                                                        std::int32_t width, std::int32_t height);

// 8-bit RGBA rows, top to bottom, as a PNG file; "png encode failed: …".
tl::expected<std::vector<std::uint8_t>, std::string> encode_rgba_png(const std::vector<std::uint8_t>& rgba,
                                                                     std::uint32_t width, std::uint32_t height);

}  // namespace tarvo::platform
