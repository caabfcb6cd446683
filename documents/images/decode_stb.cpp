// BMP, binary PNM and Radiance HDR through stb_image. The format was told
// by its signature before coming here, and stb_image tells the same formats
// by the same leading bytes. HDR pixels are linear light and are encoded as
// sRGB the way OpenEXR's are.

#include <stb_image.h>

#include <algorithm>
#include <climits>
#include <fmt/format.h>
#include <cstring>
#include <memory>
#include <optional>

#include "documents/images/decode_formats.hpp"
#include "documents/images/picture_memory.hpp"

namespace tarvo::documents::image_formats {
namespace {

struct StbFree {
  void operator()(void* pixels) const { stbi_image_free(pixels); }
};

std::string stb_failure(std::string_view format) {
  const char* reason = stbi_failure_reason();
  return fmt::format("{} image could not be decoded: {}", format, reason != nullptr ? reason : "unknown error");
}

// stb_image reads past the end of its input as zero bytes and so makes a
// whole picture of a file that holds a few of its bytes; files too short
// for the picture their header claims are refused before it runs. A BMP
// stored without compression holds every row in full; a Radiance HDR row
// takes at least its 4-byte start and, per channel, two bytes for each
// run of up to 127 pixels (or 4 bytes a pixel stored flat).
std::optional<std::string> data_shortfall(std::string_view bytes, std::string_view format, uint64_t width,
                                          uint64_t height) {
  constexpr uint32_t kBmpRgb = 0;
  constexpr uint32_t kBmpBitFields = 3;
  constexpr std::size_t kBmpHeaderBytes = 34;
  constexpr uint32_t kBmpInfoHeaderBytes = 40;
  uint64_t needed = 0;
  if (format == "BMP") {
    if (bytes.size() < kBmpHeaderBytes) return std::string("BMP header ends early");
    // The older 12-byte header has no compression field.
    if (read_le(bytes, 14, 4) < kBmpInfoHeaderBytes) return std::nullopt;
    const uint32_t compression = read_le(bytes, 30, 4);
    if (compression != kBmpRgb && compression != kBmpBitFields) return std::nullopt;
    const uint64_t bits = read_le(bytes, 28, 2);
    needed = uint64_t{read_le(bytes, 10, 4)} + (width * bits + 31) / 32 * 4 * height;
  } else if (format == "Radiance HDR") {
    needed = height * std::min<uint64_t>(width * 4, 4 + 8 * ((width + 126) / 127));
  } else {
    return std::nullopt;
  }
  if (bytes.size() >= needed) return std::nullopt;
  return fmt::format("{} image data is too short for a picture of {}x{} pixels", format, width, height);
}

}  // namespace

Decoded decode_with_stb(std::string_view bytes, std::string_view format) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    return tl::unexpected(fmt::format("{} image is too large to decode", format));
  }
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_memory(data, length, &width, &height, &channels) == 0) return tl::unexpected(stb_failure(format));
  if (auto limit =
          pixel_limit_failure(static_cast<uint64_t>(std::max(width, 0)), static_cast<uint64_t>(std::max(height, 0)))) {
    return tl::unexpected(std::move(*limit));
  }
  // stb_image decodes into a buffer of its own (8-bit or float samples),
  // which is then copied into the picture: both together stay within the
  // pixel budget's bytes.
  const bool hdr = stbi_is_hdr_from_memory(data, length) != 0;
  const uint64_t held_bytes_per_pixel = kRgbaBytes + (hdr ? kRgbaBytes * sizeof(float) : kRgbaBytes);
  const uint64_t most_pixels = kMaxDecodedPixels * kRgbaBytes / held_bytes_per_pixel;
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > most_pixels) {
    return tl::unexpected(
        fmt::format("image of {}x{} pixels exceeds the limit of {} pixels", width, height, most_pixels));
  }
  if (auto shortfall = data_shortfall(bytes, format, static_cast<uint64_t>(width), static_cast<uint64_t>(height))) {
    return tl::unexpected(std::move(*shortfall));
  }
  RgbaImage decoded;
  const std::size_t samples = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kRgbaBytes;
  int decoded_width = 0;
  int decoded_height = 0;
  if (hdr) {
    std::unique_ptr<float, StbFree> linear(
        stbi_loadf_from_memory(data, length, &decoded_width, &decoded_height, &channels, 4));
    if (linear == nullptr) return tl::unexpected(stb_failure(format));
    if (decoded_width != width || decoded_height != height) {
      return tl::unexpected(fmt::format("{} image changed size while decoding", format));
    }
    PictureRows rows(decoded, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    auto all = rows.whole();
    if (!all) return tl::unexpected(std::move(all).error());
    for (std::size_t i = 0; i < samples; ++i) {
      (*all)[i] = i % kRgbaBytes == 3 ? unit_to_8bit(linear.get()[i]) : linear_to_srgb8(linear.get()[i]);
    }
  } else {
    std::unique_ptr<stbi_uc, StbFree> pixels(
        stbi_load_from_memory(data, length, &decoded_width, &decoded_height, &channels, 4));
    if (pixels == nullptr) return tl::unexpected(stb_failure(format));
    if (decoded_width != width || decoded_height != height) {
      return tl::unexpected(fmt::format("{} image changed size while decoding", format));
    }
    PictureRows rows(decoded, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    auto all = rows.whole();
    if (!all) return tl::unexpected(std::move(all).error());
    std::memcpy(*all, pixels.get(), samples);
  }
  return decoded;
}

}  // namespace tarvo::documents::image_formats
