#pragma once

// What a PNG file says about itself before any pixel is decoded: its size
// from the header chunk, and whether it is animated (an animation control
// chunk before the first image data). Deciding whether a PNG must be reduced
// costs one walk over its chunk headers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace tarvo::documents {

struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  bool animated = false;
};

// Fails with a text naming what is wrong: no PNG signature, no well-formed
// header chunk first, or chunks that run past the end of the bytes before
// the image data starts.
tl::expected<PngHeader, std::string> read_png_header(std::string_view bytes);

// The bytes of a PNG's image data chunks as their length fields give them,
// counting only chunks that lie inside the file.
uint64_t png_image_data_bytes(std::string_view bytes);

// Deflate gives at most this many bytes for each byte it reads (a match of
// 258 bytes in two bits).
inline constexpr uint64_t kDeflateMostExpansion = 1032;

// Deflate gives at most 1032 bytes for each byte it reads, so image data of
// `data_bytes` cannot hold a picture whose samples take more: the text that
// says so, or nothing when it can.
std::optional<std::string> png_data_shortfall(uint64_t data_bytes, uint32_t width, uint32_t height, int bit_depth,
                                              int channels);

}  // namespace tarvo::documents
