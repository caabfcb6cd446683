#pragma once

// Image files made by the tests themselves: PNGs written with libpng at a
// chosen compression level, so the same pixels can be stored as different
// bytes, and a grey JPEG written with libjpeg.

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::assistant::testing {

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

}  // namespace tarvo::assistant::testing
