/*
 * Walks a PNG's chunks by their length fields alone, inflating nothing and comparing no CRC. One
 * walk stops at the first image data and yields size and animation; the other starts again after
 * the signature, without checking it, and sums the image data to the end. Such a sum is what the
 * shortfall check weighs against the picture's size.
 */
#include "documents/images/decode/png_header.hpp"

#include <cstddef>

#include <fmt/format.h>

namespace tarvo::documents {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n"sv;
// Length, type, data and CRC: a chunk without data takes twelve bytes.
constexpr std::size_t kChunkOverhead = 12;
constexpr uint32_t kHeaderDataLength = 13;

constexpr std::string_view kNotPng = "not a PNG file";
constexpr std::string_view kBadHeader = "PNG header chunk is missing or damaged";
constexpr std::string_view kEndsEarly = "PNG data ends early";

uint32_t big_endian_32(std::string_view bytes, std::size_t at) {
  uint32_t value = 0;
  // The cast keeps a byte of 0x80 or more from sign-extending over the higher bits; 00 00 01 02
  // gives 258. Callers make sure four bytes remain.
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

}  // namespace

tl::expected<PngHeader, std::string> read_png_header(std::string_view bytes) {
  if (!bytes.starts_with(kPngSignature)) return tl::unexpected(std::string(kNotPng));
  std::size_t at = kPngSignature.size();
  // The size test comes first, so the reads after it stay inside the 33 bytes it demands.
  if (bytes.size() < at + kChunkOverhead + kHeaderDataLength || big_endian_32(bytes, at) != kHeaderDataLength ||
      bytes.substr(at + 4, 4) != "IHDR") {
    return tl::unexpected(std::string(kBadHeader));
  }
  PngHeader header{.width = big_endian_32(bytes, at + 8), .height = big_endian_32(bytes, at + 12)};
  if (header.width == 0 || header.height == 0) return tl::unexpected(std::string(kBadHeader));
  at += kChunkOverhead + kHeaderDataLength;
  // An animated PNG announces itself before its first image data.
  for (;;) {
    // `at` never passes the end, so this subtraction cannot wrap.
    if (bytes.size() - at < kChunkOverhead) return tl::unexpected(std::string(kEndsEarly));
    const uint32_t length = big_endian_32(bytes, at);
    const std::string_view type = bytes.substr(at + 4, 4);
    if (type == "acTL") header.animated = true;
    // Returns before the length check, so a file cut off inside its image data still gives its
    // header.
    if (type == "IDAT" || type == "IEND" || header.animated) return header;
    if (length > bytes.size() - at - kChunkOverhead) return tl::unexpected(std::string(kEndsEarly));
    at += kChunkOverhead + length;
  }
}

uint64_t png_image_data_bytes(std::string_view bytes) {
  uint64_t total = 0;
  // Input shorter than the signature fails the first test, before the subtraction could wrap.
  for (std::size_t at = kPngSignature.size(); at < bytes.size() && bytes.size() - at >= kChunkOverhead;) {
    const uint64_t length = big_endian_32(bytes, at);
    // A chunk cut off by the end of the file adds nothing, not even the part present.
    if (length > bytes.size() - at - kChunkOverhead) break;
    if (bytes.substr(at + 4, 4) == "IDAT") total += length;
    at += static_cast<std::size_t>(length) + kChunkOverhead;
  }
  return total;
}

std::optional<std::string> png_data_shortfall(uint64_t data_bytes, uint32_t width, uint32_t height, int bit_depth,
                                              int channels) {
  const uint64_t stored_bits = uint64_t{width} * height * static_cast<uint64_t>(bit_depth) * static_cast<uint64_t>(channels);
  // 1000x1000 with four 8-bit channels takes 4,000,000 bytes: 3,876 data bytes pass, 3,875 do not.
  // Row filter bytes are not counted, which errs towards accepting.
  if (data_bytes * kDeflateMostExpansion >= stored_bits / 8) return std::nullopt;
  return fmt::format("PNG image data is too short for a picture of {}x{} pixels", width, height);
}

}  // namespace tarvo::documents
