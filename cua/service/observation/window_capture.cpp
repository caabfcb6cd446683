#include "cua/service/observation/window_capture.hpp"

#include "cua/service/targeting/window_targeting.hpp"
#include "platform/desktop/window_capture_x11.hpp"

namespace tarvo::cua::service {
namespace {

tl::unexpected<std::string> capture_failed(const std::string& step, const std::string& detail) {
  return tl::unexpected("capture failed: " + platform::CaptureStepError{step, detail}.text());
}

}  // namespace

tl::expected<platform::RgbaPicture, std::string> capture_window_pixels(const SemanticObservation& observation) {
  const platform::WindowBounds approved = observation.window_bounds;
  auto capturer = platform::WindowCapturer::open();
  if (!capturer) {
    // Without a display the window cannot be proven either.
    if (auto same = check_approved_window_geometry(observation.identity, approved); !same) {
      return capture_failed("capture identity before", same.error().message());
    }
    return capture_failed(capturer.error().step, capturer.error().detail);
  }
  platform::XConnection& connection = capturer->connection();
  auto item = capturer->item_for(observation.identity.window);
  if (!item) return capture_failed(item.error().step, item.error().detail);
  auto picture = capturer->grab(*item);
  if (!picture) return capture_failed(picture.error().step, picture.error().detail);
  // One check, once the pixels are read back: a window that changed before
  // or during the grab no longer matches here, so what was captured is the
  // window targeted.
  if (auto same = check_approved_window_geometry(connection, observation.identity, approved); !same) {
    return capture_failed("capture identity after readback", same.error().message());
  }
  return std::move(*picture);
}

tl::expected<WindowCapture, std::string> capture_window(const SemanticObservation& observation) {
  auto picture = capture_window_pixels(observation);
  if (!picture) return tl::unexpected(std::move(picture).error());
  auto png = platform::encode_png_fast(*picture);
  if (!png) return capture_failed("PNG encode", png.error());
  WindowCapture capture;
  capture.png = std::move(*png);
  capture.width = picture->width;
  capture.height = picture->height;
  capture.window_width = static_cast<float>(observation.window_bounds.width);
  capture.window_height = static_cast<float>(observation.window_bounds.height);
  capture.scale = static_cast<float>(capture.width) / capture.window_width;
  return capture;
}

}  // namespace tarvo::cua::service
