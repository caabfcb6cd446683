// Screenshots of a real X server: the private Xvfb of x11_test_main.cpp,
// one 1920 x 1080 monitor.

#include "desktop/screenshot/chat_screenshot.hpp"
#include "platform/capture/screen_capture.hpp"

// gtest before Xlib, whose `None` macro would break gtest's own names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <png.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarvo::desktop {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Pixels lie row by row without padding, four bytes each in the order red, green, blue, alpha. A
// PNG whose header cannot be read leaves everything empty.
struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

Decoded decode_png(const std::vector<std::uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Decoded decoded;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    ADD_FAILURE() << image.message;
    return decoded;
  }
  // The format must be chosen before PNG_IMAGE_SIZE is used, since the size depends on it: 1920 x
  // 1080 at four bytes a pixel gives 8,294,400 bytes.
  image.format = PNG_FORMAT_RGBA;
  decoded.width = image.width;
  decoded.height = image.height;
  decoded.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr)) ADD_FAILURE() << image.message;
  return decoded;
}

// Paints a rectangle of the root window in `pixel` (24-bit true colour).
void paint_root(int x, int y, unsigned width, unsigned height, unsigned long pixel) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window root = DefaultRootWindow(display);
  GC gc = XCreateGC(display, root, 0, nullptr);
  XSetForeground(display, gc, pixel);
  // Without this mode, drawing on the root would be clipped wherever a child window covers it.
  XSetSubwindowMode(display, gc, IncludeInferiors);
  XFillRectangle(display, root, gc, x, y, width, height);
  XFreeGC(display, gc);
  // Waits until the server has carried out the drawing, so a capture over another connection finds
  // it.
  XSync(display, False);
  XCloseDisplay(display);
}

TEST(ScreenshotX11, TheMonitorUnderTheCentreComesBackAsAPngOfItsSize) {
  EXPECT_TRUE(platform::has_any_display());
  paint_root(0, 0, 1920, 1080, 0x000000);
  // Covers columns 10 to 13 and rows 20 to 22. The checks below take two opposite corners and the
  // first column past the right edge, which would expose a shifted or mis-sized picture.
  paint_root(10, 20, 4, 3, 0xff8000);

  const auto started = Clock::now();
  const auto png = run_screenshot_capture(started, ScreenRegion{0, 0, 1920, 1080});
  EXPECT_GE(Clock::now() - started, kScreenshotSettleDelay);
  ASSERT_TRUE(png) << png.error();
  const Decoded image = decode_png(*png);
  ASSERT_EQ(image.width, 1920u);
  ASSERT_EQ(image.height, 1080u);
  auto pixel = [&](std::size_t x, std::size_t y) {
    // For pixel (10, 20) the offset is (20 * 1920 + 10) * 4 = 153640.
    const std::uint8_t* p = image.rgba.data() + (y * image.width + x) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(10, 20), (std::vector<int>{255, 128, 0, 255}));
  EXPECT_EQ(pixel(13, 22), (std::vector<int>{255, 128, 0, 255}));
  EXPECT_EQ(pixel(14, 22), (std::vector<int>{0, 0, 0, 255}));
}

// The monitor is chosen by the region's centre: (5050, 5050) for the first region and (2000, 1100)
// for the second, both outside 1920 x 1080. The settling wait applies to a failing capture too.
TEST(ScreenshotX11, ACentreOffEveryMonitorFailsAfterTheSameWait) {
  const auto started = Clock::now();
  const auto png = run_screenshot_capture(started, ScreenRegion{5000, 5000, 100, 100});
  EXPECT_GE(Clock::now() - started, kScreenshotSettleDelay);
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error(), "capture failed: Not found monitor");
  // Its corner lies on the monitor, its centre does not.
  EXPECT_EQ(platform::capture_region_png(1900, 1000, 200, 200).error().message(), "capture failed: Not found monitor");
}

}  // namespace
}  // namespace tarvo::desktop
