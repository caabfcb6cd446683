/*
 * Turns an RGBA picture into PNG or JPEG bytes in memory, using libpng and libjpeg. Both encoders
 * first check the pixel buffer against the picture's size, then write the rows in a helper run
 * under run_under_jump, because these libraries expect their error callback not to return. Whether
 * the helper finishes or is cut short by a jump, control comes back to the encoder, which destroys
 * the library's state before it returns bytes or the error text.
 */
#include "documents/images/image_encode.hpp"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

// jpeglib.h uses FILE and size_t without including their headers, so
// the standard headers come first.
#include <fmt/format.h>
#include <jpeglib.h>
#include <png.h>

#include "documents/images/codec_errors.hpp"

namespace tarvo::documents {

using namespace image_codec;

namespace {

constexpr std::size_t kRgbaBytes = 4;
constexpr std::string_view kEncoderOutOfMemory = "image encoder could not be set up: out of memory";

// An empty result means no problem was found. The row writers compute pointers from width and
// height without checking again, so the buffer must match exactly: 3 x 2 pixels need 24 bytes.
// Widening the first factor keeps the product out of 32-bit arithmetic.
std::string_view pixel_problem(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return "image has no pixels";
  if (image.pixels.size() != std::size_t{image.width} * image.height * kRgbaBytes) {
    return "image pixels do not match its size";
  }
  return {};
}

void png_append(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// Without a flush callback libpng would fall back to its own, which treats the io pointer as a
// FILE; here it is a std::string.
void png_flush_nothing(png_structp) {}

// An error jumps out of here past any destructors, so the output string belongs to the caller and
// no local needs cleaning up.
void write_png_rows(png_structp png, png_infop info, const RgbaImage& image, std::string& out) {
  png_set_write_fn(png, &out, png_append, png_flush_nothing);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = std::size_t{image.width} * kRgbaBytes;
  for (uint32_t row = 0; row < image.height; ++row) {
    png_write_row(png, const_cast<png_bytep>(image.pixels.data() + stride * row));
  }
  png_write_end(png, nullptr);
}

void write_jpeg_rows(jpeg_compress_struct& info, const RgbaImage& image, int quality, unsigned char** buffer,
                     unsigned long* size) {
  jpeg_mem_dest(&info, buffer, size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = static_cast<int>(kRgbaBytes);
  info.in_color_space = JCS_EXT_RGBA;
  // The defaults depend on in_color_space, so that is set first; they also fill the quantisation
  // tables, so the quality comes after.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = std::size_t{image.width} * kRgbaBytes;
  // jpeg_write_scanlines advances next_scanline, which is what ends the loop.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + stride * info.next_scanline);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
}

}  // namespace

tl::expected<std::string, std::string> encode_png(const RgbaImage& image) {
  if (auto problem = pixel_problem(image); !problem.empty()) return tl::unexpected(std::string(problem));
  PngErrors errors;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, png_fail, png_quiet);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return tl::unexpected(std::string(kEncoderOutOfMemory));
  }
  std::string out;
  std::string failure;
  if (!common::run_under_jump(png_jmpbuf(png), [&] { write_png_rows(png, info, image, out); })) {
    failure = errors.message;
  }
  png_destroy_write_struct(&png, &info);
  if (!failure.empty()) return tl::unexpected(std::move(failure));
  return out;
}

tl::expected<std::string, std::string> encode_jpeg(const RgbaImage& image, int quality) {
  if (auto problem = pixel_problem(image); !problem.empty()) return tl::unexpected(std::string(problem));
  if (image.width > kMaxJpegSide || image.height > kMaxJpegSide) {
    return tl::unexpected(fmt::format("image of {}x{} pixels is too large for JPEG", image.width, image.height));
  }
  // Zeroed so that jpeg_destroy_compress below finds no memory manager to release if
  // jpeg_create_compress fails early.
  jpeg_compress_struct info{};
  JpegErrors errors;
  // The error handlers must be in place before jpeg_create_compress, which already reports through
  // them.
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_fail;
  errors.manager.output_message = jpeg_quiet;
  // The destination buffer is allocated by libjpeg with malloc and stays
  // valid (and ours to free) after a failure.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::string failure;
  const bool written = common::run_under_jump(errors.jump, [&] {
    jpeg_create_compress(&info);
    write_jpeg_rows(info, image, quality, &buffer, &size);
  });
  if (!written) failure = errors.message;
  jpeg_destroy_compress(&info);
  std::string out;
  if (failure.empty()) out.assign(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  if (!failure.empty()) return tl::unexpected(std::move(failure));
  return out;
}

}  // namespace tarvo::documents
