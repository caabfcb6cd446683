// The monitor under a rectangle, captured from a real X server: the private
// 1600 x 1200 Xvfb of screen_capture_test_main.cpp, split into two monitors
// through XRandR where a test needs them, its scale set through the X
// resources as desktops set it.

#include "platform/capture/screen_capture.hpp"
#include "platform/desktop/png_rgba.hpp"

// gtest before Xlib, whose `None` macro would break gtest's own names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tarvo::platform {
namespace {

constexpr unsigned long kLeftColour = 0x204060;
constexpr unsigned long kRightColour = 0xff8000;

// One connection per test, closed with the fixture.
class ScreenCaptureX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    // A null name makes Xlib read DISPLAY, which the test main points at its private server.
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    root_ = DefaultRootWindow(display_);
  }
  void TearDown() override {
    // The property belongs to the root window and outlives this connection, so a scale left behind
    // would reach the next test.
    set_resources(std::nullopt);
    // Deleting a monitor the server does not have is an X error, which
    // would end the test program.
    if (split_) {
      for (const char* name : {"LEFT", "RIGHT"}) XRRDeleteMonitor(display_, root_, XInternAtom(display_, name, False));
    }
    XSync(display_, False);
    XCloseDisplay(display_);
  }

  void paint(int x, int y, unsigned width, unsigned height, unsigned long pixel) {
    GC gc = XCreateGC(display_, root_, 0, nullptr);
    XSetForeground(display_, gc, pixel);
    // Without IncludeInferiors, drawing on the root is clipped by the windows mapped on it, and
    // their pixels would keep their old colour.
    XSetSubwindowMode(display_, gc, IncludeInferiors);
    XFillRectangle(display_, root_, gc, x, y, width, height);
    XFreeGC(display_, gc);
    // Xlib buffers requests. capture_region_png is not handed this connection, so the fill has to
    // be carried out by the server before the capture starts.
    XSync(display_, False);
  }

  // The RESOURCE_MANAGER string xrdb would write; none removes it.
  void set_resources(const std::optional<std::string>& resources) {
    // An empty string still writes a property, of length zero; only nullopt deletes it. The scale
    // test uses the empty one as a case of its own.
    if (resources) {
      XChangeProperty(display_, root_, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(resources->data()), static_cast<int>(resources->size()));
    } else {
      XDeleteProperty(display_, root_, XA_RESOURCE_MANAGER);
    }
    XSync(display_, False);
  }

  // LEFT 800 x 1200 at the origin, holding the screen's one output so the
  // server drops its own whole-screen monitor, and RIGHT 800 x 600 beside
  // it: below RIGHT lies a gap that no monitor shows.
  void split_into_two_monitors() {
    XRRScreenResources* resources = XRRGetScreenResources(display_, root_);
    ASSERT_NE(resources, nullptr);
    ASSERT_GE(resources->noutput, 1);
    // The second argument reserves room for the output ids: one for LEFT, filled in through
    // outputs[0], and none for RIGHT, which is a plain area of the screen without an output.
    XRRMonitorInfo* left = XRRAllocateMonitor(display_, 1);
    left->name = XInternAtom(display_, "LEFT", False);
    left->primary = True;
    left->x = 0;
    left->y = 0;
    left->width = 800;
    left->height = 1200;
    left->mwidth = 200;
    left->mheight = 300;
    left->outputs[0] = resources->outputs[0];
    XRRSetMonitor(display_, root_, left);
    // Set only once a monitor has been requested. When an assertion above returns early it stays
    // false, and TearDown does not try to delete monitors that were never made.
    split_ = true;
    XRRMonitorInfo* right = XRRAllocateMonitor(display_, 0);
    right->name = XInternAtom(display_, "RIGHT", False);
    right->x = 800;
    right->y = 0;
    right->width = 800;
    right->height = 600;
    right->mwidth = 200;
    right->mheight = 150;
    XRRSetMonitor(display_, root_, right);
    XSync(display_, False);
    XFree(left);
    XFree(right);
    XRRFreeScreenResources(resources);
    int count = 0;
    // Asks the server what it now has instead of relying on the requests: a count of 3 would mean
    // that the whole-screen monitor is still there and could be the one found under a centre.
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, root_, True, &count);
    XRRFreeMonitors(monitors);
    ASSERT_EQ(count, 2);
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  bool split_ = false;
};

// A picture that cannot be decoded is recorded as a failure and comes back empty. Callers
// therefore assert a width or height before they call pixel_at, which does not check its bounds.
RgbaPicture decoded(const MonitorCapture& capture) {
  auto picture = decode_png_rgba(capture.png);
  EXPECT_TRUE(picture) << picture.error();
  if (!picture) return {};
  EXPECT_EQ(picture->width, capture.width);
  EXPECT_EQ(picture->height, capture.height);
  return std::move(*picture);
}

std::array<int, 4> pixel_at(const RgbaPicture& picture, std::uint32_t x, std::uint32_t y) {
  // Rows follow each other without padding, four bytes a pixel. In a 1600 x 1200 picture the pixel
  // (1599, 1199) starts at (1199 * 1600 + 1599) * 4 = 7679996, four bytes before the end.
  const std::uint8_t* p = picture.pixels.data() + (static_cast<std::size_t>(y) * picture.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// The bytes of kLeftColour and kRightColour, in the order red, green, blue, followed by full
// opacity. A capture that swapped red and blue would not match, as the two differ in both colours.
constexpr std::array<int, 4> kLeftRgba = {0x20, 0x40, 0x60, 255};
constexpr std::array<int, 4> kRightRgba = {0xff, 0x80, 0x00, 255};

TEST_F(ScreenCaptureX11, TheWholeMonitorComesBackWhateverTheRectangle) {
  paint(0, 0, 1600, 1200, kLeftColour);
  // One pixel of the other colour in the far corner, well outside the 100 x 100 rectangle asked
  // for; it shows up at the same place only when the whole monitor is returned unshifted.
  paint(1599, 1199, 1, 1, kRightColour);
  const auto capture = capture_region_png(10, 10, 100, 100);
  ASSERT_TRUE(capture) << capture.error().message();
  EXPECT_EQ(capture->width, 1600u);
  EXPECT_EQ(capture->height, 1200u);
  EXPECT_EQ(capture->scale, 1.0F) << "no Xft.dpi";
  EXPECT_EQ(capture->logical_width, 1600.0F);
  EXPECT_EQ(capture->logical_height, 1200.0F);
  const RgbaPicture picture = decoded(*capture);
  ASSERT_EQ(picture.width, 1600u);
  EXPECT_EQ(pixel_at(picture, 0, 0), kLeftRgba);
  EXPECT_EQ(pixel_at(picture, 1599, 1199), kRightRgba) << "nothing is cropped";
}

TEST_F(ScreenCaptureX11, TheScaleIsXftDpiOver96) {
  struct Case {
    const char* resources;
    float scale;
  };
  // 144 / 96 is 1.5 and 120.0 / 96 is 1.25, so fractions are read too. A dpi of 0 is expected to
  // give 0.01, which keeps the division below finite: 1600 / 0.01 is 160000. Text that is no
  // number, a longer key that merely begins with Xft.dpi and an empty property all fall back to 1.
  const Case cases[] = {
      {"Xft.dpi:\t144\n", 1.5F},
      {"Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 2.0F},
      {"Xft.dpi:\t120.0\n", 1.25F},
      {"Xft.dpi:\t0\n", 0.01F},
      {"Xft.dpi:\tlarge\n", 1.0F},
      {"Xft.dpis:\t144\n", 1.0F},
      {"", 1.0F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resources);
    set_resources(std::string(c.resources));
    const auto capture = capture_region_png(0, 0, 1600, 1200);
    ASSERT_TRUE(capture) << capture.error().message();
    EXPECT_EQ(capture->width, 1600u) << "the pixels stay physical";
    EXPECT_FLOAT_EQ(capture->scale, c.scale);
    EXPECT_FLOAT_EQ(capture->logical_width, 1600.0F / c.scale);
    EXPECT_FLOAT_EQ(capture->logical_height, 1200.0F / c.scale);
  }
  set_resources(std::string("Xft.dpi:\t144\n"));
  const auto capture = capture_region_png(0, 0, 1, 1);
  ASSERT_TRUE(capture);
  // 1600 / 1.5 has no exact float, hence the tolerance, while 1200 / 1.5 is exactly 800. The
  // rectangle is a single pixel, so the logical size is seen to be the monitor's and not the
  // rectangle's.
  EXPECT_NEAR(capture->logical_width, 1066.67F, 0.005F);
  EXPECT_EQ(capture->logical_height, 800.0F);
}

TEST_F(ScreenCaptureX11, OfTwoMonitorsOnlyTheOneUnderTheCentreIsCaptured) {
  split_into_two_monitors();
  paint(0, 0, 800, 1200, kLeftColour);
  paint(800, 0, 800, 600, kRightColour);

  // The centre is (1000 + 100, 100 + 100) = (1100, 200), on RIGHT. Picture coordinates start at
  // the monitor's own corner, so (0, 0) below is the screen's (800, 0).
  const auto right = capture_region_png(1000, 100, 200, 200);
  ASSERT_TRUE(right) << right.error().message();
  EXPECT_EQ(right->width, 800u);
  EXPECT_EQ(right->height, 600u);
  const RgbaPicture right_picture = decoded(*right);
  ASSERT_EQ(right_picture.height, 600u);
  for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{799u, 599u}, std::pair{0u, 599u}}) {
    EXPECT_EQ(pixel_at(right_picture, x, y), kRightRgba) << x << "," << y;
  }

  // Spanning both, its centre on the left one: that one, whole.
  const auto left = capture_region_png(600, 100, 300, 100);
  // The rectangle reaches from x 600 to 900, but its centre is (750, 150), and LEFT ends at 800.
  ASSERT_TRUE(left) << left.error().message();
  EXPECT_EQ(left->width, 800u);
  EXPECT_EQ(left->height, 1200u);
  const RgbaPicture left_picture = decoded(*left);
  ASSERT_EQ(left_picture.height, 1200u);
  EXPECT_EQ(pixel_at(left_picture, 799, 1199), kLeftRgba);
}

TEST_F(ScreenCaptureX11, ACentreOnNoMonitorIsNotFound) {
  split_into_two_monitors();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::uint32_t kMaxSize = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    const char* name;
    std::int32_t x, y;
    std::uint32_t width, height;
  };
  // The gap case centres on (700 + 300, 700 + 100) = (1000, 800): right of LEFT, which ends at x
  // 800, and below RIGHT, which ends at y 600. The case above the screen centres on y -300 + 50 =
  // -250. In the last one half of 1 rounds down to 0, so the centre is x 1600, the first column
  // past RIGHT.
  const Case cases[] = {
      // Would wrap round in 32 bits.
      {"x at the top of the range", kMax, 0, 100, 100},
      {"both at the top with the largest sizes", kMax, kMax, kMaxSize, kMaxSize},
      {"in the gap, overlapping the left monitor", 700, 700, 600, 200},
      {"above the screen", 100, -300, 100, 100},
      {"a width of 1 centres on x itself", 1600, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto capture = capture_region_png(c.x, c.y, c.width, c.height);
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().kind(), ScreenCaptureError::Kind::Capture);
    EXPECT_EQ(capture.error().message(), "capture failed: Not found monitor");
  }
  // Together with the refused x of 1600 this fixes the edge from both sides: a monitor's far edge
  // is exclusive, its last pixel is not.
  EXPECT_TRUE(capture_region_png(1599, 599, 1, 1)) << "the last pixel of the right monitor";
}

}  // namespace
}  // namespace tarvo::platform
