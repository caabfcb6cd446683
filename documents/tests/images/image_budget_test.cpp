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

#include <jpeglib.h>

#include "documents/images/image_decode.hpp"
#include "documents/images/image_header.hpp"

namespace tarvo::assistant {
namespace {

// What the tests allow a refusal to grow the process's peak by.
constexpr long kRefusalPeakKib = 256 * 1024;

void put_be(std::string& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void put_le(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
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

// A tiny progressive JPEG whose frame header is then made to claim
// `width` x `height`; the scans that follow are those of 8x8 pixels.
std::string progressive_jpeg(uint16_t width, uint16_t height) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = 8;
  info.image_height = 8;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(8 * 3, 128);
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  std::string jpeg(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  const std::size_t frame = jpeg.find("\xFF\xC2");
  EXPECT_NE(frame, std::string::npos);
  if (frame == std::string::npos) return jpeg;
  std::string sides;
  put_be(sides, height, 2);
  put_be(sides, width, 2);
  jpeg.replace(frame + 5, 4, sides);
  return jpeg;
}

// A GIF of one frame filling a `width` x `height` screen, with no pixel data
// beyond a clear code and the end.
std::string gif(uint16_t width, uint16_t height) {
  std::string out = "GIF89a";
  put_le(out, width, 2);
  put_le(out, height, 2);
  out += std::string("\x80\0\0", 3);              // a global table of two colours
  out += std::string("\0\0\0\xFF\xFF\xFF", 6);
  out += ',';
  put_le(out, 0, 2);
  put_le(out, 0, 2);
  put_le(out, width, 2);
  put_le(out, height, 2);
  out += std::string("\0\x02\x02\x44\x01\0;", 7);  // flags, code size, one sub-block, end
  return out;
}

// An uncompressed 8-bit RGB TIFF claiming `width` x `height` in one strip
// that the file does not hold.
std::string tiff(uint32_t width, uint32_t height) {
  std::string out = "II*";
  out.push_back('\0');
  put_le(out, 8, 4);
  struct Entry {
    uint16_t tag;
    uint16_t type;  // 3 SHORT, 4 LONG
    uint32_t value;
  };
  const Entry entries[] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},     {259, 3, 1},
                           {262, 3, 2},     {273, 4, 8},      {277, 3, 3},     {278, 4, height},
                           {279, 4, 1}};
  put_le(out, std::size(entries), 2);
  for (const Entry& entry : entries) {
    put_le(out, entry.tag, 2);
    put_le(out, entry.type, 2);
    put_le(out, 1, 4);
    put_le(out, entry.value, 4);
  }
  put_le(out, 0, 4);
  return out;
}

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
      {"TIFF at the pixel limit", tiff(16384, 8192),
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
}  // namespace tarvo::assistant
