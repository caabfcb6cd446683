#pragma once

// 8-bit RGBA pictures to and from PNG files in memory, as the window
// capture writes them: libpng's fastest compression level with adaptive
// row filtering, no colour profile, no metadata.

#include <tl/expected.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarvo::platform {

struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // rows packed, 4 bytes a pixel
};

inline constexpr std::uint64_t kMaxDecodedPictureBytes = 512ull * 1024 * 1024;

// The encoder's own text on failure.
tl::expected<std::vector<std::uint8_t>, std::string> encode_png_fast(const RgbaPicture& picture);

// True when the bytes start with the PNG signature.
bool has_png_signature(std::span<const std::uint8_t> bytes);

// Width and height from the header alone; the decoder's text on failure.
tl::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> png_header_size(
    std::span<const std::uint8_t> bytes);

// The whole picture as RGBA; refused before decoding when it would take
// more than 512 MiB.
tl::expected<RgbaPicture, std::string> decode_png_rgba(std::span<const std::uint8_t> bytes);

}  // namespace tarvo::platform
