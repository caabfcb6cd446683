/*
 * Covers what happens to a window capture before a model sees it: the choice of size, scaling,
 * validation, and the measures that tell a blank picture from a busy one. Most captures are made
 * in memory and encoded as real PNGs, so decoding is exercised as well, while broken bytes check
 * the failure paths. Limits are tested from both sides, with one value that passes and the next
 * that does not.
 */
#include "cua/service/observation/model_image.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tarvo::cua::service {
namespace {

// The pixels follow a repeating byte pattern, so the picture is not flat. The scale is worked out
// from the widths alone.
WindowCapture capture_of(std::uint32_t width, std::uint32_t height, float window_width, float window_height) {
  platform::RgbaPicture picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = static_cast<std::uint8_t>(i * 7);
  auto png = platform::encode_png_fast(picture);
  EXPECT_TRUE(png) << png.error();
  return WindowCapture{*png, width, height, window_width, window_height, width / window_width};
}

TEST(ModelImage, SizeFollowsWindowAndLimit) {
  struct Case {
    std::uint32_t width, height;
    float window_width, window_height;
    std::uint32_t limit, want_width, want_height;
  };
  // The window's size comes first and the limit second: a 3200 by 2400 capture of a 1600 by 1200
  // window shrinks to the window, then to 1280 by 960. A limit of 0 means none. Each side is
  // rounded but kept at 1 or more, so 3 * 100 / 1001 does not vanish.
  const Case cases[] = {
      {1600, 1200, 1600, 1200, 1280, 1280, 960},
      {1600, 1200, 1600, 1200, 0, 1600, 1200},
      {1600, 1200, 1600, 1200, 1600, 1600, 1200},
      {3200, 2400, 1600, 1200, 1280, 1280, 960},
      {3200, 2400, 1600, 1200, 0, 1600, 1200},
      {800, 600, 1600, 1200, 1280, 800, 600},  // never upscaled
      {1001, 3, 1001, 3, 100, 100, 1},         // 0.2997 is raised to 1
      {1000, 25, 1000, 25, 100, 100, 3},       // 2.5 rounds away from zero
      {50, 40, 0.4f, 40, 1280, 1, 40},         // a window side of 0.4 counts as 1
  };
  for (const Case& c : cases) {
    // The picture bytes are left empty because the size depends on the numbers alone.
    WindowCapture capture{{}, c.width, c.height, c.window_width, c.window_height, 1};
    EXPECT_EQ(model_image_size(capture, c.limit), std::make_pair(c.want_width, c.want_height))
        << c.width << "x" << c.height << " limit " << c.limit;
  }
}

TEST(ModelImage, ScalesToAValidPngOrReturnsTheBytesUnchanged) {
  const WindowCapture capture = capture_of(1600, 1200, 1600, 1200);
  const ModelImage scaled = scale_screenshot_for_model(capture, 1280);
  EXPECT_EQ(scaled.width, 1280u);
  EXPECT_EQ(scaled.height, 960u);
  // Reads the size from the encoded bytes too, so the reported size and the picture cannot drift
  // apart.
  EXPECT_EQ(*platform::png_header_size(scaled.png), std::make_pair(1280u, 960u));
  const ModelImage same = scale_screenshot_for_model(capture, 0);
  EXPECT_EQ(same.png, capture.png);
  EXPECT_EQ(same.width, 1600u);

  // Bytes that cannot be decoded are handed back as they came with the capture's own size, rather
  // than as an error.
  WindowCapture broken{{1, 2, 3}, 1600, 1200, 1600, 1200, 1};
  const ModelImage fallback = scale_screenshot_for_model(broken, 1280);
  EXPECT_EQ(fallback.png, broken.png);
  EXPECT_EQ(fallback.width, 1600u);
}

TEST(ModelImage, TriangleFilterAveragesAndKeepsFlatColour) {
  platform::RgbaPicture flat{8, 8, {}};
  for (int i = 0; i < 64; ++i) flat.pixels.insert(flat.pixels.end(), {200, 10, 30, 255});
  // Neither 8 to 3 nor 8 to 5 is a whole ratio, so source pixels are shared between outputs. The
  // colour stays exactly 200 only if the weights of each output pixel add up to one.
  const platform::RgbaPicture small = resize_triangle(flat, 3, 5);
  ASSERT_EQ(small.pixels.size(), 3u * 5 * 4);
  for (std::size_t i = 0; i < small.pixels.size(); i += 4) {
    EXPECT_EQ(small.pixels[i], 200);
    EXPECT_EQ(small.pixels[i + 3], 255);
  }
  // Two columns, black and white, halved: a mid grey.
  platform::RgbaPicture stripes{2, 1, {0, 0, 0, 255, 255, 255, 255, 255}};
  const platform::RgbaPicture one = resize_triangle(stripes, 1, 1);
  // The mean of 0 and 255 is 127.5, so either way of rounding is accepted.
  EXPECT_NEAR(one.pixels[0], 128, 1);
}

TEST(ModelImage, CaptureValidation) {
  const WindowCapture good = capture_of(80, 60, 80, 60);
  EXPECT_TRUE(validate_capture_frame(good));
  const std::string empty = "screen capture failed: capture returned an empty frame or invalid geometry";
  struct Case {
    WindowCapture capture;
    std::string want;
  };
  WindowCapture no_scale = good;
  no_scale.scale = 0;
  WindowCapture nan_width = good;
  // NaN needs its own case, since a comparison such as "not above zero" written as <= 0 is false
  // for it.
  nan_width.window_width = std::nanf("");
  WindowCapture jpeg = good;
  jpeg.png = {0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 'J', 'F', 'I', 'F', 0};
  WindowCapture cut = good;
  // Twenty bytes hold the PNG signature and the header up to the width, but not the height. The
  // data starts like a PNG and fails on decoding, and as the message ends with the decoder's
  // detail, only its beginning is compared.
  cut.png.resize(20);
  WindowCapture wrong = good;
  wrong.width = 79;
  const Case cases[] = {
      {no_scale, empty},
      {nan_width, empty},
      {WindowCapture{{}, 80, 60, 80, 60, 1}, empty},
      {jpeg, "screen capture failed: capture returned invalid PNG bytes"},
      {wrong, "screen capture failed: capture pixel dimensions do not match frame metadata"},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_capture_frame(c.capture).error().message(), c.want);
  EXPECT_TRUE(validate_capture_frame(cut).error().message().starts_with(
      "screen capture failed: capture returned invalid image bytes: "));
}

}  // namespace
}  // namespace tarvo::cua::service

namespace tarvo::cua::service {
namespace {

// A 96 x 96 picture (the measures' own size, so no resampling blurs it).
struct Probe {
  // Starts as transparent black, and `set` makes a pixel opaque. A test that does not call `fill`
  // draws on that black.
  platform::RgbaPicture picture{96, 96, std::vector<std::uint8_t>(96 * 96 * 4, 0)};
  void fill(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    for (std::uint32_t y = 0; y < 96; ++y)
      for (std::uint32_t x = 0; x < 96; ++x) set(x, y, r, g, b);
  }
  void set(std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = picture.pixels.data() + (y * 96 + x) * 4;
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
  }
  std::vector<std::uint8_t> png() const { return *platform::encode_png_fast(picture); }
};

TEST(CaptureMeasures, TellBlankAndBusyCaptures) {
  Probe single;
  single.fill(128, 128, 128);
  EXPECT_EQ(screenshot_detail_ratio(single.png()), 0.0f);
  EXPECT_TRUE(screenshot_flat_content(single.png()));
  EXPECT_FALSE(screenshot_uniform_region(single.png())) << "its top band has no edges";

  const std::vector<std::uint8_t> junk = {1, 2, 3};
  EXPECT_EQ(screenshot_detail_ratio(junk), 0.0f);
  EXPECT_TRUE(screenshot_flat_content(junk));
  // Undecodable bytes get the blank answer from all three measures, unlike the plain grey picture,
  // which is not a uniform region.
  EXPECT_TRUE(screenshot_uniform_region(junk));

  // The top 18 rows alternate black and white columns and the rest is white: edges above an empty
  // area, which is what counts as a uniform region.
  Probe banded;
  banded.fill(255, 255, 255);
  for (std::uint32_t y = 0; y < 18; ++y)
    for (std::uint32_t x = 0; x < 96; x += 2) banded.set(x, y, 0, 0, 0);
  EXPECT_TRUE(screenshot_uniform_region(banded.png()));
  EXPECT_GT(screenshot_detail_ratio(banded.png()), 0.0f);

  // Colourful pixels of the background's luminance: 18 allowed, 19 not.
  for (const auto& [count, flat] : {std::pair{18, true}, std::pair{19, false}}) {
    Probe dots;
    dots.fill(42, 42, 42);
    // The dots are five pixels apart on one row, the last at x = 90. Of 9216 pixels, 18 are about
    // 0.195 percent and 19 about 0.206, so the limit lies between.
    for (int i = 0; i < count; ++i) dots.set(static_cast<std::uint32_t>(i * 5), 50, 200, 0, 0);
    EXPECT_EQ(screenshot_flat_content(dots.png()), flat) << count << " colourful pixels";
  }
  // A white dot inside a block makes it busy: 36 such blocks allowed, 37 not.
  for (const auto& [count, flat] : {std::pair{36, true}, std::pair{37, false}}) {
    Probe blocks;
    for (int i = 0; i < count; ++i) {
      // Blocks are 8 by 8, twelve to a row, and each dot sits at (3,3) within its own: number 36
      // goes to x = 3, y = 27. There are 144 blocks, so 36 is exactly a quarter. White dots have
      // no colour and do not run into the limit on colourful pixels.
      blocks.set(static_cast<std::uint32_t>((i % 12) * 8 + 3), static_cast<std::uint32_t>((i / 12) * 8 + 3), 255, 255,
                 255);
    }
    EXPECT_EQ(screenshot_flat_content(blocks.png()), flat) << count << " busy blocks";
  }
}

}  // namespace
}  // namespace tarvo::cua::service
