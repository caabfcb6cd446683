#pragma once

// Image files made by the tests themselves: PNGs written with libpng at a
// chosen compression level, so the same pixels can be stored as different
// bytes, and a grey JPEG written with libjpeg.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents::testing {

enum class PngColour { kGrey = 1, kRgb = 3, kRgba = 4 };  // samples per pixel

struct PngLayout {
  int compression_level = 6;
  int bit_depth = 8;  // 8, or 16 with two big-endian bytes per sample
  bool interlaced = false;
};

// `pixels` holds width * height * samples-per-pixel samples, rows top down.
std::string write_png(uint32_t width, uint32_t height, PngColour colour, const std::vector<uint8_t>& pixels,
                      PngLayout layout = {});

// One RGBA colour over the whole picture.
std::string write_solid_png(uint32_t width, uint32_t height, uint32_t rgba, int compression_level = 6);

// A baseline grey-scale JPEG at quality 100.
std::string write_grey_jpeg(uint32_t width, uint32_t height, const std::vector<uint8_t>& grey);

// A baseline RGB JPEG (`rgb` holds three samples per pixel). A non-empty
// `app1` is written as an APP1 segment after the JFIF header.
std::string write_rgb_jpeg(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb, int quality = 95,
                           std::string_view app1 = {});

// EXIF data, starting with its "Exif\0\0" header, whose first directory holds
// one Orientation tag, in Intel ("II") or Motorola ("MM") byte order.
std::string exif_with_orientation(uint16_t orientation, bool big_endian = false);

// `png` with a chunk of `type` and `data` inserted right after the header
// chunk, with its CRC.
std::string insert_png_chunk(const std::string& png, std::string_view type, std::string_view data);

// `png` with the header chunk's width and height replaced (CRC renewed).
std::string with_png_size(const std::string& png, uint32_t width, uint32_t height);

}  // namespace tarvo::documents::testing
