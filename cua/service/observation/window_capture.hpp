#pragma once

// The picture of an observed window: the window proven to be the observed
// one before the grab, after it and after the pixels are converted, then
// written as PNG.

#include "cua/service/observation/model_image.hpp"
#include "cua/service/observation/semantic_element.hpp"
#include "platform/desktop/png_rgba.hpp"

#include <tl/expected.hpp>

#include <string>

namespace tarvo::cua::service {

// The window's pixels as RGBA, between the three identity checks, all on
// one connection to the X server; "capture failed: X11 <step>: <detail>"
// on failure.
tl::expected<platform::RgbaPicture, std::string> capture_window_pixels(const SemanticObservation& observation);

// "capture failed: X11 <step>: <detail>" on failure.
tl::expected<WindowCapture, std::string> capture_window(const SemanticObservation& observation);

}  // namespace tarvo::cua::service
