#include <gtest/gtest.h>

#include <array>
#include <span>

#include "common/crypto/sha256.hpp"
#include "documents/images/pixel_digest.hpp"
#include "documents/tests/images/image_fixtures.hpp"

namespace tarvo::documents {
namespace {

using testing::PngColour;

// A 4 by 2 picture with distinct colours and partial transparency.
const std::vector<uint8_t> kRgba = {
    255, 0, 0, 255, 0,  255, 0,  128, 0,  0,  255, 0,   10, 20, 30, 40,  //
    1,   2, 3, 4,   50, 60,  70, 255, 90, 80, 70,  200, 0,  0,  0,  255,
};

std::string digest_of(const std::string& bytes) {
  const auto digest = image_pixel_digest(bytes);
  EXPECT_TRUE(digest) << digest.error();
  return digest.value_or("");
}

TEST(ImagePixelDigestTest, SamePictureGivesSameDigestWhateverTheEncoding) {
  const std::string fast = testing::write_png(4, 2, PngColour::kRgba, kRgba, {.compression_level = 0});
  const std::string small = testing::write_png(4, 2, PngColour::kRgba, kRgba, {.compression_level = 9});
  ASSERT_NE(fast, small);
  // The digest is that of the RGBA rows alone.
  EXPECT_EQ(digest_of(fast), common::sha256_hex(std::span<const uint8_t>(kRgba)));
  EXPECT_EQ(digest_of(small), digest_of(fast));

  struct Case {
    const char* name;
    std::string first;
    std::string second;
  };
  const std::vector<uint8_t> grey = {0, 17, 128, 255};
  std::vector<uint8_t> grey_as_rgba;
  for (uint8_t value : grey) grey_as_rgba.insert(grey_as_rgba.end(), {value, value, value, 255});
  const std::vector<uint8_t> flat_grey(16 * 16, 128);
  // Each 8-bit sample v stored as the 16-bit sample v * 257.
  std::vector<uint8_t> wide;
  for (uint8_t sample : kRgba) wide.insert(wide.end(), {sample, sample});
  const Case cases[] = {
      {"grey and the same grey as RGBA", testing::write_png(2, 2, PngColour::kGrey, grey),
       testing::write_png(2, 2, PngColour::kRgba, grey_as_rgba)},
      {"2x8 and 4x4 of one colour", testing::write_solid_png(2, 8, 0x336699FF),
       testing::write_solid_png(4, 4, 0x336699FF)},
      {"RGB and opaque RGBA", testing::write_png(1, 1, PngColour::kRgb, {9, 8, 7}),
       testing::write_png(1, 1, PngColour::kRgba, {9, 8, 7, 255})},
      {"16-bit and 8-bit samples", testing::write_png(4, 2, PngColour::kRgba, wide, {.bit_depth = 16}),
       testing::write_png(4, 2, PngColour::kRgba, kRgba)},
      {"interlaced and not", testing::write_png(4, 2, PngColour::kRgba, kRgba, {.interlaced = true}),
       testing::write_png(4, 2, PngColour::kRgba, kRgba)},
      // A flat grey block survives JPEG exactly.
      {"grey JPEG and grey PNG", testing::write_grey_jpeg(16, 16, flat_grey),
       testing::write_png(16, 16, PngColour::kGrey, flat_grey)},
  };
  for (const auto& c : cases) EXPECT_EQ(digest_of(c.first), digest_of(c.second)) << c.name;

  EXPECT_NE(digest_of(testing::write_solid_png(4, 4, 0x336699FF)),
            digest_of(testing::write_solid_png(4, 4, 0x336698FF)));
}

// A PNG signature, a header chunk announcing `width` x `height` RGBA and an
// empty data chunk: what a decoder sees before it would allocate pixels.
std::string png_header_only(uint32_t width, uint32_t height) {
  auto crc32 = [](std::string_view bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : bytes) {
      crc ^= byte;
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
  };
  auto be32 = [](uint32_t value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                       static_cast<char>(value)};
  };
  auto chunk = [&](std::string_view type, const std::string& data) {
    const std::string body = std::string(type) + data;
    return be32(static_cast<uint32_t>(data.size())) + body + be32(crc32(body));
  };
  const std::string header = be32(width) + be32(height) + std::string{8, 6, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", "") + chunk("IEND", "");
}

TEST(ImagePixelDigestTest, RefusesWhatItCannotDecode) {
  const std::string png = testing::write_solid_png(4, 4, 0x10203040);
  struct Case {
    const char* name;
    std::string bytes;
    std::string_view error_part;
  };
  const Case cases[] = {
      {"an HTML page", "<!doctype html><html><body>not found</body></html>", "unsupported image format"},
      {"a QOI image", "qoif\x00\x00\x00\x01", "unsupported image format"},
      {"no bytes", "", "unsupported image format"},
      // 10 billion pixels: refused from the header, before any allocation.
      {"an oversized header", png_header_only(100'000, 100'000), "exceeds the limit of 134217728 pixels"},
      {"a truncated PNG", png.substr(0, png.size() - 20), ""},
      {"a JPEG start and junk", std::string("\xFF\xD8\xFF\xE0 junk junk junk"), ""},
  };
  for (const auto& c : cases) {
    const auto digest = image_pixel_digest(c.bytes);
    ASSERT_FALSE(digest) << c.name;
    EXPECT_FALSE(digest.error().empty()) << c.name;
    EXPECT_NE(digest.error().find(c.error_part), std::string::npos) << c.name << ": " << digest.error();
  }
  // A sound header of the same form decodes to nothing usable either, but
  // through the decoder, not the limit.
  const auto small = image_pixel_digest(png_header_only(2, 2));
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().find("exceeds the limit"), std::string::npos) << small.error();
}

}  // namespace
}  // namespace tarvo::documents
