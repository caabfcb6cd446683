// farbfeld: "farbfeld", width and height as big-endian 32-bit numbers, then
// rows of 16-bit big-endian R, G, B, A samples. Each sample keeps its high
// byte, as 16-bit PNG samples do.

#include <fmt/format.h>

#include "documents/images/decode/decode_formats.hpp"
#include "documents/images/picture_memory.hpp"

namespace tarvo::documents::image_formats {
namespace {

constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kPixelBytes = 8;

}  // namespace

Decoded decode_farbfeld(std::string_view bytes) {
  if (bytes.size() < kHeaderBytes) return tl::unexpected(std::string("farbfeld header ends early"));
  const uint32_t width = read_be(bytes, 8, 4);
  const uint32_t height = read_be(bytes, 12, 4);
  if (auto limit = pixel_limit_failure(width, height)) return tl::unexpected(std::move(*limit));
  const uint64_t pixel_count = uint64_t{width} * height;
  if (bytes.size() - kHeaderBytes < pixel_count * kPixelBytes) {
    return tl::unexpected(fmt::format("farbfeld image of {}x{} pixels is truncated", width, height));
  }
  RgbaImage decoded;
  PictureRows rows(decoded, width, height);
  if (auto all = rows.whole(); !all) return tl::unexpected(std::move(all).error());
  const char* sample = bytes.data() + kHeaderBytes;
  for (uint8_t& out : decoded.pixels) {
    out = static_cast<uint8_t>(*sample);
    sample += 2;
  }
  return decoded;
}

}  // namespace tarvo::documents::image_formats
