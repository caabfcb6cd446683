// Layout-keeping PNG reading and writing; see png_samples.hpp.

#include "documents/image_assets/png_samples.hpp"

#include "documents/images/codec_errors.hpp"
#include "documents/images/decode/png_header.hpp"
#include "documents/images/image_decode.hpp"
#include "documents/images/picture_memory.hpp"

#include <fmt/format.h>

namespace tarvo::documents {
namespace {

using namespace image_codec;

constexpr std::string_view kCodecOutOfMemory = "PNG codec could not be set up: out of memory";

// Called after the read transforms have run, so a palette image already arrives as RGB or RGBA and
// the default case stands for RGBA.
std::uint8_t channels_of(int colour_type) {
  switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    default: return 4;
  }
}

int colour_type_of(std::uint8_t channels) {
  switch (channels) {
    case 1: return PNG_COLOR_TYPE_GRAY;
    case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3: return PNG_COLOR_TYPE_RGB;
    default: return PNG_COLOR_TYPE_RGBA;
  }
}

// The samples are made only once the header's size fits the decoding
// budget and the file's image data could hold them.
void read_rows(png_structp png, png_infop info, uint64_t data_bytes, SampleImage& image, std::string& failure) {
  png_read_info(png, info);
  // Checked on the depth and channels as stored in the file, before the transforms below change
  // them and before any sample memory is taken.
  if (auto shortfall = png_data_shortfall(data_bytes, png_get_image_width(png, info), png_get_image_height(png, info),
                                          png_get_bit_depth(png, info), png_get_channels(png, info))) {
    failure = std::move(*shortfall);
    return;
  }
  const int colour_type = png_get_color_type(png, info);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // Each transform widens towards whole 8- or 16-bit samples: a 4-bit palette image with tRNS
  // becomes 8-bit RGBA, a 1-bit gray one without it 8-bit gray.
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (transparency) png_set_tRNS_to_alpha(png);
  // Must precede png_read_update_info; gives 7 passes for an Adam7 file and 1 for a plain one.
  const int passes = png_set_interlace_handling(png);
  // From here on the getters describe the transformed rows, which is why the image's fields are
  // filled only now.
  png_read_update_info(png, info);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  image.channels = channels_of(png_get_color_type(png, info));
  image.bit_depth = png_get_bit_depth(png, info) == 16 ? 16 : 8;
  const std::size_t stride = png_get_rowbytes(png, info);
  // For example, 10 pixels of 16-bit RGBA need 10 * 4 * 2 = 80 bytes. png_error does not return.
  if (stride != std::size_t{image.width} * image.channels * (image.bit_depth / 8)) {
    png_error(png, "PNG rows do not expand to whole samples");
  }
  // The budget counts bytes at four per pixel, so 16-bit RGBA, at eight, fits only half as many
  // pixels as 8-bit RGBA.
  if (uint64_t{stride} * image.height > kMaxDecodedPixels * 4) {
    failure = fmt::format("image of {}x{} pixels needs more than the {} MiB decoding budget", image.width, image.height,
                          (kMaxDecodedPixels * 4) >> 20);
    return;
  }
  // Reserved before the samples are allocated, then kept in the image so that the reservation goes
  // along with them.
  auto held = hold_picture_bytes(uint64_t{stride} * image.height);
  if (!held) {
    failure = std::move(held).error();
    return;
  }
  image.held_memory = std::move(*held);
  image.samples.resize(stride * image.height);
  // Every pass visits all rows in the same buffer, since libpng merges a later pass's pixels into
  // what earlier ones left there.
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t row = 0; row < image.height; ++row) png_read_row(png, image.samples.data() + stride * row, nullptr);
  }
  png_read_end(png, nullptr);
}

void png_append(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// Given to libpng because a null flush function would make it treat the string pointer as a stdio
// file.
void png_flush_nothing(png_structp) {}

// A libpng error jumps out of here past destructors, so keep locals that own memory out of this
// function.
void write_rows(png_structp png, png_infop info, const SampleImage& image, std::string& out) {
  png_set_write_fn(png, &out, png_append, png_flush_nothing);
  png_set_IHDR(png, info, image.width, image.height, image.bit_depth, colour_type_of(image.channels),
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = std::size_t{image.width} * image.channels * (image.bit_depth / 8);
  for (std::uint32_t row = 0; row < image.height; ++row) {
    png_write_row(png, const_cast<png_bytep>(image.samples.data() + stride * row));
  }
  png_write_end(png, nullptr);
}

}  // namespace

tl::expected<SampleImage, std::string> decode_png_samples(std::string_view bytes) {
  SampleImage image;
  std::string failure = read_png_from_memory(
      bytes, static_cast<png_uint_32>(kMaxDecodedPixels), kCodecOutOfMemory,
      [&image, data_bytes = png_image_data_bytes(bytes)](png_structp png, png_infop info, std::string& failed) {
        read_rows(png, info, data_bytes, image, failed);
      });
  if (!failure.empty()) return tl::unexpected(std::move(failure));
  return image;
}

tl::expected<std::string, std::string> encode_png_samples(const SampleImage& image) {
  const std::size_t expected =
      std::size_t{image.width} * image.height * image.channels * (image.bit_depth / 8);
  // write_rows trusts these fields for its pointer arithmetic: 2x3 pixels of 16-bit RGBA must come
  // with exactly 48 bytes.
  if (image.width == 0 || image.height == 0 || image.samples.size() != expected || image.channels < 1 ||
      image.channels > 4 || (image.bit_depth != 8 && image.bit_depth != 16)) {
    return tl::unexpected(std::string("image samples do not match its size"));
  }
  PngErrors errors;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, png_fail, png_quiet);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // Covers both failures, as info stays null when the write struct could not be made.
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return tl::unexpected(std::string(kCodecOutOfMemory));
  }
  // Both strings are declared ahead of setjmp, so a jump back does not skip their destruction.
  std::string out;
  std::string failure;
  if (setjmp(png_jmpbuf(png)) == 0) {
    write_rows(png, info, image, out);
  } else {
    failure = errors.message;
  }
  // Reached after success and after an error alike; a partly written string is then dropped in
  // favour of the message.
  png_destroy_write_struct(&png, &info);
  if (!failure.empty()) return tl::unexpected(std::move(failure));
  return out;
}

}  // namespace tarvo::documents
