#include "assistant/image/image_decode.hpp"

// jpeglib.h uses FILE and size_t without including their headers.
#include <fmt/format.h>
#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <optional>

namespace tarvo::assistant {
namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kJpegSignature = "\xFF\xD8\xFF";
constexpr std::string_view kUnsupportedFormat = "unsupported image format: only PNG and JPEG images can be decoded";
constexpr std::size_t kRgbaBytes = 4;

bool starts_with(std::string_view bytes, std::string_view signature) {
  return bytes.substr(0, signature.size()) == signature;
}

// Width and height come from 32-bit header fields, so their product fits.
std::optional<std::string> pixel_limit_failure(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return fmt::format("image has no pixels ({}x{})", width, height);
  if (width * height <= kMaxDecodedPixels) return std::nullopt;
  return fmt::format("image of {}x{} pixels exceeds the limit of {} pixels", width, height, kMaxDecodedPixels);
}

tl::expected<RgbaImage, std::string> decode_png(std::string_view bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string message = image.message;
    png_image_free(&image);
    return tl::unexpected(std::move(message));
  }
  if (auto failure = pixel_limit_failure(image.width, image.height)) {
    png_image_free(&image);
    return tl::unexpected(std::move(*failure));
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage decoded;
  decoded.width = image.width;
  decoded.height = image.height;
  decoded.pixels.resize(std::size_t{image.width} * image.height * kRgbaBytes);
  if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return tl::unexpected(std::move(message));
  }
  return decoded;
}

// libjpeg reports a fatal error by calling error_exit, which must not
// return: it jumps back to the decode call with the formatted message.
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

// Any decoder error jumps out of this function, so it holds nothing that
// needs destroying; the pixel buffer belongs to the caller.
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
