#pragma once

// The captured window as the service keeps it, the checks it passes before
// use, and the picture the model sees: never larger than the window, its
// long edge within the service's limit.

#include "cua/protocol/errors.hpp"
#include "platform/desktop/png_rgba.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <vector>

namespace tarvo::cua::service {

struct WindowCapture {
  std::vector<std::uint8_t> png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float window_width = 0;
  float window_height = 0;
  float scale = 0;
};

struct ModelImage {
  std::vector<std::uint8_t> png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A non-empty PNG whose header has the capture's size, with a sane window
// size and scale; the ScreenCapture kind otherwise.
tl::expected<void, CuaError> validate_capture_frame(const WindowCapture& capture);

// The output size for a capture and a long-edge limit (0: no limit).
std::pair<std::uint32_t, std::uint32_t> model_image_size(const WindowCapture& capture, std::uint32_t long_edge);

// Scales when the size changes; any failure gives the capture's own bytes.
ModelImage scale_screenshot_for_model(const WindowCapture& capture, std::uint32_t long_edge);

// Diagnostic measures of a capture on a 96 x 96 copy, telling a blank or
// nearly blank window from a normal one: the share of neighbouring grey
// pixels that differ by 19 or more (0 when the bytes do not decode), and two
// flags that are true when the bytes do not decode.
float screenshot_detail_ratio(const std::vector<std::uint8_t>& png);
bool screenshot_flat_content(const std::vector<std::uint8_t>& png);
bool screenshot_uniform_region(const std::vector<std::uint8_t>& png);

// Exact resize with the triangle (linear) filter, widened when shrinking.
platform::RgbaPicture resize_triangle(const platform::RgbaPicture& source, std::uint32_t width, std::uint32_t height);

}  // namespace tarvo::cua::service
