/*
 * Encodes raw pixels as PNG or JPEG files in memory, so that image tests need no files on disk.
 * The caller supplies rows from top to bottom without padding; the buffer's length is not checked
 * against width and height, so it must cover them. The solid-colour helper builds its pixels and
 * goes through the general PNG writer, while the JPEG path uses libjpeg by itself.
 */
#include "assistant/tests/image_fixtures.hpp"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

// jpeglib.h uses FILE and size_t without including their headers, so
// the standard headers come first.
#include <jpeglib.h>
#include <png.h>

namespace tarvo::assistant::testing {
namespace {

// libpng calls this for each piece of output; the pointer is the string given to png_set_write_fn.
void append_to_string(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

int png_colour_type(PngColour colour) {
  switch (colour) {
    case PngColour::kGrey:
      return PNG_COLOR_TYPE_GRAY;
    case PngColour::kRgb:
      return PNG_COLOR_TYPE_RGB;
    case PngColour::kRgba:
      return PNG_COLOR_TYPE_RGBA;
  }
  // Reached only by a value outside the enumerators.
  return PNG_COLOR_TYPE_RGBA;
}

}  // namespace

// libpng aborts the test program on a write error (no jump buffer is set),
// which only a broken fixture can cause.
std::string write_png(uint32_t width, uint32_t height, PngColour colour, const std::vector<uint8_t>& pixels,
                      PngLayout layout) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, append_to_string, nullptr);
  png_set_compression_level(png, layout.compression_level);
  png_set_IHDR(png, info, width, height, layout.bit_depth, png_colour_type(colour),
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const int passes = png_set_interlace_handling(png);
  // The colour's numeric value serves as the channel count: width 10, value 4 and 16 bits give 10
  // * 4 * 2 = 80 bytes. The depth must be 8 or 16, as 4 / 8 would make the stride 0.
  const std::size_t stride =
      std::size_t{width} * static_cast<std::size_t>(colour) * static_cast<std::size_t>(layout.bit_depth / 8);
  // Adam7 takes seven passes, otherwise there is one. Each pass gets every full row, and libpng
  // picks the pixels it needs.
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t row = 0; row < height; ++row) {
      png_write_row(png, const_cast<png_bytep>(pixels.data() + stride * row));
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string write_solid_png(uint32_t width, uint32_t height, uint32_t rgba, int compression_level) {
  std::vector<uint8_t> pixels;
  for (uint32_t i = 0; i < width * height; ++i) {
    // Highest byte first: 0xFF000080 becomes FF, 00, 00, 80.
    for (int shift = 24; shift >= 0; shift -= 8) pixels.push_back(static_cast<uint8_t>(rgba >> shift));
  }
  return write_png(width, height, PngColour::kRgba, pixels, {.compression_level = compression_level});
}

std::string write_grey_jpeg(uint32_t width, uint32_t height, const std::vector<uint8_t>& grey) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the buffer with malloc, so it is released with free after the copy.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  // Relies on the colour space set above and resets the quality, which is therefore set after it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // One byte per pixel, so a row starts at width times its number. The library advances
    // next_scanline.
    JSAMPROW row = const_cast<JSAMPROW>(grey.data() + std::size_t{width} * info.next_scanline);
    jpeg_write_scanlines(&info, &row, 1);
  }
  // Writes out the rest and sets the final size, so the copy has to come after it.
  jpeg_finish_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

}  // namespace tarvo::assistant::testing
