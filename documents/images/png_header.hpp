#pragma once

// What a PNG file says about itself before any pixel is decoded: its size
// from the header chunk, and whether it is animated (an animation control
// chunk before the first image data). Deciding whether a PNG must be reduced
// costs one walk over its chunk headers.

#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace tarvo::assistant {

struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  bool animated = false;
};

// Fails with a text naming what is wrong: no PNG signature, no well-formed
// header chunk first, or chunks that run past the end of the bytes before
// the image data starts.
tl::expected<PngHeader, std::string> read_png_header(std::string_view bytes);

}  // namespace tarvo::assistant
