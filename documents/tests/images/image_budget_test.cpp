// Small files whose headers claim what the image budget cannot hold: the
// header reader does not allocate a chunk's claimed length, and each decoder
// counts its own buffers beside the picture (a progressive JPEG's
// coefficients, a TIFF strip, a GIF row) and refuses before allocating.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "documents/images/decode/image_header.hpp"
#include "documents/images/image_decode.hpp"
#include "documents/tests/images/picture_claims.hpp"

namespace tarvo::documents {
namespace {

// What the tests allow a refusal to grow the process's peak by.
constexpr long kRefusalPeakKib = 256 * 1024;

void put_be(std::string& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// A 1x1 PNG header followed by one chunk of `type` whose length field
// claims 2 GiB but whose data is missing.
std::string png_claiming_chunk(std::string_view type) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  const auto chunk = [&](std::string_view name, std::string_view data, uint32_t claimed) {
    put_be(png, claimed, 4);
    std::string typed(name);
    typed += data;
    png += typed;
    put_be(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                            static_cast<uInt>(typed.size()))),
           4);
  };
  std::string header;
  for (uint32_t value : {1U, 1U}) put_be(header, value, 4);
  header += std::string("\x08\x06\0\0\0", 5);
  chunk("IHDR", header, static_cast<uint32_t>(header.size()));
  chunk(type, "abcdefghijklmnopqrstuvwx", 0x7FFFFFFFU);
  return png;
}

std::string progressive_jpeg(uint16_t width, uint16_t height) { return testing::jpeg_claiming(width, height, true, 3); }

std::string gif(uint16_t width, uint16_t height) { return testing::gif_claiming(width, height, width, height, false); }

long peak_kib() {
  struct rusage usage {};
  EXPECT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
  return usage.ru_maxrss;
}

TEST(ImageBudget, AHeaderReadDoesNotAllocateWhatAChunkClaims) {
  for (const char* type : {"tEXt", "zTXt", "iTXt", "iCCP", "eXIf", "abCd"}) {
    SCOPED_TRACE(type);
    const std::string png = png_claiming_chunk(type);
    ASSERT_LT(png.size(), 80u);
    const long before = peak_kib();
    const auto header = read_image_header(png, ImageFormat::kPng);
    EXPECT_LT(peak_kib() - before, kRefusalPeakKib);
    EXPECT_FALSE(header) << header->width;
    EXPECT_FALSE(decode_rgba_image(png));
    EXPECT_LT(peak_kib() - before, kRefusalPeakKib);
  }
}

TEST(ImageBudget, DecodersCountTheirOwnBuffersBesideThePicture) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      // 416 MB of pixels and 312 MB of coefficients.
      {"progressive JPEG", progressive_jpeg(13000, 8000),
       "image of 13000x8000 pixels needs more than the 512 MiB decoding budget"},
      {"progressive JPEG at the pixel limit", progressive_jpeg(16384, 8192),
       "image of 16384x8192 pixels needs more than the 512 MiB decoding budget"},
      {"GIF at the pixel limit", gif(65535, 2048),
       "image of 65535x2048 pixels needs more than the 512 MiB decoding budget"},
      {"TIFF at the pixel limit", testing::tiff_claiming(16384, 8192),
       "image of 16384x8192 pixels needs more than the 512 MiB decoding budget"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LT(c.bytes.size(), 1024u);
    const long before = peak_kib();
    const auto image = decode_rgba_image(c.bytes);
    EXPECT_LT(peak_kib() - before, kRefusalPeakKib);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), c.error);
  }
}

// The same decoders still read what fits: the budget counts, it does not
// refuse by format.
TEST(ImageBudget, PicturesWithinTheBudgetStillDecode) {
  const auto jpeg = decode_rgba_image(progressive_jpeg(8, 8));
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_EQ(jpeg->width, 8u);
}

}  // namespace
}  // namespace tarvo::documents
