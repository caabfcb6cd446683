#include "platform/desktop/png_rgba.hpp"

#include <png.h>

#include <cstring>

#include "common/under_jump.hpp"

namespace tarvo::platform {
namespace {

struct WriteState {
  std::vector<std::uint8_t>* out;
  std::string error;
};

void write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
  state->out->insert(state->out->end(), data, data + length);
}

void flush_nothing(png_structp) {}

void record_error(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  *error = message;
  png_longjmp(png, 1);
}

void ignore_warning(png_structp, png_const_charp) {}

}  // namespace

tl::expected<std::vector<std::uint8_t>, std::string> encode_png_fast(const RgbaPicture& picture) {
  if (picture.width == 0 || picture.height == 0 ||
      picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height * 4) {
    return tl::unexpected(std::string("pixel buffer does not match the image size"));
  }
  std::string error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, record_error, ignore_warning);
  if (png == nullptr) return tl::unexpected(std::string("cannot create the PNG writer"));
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return tl::unexpected(std::string("cannot create the PNG writer"));
  }
  std::vector<std::uint8_t> out;
  WriteState state{&out, {}};
  const bool written = common::run_under_jump(png_jmpbuf(png), [&] {
    png_set_write_fn(png, &state, write_bytes, flush_nothing);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(picture.width) * 4;
    for (std::uint32_t row = 0; row < picture.height; ++row) {
      png_write_row(png, const_cast<png_bytep>(picture.pixels.data() + row * stride));
    }
    png_write_end(png, nullptr);
  });
  png_destroy_write_struct(&png, &info);
  if (!written) return tl::unexpected(error.empty() ? std::string("cannot write the PNG") : error);
  return out;
}

bool has_png_signature(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
}

tl::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> png_header_size(
    std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string message = image.message;
    png_image_free(&image);
    return tl::unexpected(std::move(message));
  }
  const std::pair<std::uint32_t, std::uint32_t> size{image.width, image.height};
  png_image_free(&image);
  return size;
}

tl::expected<RgbaPicture, std::string> decode_png_rgba(std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string message = image.message;
    png_image_free(&image);
    return tl::unexpected(std::move(message));
  }
  image.format = PNG_FORMAT_RGBA;
  const std::uint64_t size = static_cast<std::uint64_t>(image.width) * image.height * 4;
  if (size == 0 || size > kMaxDecodedPictureBytes) {
    png_image_free(&image);
    return tl::unexpected(std::string("image exceeds the decoding limit"));
  }
  RgbaPicture picture{image.width, image.height, std::vector<std::uint8_t>(size)};
  if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return tl::unexpected(std::move(message));
  }
  return picture;
}

}  // namespace tarvo::platform
