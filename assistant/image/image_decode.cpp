#include "assistant/image/image_decode.hpp"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>

// jpeglib.h uses FILE and size_t without including their headers, so
// the standard headers come first.
#include <fmt/format.h>
#include <jpeglib.h>
#include <png.h>

namespace tarvo::assistant {
namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kJpegSignature = "\xFF\xD8\xFF";
constexpr std::string_view kUnsupportedFormat = "unsupported image format: only PNG and JPEG images can be decoded";
constexpr std::string_view kDecoderOutOfMemory = "image decoder could not be set up: out of memory";
constexpr std::size_t kRgbaBytes = 4;
constexpr std::size_t kDecoderMessageSize = 256;

bool starts_with(std::string_view bytes, std::string_view signature) {
  return bytes.substr(0, signature.size()) == signature;
}

// Width and height come from 32-bit header fields, so their product fits.
std::optional<std::string> pixel_limit_failure(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return fmt::format("image has no pixels ({}x{})", width, height);
  if (width * height <= kMaxDecodedPixels) return std::nullopt;
  return fmt::format("image of {}x{} pixels exceeds the limit of {} pixels", width, height, kMaxDecodedPixels);
}

// libpng and libjpeg report a fatal error through a function that must not
// return: it keeps the formatted message and jumps back to the decode call.
// The functions that run between the jump point and the libraries hold
// nothing that needs destroying; the pixel buffer belongs to the caller.
struct PngErrors {
  char message[kDecoderMessageSize] = {};
};

struct PngInput {
  std::string_view bytes;
  std::size_t offset = 0;
};

[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::snprintf(errors->message, sizeof errors->message, "%s", message);
  png_longjmp(png, 1);
}

// Warnings (an unknown chunk, a bad ancillary CRC) leave a decodable
// picture and are not printed.
void png_quiet(png_structp, png_const_charp) {}

void png_read_input(png_structp png, png_bytep out, png_size_t length) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  if (length > input->bytes.size() - input->offset) png_error(png, "PNG data ends early");
  std::memcpy(out, input->bytes.data() + input->offset, length);
  input->offset += length;
}

// Every colour type and depth becomes 8-bit RGBA by value: 16-bit samples
// keep their high byte, grey is repeated into R, G and B, a palette is
// looked up, and pixels without alpha get 255. No gamma or colour-profile
// conversion takes place, so the digest follows the stored values.
void read_png(png_structp png, png_infop info, RgbaImage& decoded, std::string& failure) {
  png_read_info(png, info);
  const uint32_t width = png_get_image_width(png, info);
  const uint32_t height = png_get_image_height(png, info);
  if (auto limit = pixel_limit_failure(width, height)) {
    failure = std::move(*limit);
    return;
  }
  const int colour_type = png_get_color_type(png, info);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_set_strip_16(png);
  png_set_packing(png);
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((colour_type & PNG_COLOR_MASK_COLOR) == 0) {
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
  }
  if (transparency) png_set_tRNS_to_alpha(png);
  if ((colour_type & PNG_COLOR_MASK_ALPHA) == 0 && !transparency) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t stride = std::size_t{width} * kRgbaBytes;
  if (png_get_rowbytes(png, info) != stride) png_error(png, "PNG rows do not convert to 8-bit RGBA");
  decoded.width = width;
  decoded.height = height;
  decoded.pixels.resize(stride * height);
  // Each pass of an interlaced picture fills in more pixels of the same rows.
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t row = 0; row < height; ++row) png_read_row(png, decoded.pixels.data() + stride * row, nullptr);
  }
  png_read_end(png, nullptr);
}

tl::expected<RgbaImage, std::string> decode_png(std::string_view bytes) {
  PngErrors errors;
  PngInput input{bytes};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, png_fail, png_quiet);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return tl::unexpected(std::string(kDecoderOutOfMemory));
  }
  RgbaImage decoded;
  std::string failure;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &input, png_read_input);
    read_png(png, info, decoded, failure);
  } else {
    failure = errors.message;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (!failure.empty()) return tl::unexpected(std::move(failure));
  return decoded;
}

struct JpegErrors {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void jpeg_fail(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings (a missing end marker, extra bytes) leave a decodable picture
// and are not printed.
void jpeg_quiet(j_common_ptr) {}

void read_jpeg(jpeg_decompress_struct& info, std::string_view bytes, RgbaImage& decoded, std::string& failure) {
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (auto limit = pixel_limit_failure(info.image_width, info.image_height)) {
    failure = std::move(*limit);
    return;
  }
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  decoded.width = info.output_width;
  decoded.height = info.output_height;
  const std::size_t stride = std::size_t{info.output_width} * kRgbaBytes;
  decoded.pixels.resize(stride * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = decoded.pixels.data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
}

tl::expected<RgbaImage, std::string> decode_jpeg(std::string_view bytes) {
  jpeg_decompress_struct info{};
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_fail;
  errors.manager.output_message = jpeg_quiet;
  RgbaImage decoded;
  std::string failure;
  if (setjmp(errors.jump) == 0) {
    jpeg_create_decompress(&info);
    read_jpeg(info, bytes, decoded, failure);
  } else {
    failure = errors.message;
  }
  jpeg_destroy_decompress(&info);
  if (!failure.empty()) return tl::unexpected(std::move(failure));
  return decoded;
}

}  // namespace

tl::expected<RgbaImage, std::string> decode_rgba_image(std::string_view bytes) {
  if (starts_with(bytes, kPngSignature)) return decode_png(bytes);
  if (starts_with(bytes, kJpegSignature)) return decode_jpeg(bytes);
  return tl::unexpected(std::string(kUnsupportedFormat));
}

}  // namespace tarvo::assistant
