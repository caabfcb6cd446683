#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/images/image_decode.hpp"
#include "documents/images/image_encode.hpp"
#include "documents/images/image_orientation.hpp"
#include "documents/images/image_scale.hpp"
#include "documents/tests/images/image_fixtures.hpp"

namespace tarvo::documents {
namespace {

// A picture whose pixel i (in row order) has red = i and the rest fixed, so
// that where each pixel went can be read back.
RgbaImage numbered(uint32_t width, uint32_t height) {
  RgbaImage image{width, height, {}};
  for (uint32_t i = 0; i < width * height; ++i) {
    image.pixels.insert(image.pixels.end(), {static_cast<uint8_t>(i), 7, 9, 255});
  }
  return image;
}

std::vector<int> reds(const RgbaImage& image) {
  std::vector<int> values;
  for (std::size_t at = 0; at < image.pixels.size(); at += 4) values.push_back(image.pixels[at]);
  return values;
}

RgbaImage grey_row(std::vector<uint8_t> values) {
  RgbaImage image{static_cast<uint32_t>(values.size()), 1, {}};
  for (const uint8_t v : values) image.pixels.insert(image.pixels.end(), {v, v, v, 255});
  return image;
}

TEST(ApplyOrientation, TurnsEveryStoredLayoutUpright) {
  // Stored 3 x 2:   0 1 2
  //                 3 4 5
  struct Case {
    ImageOrientation orientation;
    uint32_t width;
    uint32_t height;
    std::vector<int> upright;
  };
  const std::vector<Case> cases = {
      {ImageOrientation::kNormal, 3, 2, {0, 1, 2, 3, 4, 5}},
      {ImageOrientation::kMirrorHorizontal, 3, 2, {2, 1, 0, 5, 4, 3}},
      {ImageOrientation::kRotate180, 3, 2, {5, 4, 3, 2, 1, 0}},
      {ImageOrientation::kMirrorVertical, 3, 2, {3, 4, 5, 0, 1, 2}},
      {ImageOrientation::kTranspose, 2, 3, {0, 3, 1, 4, 2, 5}},
      {ImageOrientation::kRotate90Clockwise, 2, 3, {3, 0, 4, 1, 5, 2}},
      {ImageOrientation::kTransverse, 2, 3, {5, 2, 4, 1, 3, 0}},
      {ImageOrientation::kRotate270Clockwise, 2, 3, {2, 5, 1, 4, 0, 3}},
  };
  for (const auto& c : cases) {
    const auto upright = apply_orientation(numbered(3, 2), c.orientation);
    EXPECT_EQ(upright.width, c.width) << static_cast<int>(c.orientation);
    EXPECT_EQ(upright.height, c.height) << static_cast<int>(c.orientation);
    EXPECT_EQ(reds(upright), c.upright) << static_cast<int>(c.orientation);
  }
}

TEST(ImageOrientation, IsReadFromTheExifDataOfEachContainer) {
  const std::string png = testing::write_solid_png(2, 2, 0x102030FF);
  const std::vector<uint8_t> rgb(2 * 2 * 3, 128);
  const auto jpeg_with = [&](const std::string& app1) { return testing::write_rgb_jpeg(2, 2, rgb, 90, app1); };
  const auto webp_with = [](const std::string& exif) {
    // A RIFF container with one odd-sized chunk before the EXIF chunk, so
    // that the padding byte has to be skipped.
    std::string body = "WEBPVP8X";
    body += std::string("\x03\0\0\0", 4) + std::string("abc") + std::string(1, '\0');
    body += "EXIF";
    const auto size = static_cast<uint32_t>(exif.size());
    for (int shift = 0; shift < 32; shift += 8) body.push_back(static_cast<char>(size >> shift));
    body += exif;
    std::string riff = "RIFF";
    const auto total = static_cast<uint32_t>(body.size());
    for (int shift = 0; shift < 32; shift += 8) riff.push_back(static_cast<char>(total >> shift));
    return riff + body;
  };
  const std::string tiff = testing::exif_with_orientation(6).substr(6);
  struct Case {
    std::string name;
    std::string bytes;
    ImageOrientation orientation;
  };
  const std::vector<Case> cases = {
      {"jpeg, Intel order", jpeg_with(testing::exif_with_orientation(6)), ImageOrientation::kRotate90Clockwise},
      {"jpeg, Motorola order", jpeg_with(testing::exif_with_orientation(3, true)), ImageOrientation::kRotate180},
      {"jpeg without exif", jpeg_with(""), ImageOrientation::kNormal},
      {"jpeg, value out of range", jpeg_with(testing::exif_with_orientation(9)), ImageOrientation::kNormal},
      {"jpeg, broken exif", jpeg_with(std::string("Exif\0\0II*\0\xFF\xFF\xFF\x7F", 14)), ImageOrientation::kNormal},
      {"png eXIf chunk", testing::insert_png_chunk(png, "eXIf", tiff), ImageOrientation::kRotate90Clockwise},
      {"png without exif", png, ImageOrientation::kNormal},
      {"webp EXIF chunk", webp_with(tiff), ImageOrientation::kRotate90Clockwise},
      {"webp EXIF chunk with header", webp_with(testing::exif_with_orientation(8)),
       ImageOrientation::kRotate270Clockwise},
      {"truncated jpeg", std::string("\xFF\xD8\xFF\xE1\x40\x00Exif", 10), ImageOrientation::kNormal},
      {"not an image", "hello", ImageOrientation::kNormal},
  };
  for (const auto& c : cases) EXPECT_EQ(image_orientation(c.bytes), c.orientation) << c.name;
}

TEST(ScaleRgbaImage, AveragesCoveredAreaWhenShrinkingAndInterpolatesWhenEnlarging) {
  struct Case {
    std::string name;
    std::vector<uint8_t> source;
    uint32_t width;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {"halving", {0, 100, 200, 255}, 2, {50, 228}},
      // 3 -> 2: each target pixel covers one and a half source pixels.
      {"partial coverage", {0, 90, 180}, 2, {30, 150}},
      {"doubling", {0, 100}, 4, {0, 25, 75, 100}},
      {"to one pixel", {10, 20, 30, 40, 50}, 1, {30}},
      {"same size", {1, 2, 3}, 3, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    const auto scaled = scale_rgba_image(grey_row(c.source), c.width, 1);
    ASSERT_EQ(scaled.width, c.width) << c.name;
    ASSERT_EQ(scaled.height, 1u) << c.name;
    EXPECT_EQ(reds(scaled), c.expected) << c.name;
  }
}

TEST(ScaleRgbaImage, ScalesColumnsAndKeepsAlphaAndChannelsApart) {
  // A 1 x 4 column: two opaque red pixels over two transparent blue ones.
  RgbaImage column{1, 4, {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 0}};
  const auto scaled = scale_rgba_image(column, 1, 2);
  EXPECT_EQ(scaled.pixels, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 0}));
  // Shrinking one axis while the other grows.
  const auto mixed = scale_rgba_image(grey_row({0, 100, 200, 255}), 2, 3);
  EXPECT_EQ(reds(mixed), (std::vector<int>{50, 228, 50, 228, 50, 228}));
}

TEST(ImageEncode, PngKeepsEveryPixelAndJpegStaysClose) {
  RgbaImage image = numbered(16, 8);
  image.pixels[3] = 0;  // one transparent pixel survives PNG
  const auto png = encode_png(image);
  ASSERT_TRUE(png) << png.error();
  const auto from_png = decode_rgba_image(*png);
  ASSERT_TRUE(from_png) << from_png.error();
  EXPECT_EQ(from_png->pixels, image.pixels);

  const RgbaImage grey = grey_row(std::vector<uint8_t>(64, 120));
  const auto jpeg = encode_jpeg(grey, 90);
  ASSERT_TRUE(jpeg) << jpeg.error();
  ASSERT_TRUE(jpeg->starts_with("\xFF\xD8\xFF"));
  const auto from_jpeg = decode_rgba_image(*jpeg);
  ASSERT_TRUE(from_jpeg) << from_jpeg.error();
  ASSERT_EQ(from_jpeg->width, 64u);
  for (const int red : reds(*from_jpeg)) EXPECT_NEAR(red, 120, 2);
  EXPECT_EQ(jpeg->find("Exif"), std::string::npos);
}

TEST(ImageEncode, RefusesPicturesOutsideTheFormatsLimits) {
  const RgbaImage wide{kMaxJpegSide + 1, 1, std::vector<uint8_t>((kMaxJpegSide + 1) * 4, 255)};
  const RgbaImage empty{0, 0, {}};
  const RgbaImage short_pixels{4, 4, std::vector<uint8_t>(10, 0)};
  EXPECT_FALSE(encode_jpeg(wide, 90));
  EXPECT_FALSE(encode_jpeg(empty, 90));
  EXPECT_FALSE(encode_png(empty));
  EXPECT_FALSE(encode_jpeg(short_pixels, 90));
  EXPECT_FALSE(encode_png(short_pixels));
  EXPECT_TRUE(encode_png(wide));
}

}  // namespace
}  // namespace tarvo::documents
