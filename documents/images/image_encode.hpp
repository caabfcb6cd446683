#pragma once

// Encoding of 8-bit RGBA pictures into PNG and baseline JPEG files, in
// memory. Nothing but the pixels is written: no metadata, no colour
// profile.

#include <string>
#include <tl/expected.hpp>

#include "documents/images/image_decode.hpp"

namespace tarvo::documents {

// A JPEG frame cannot be wider or taller than this.
inline constexpr uint32_t kMaxJpegSide = 65'535;

// RGBA PNG with libpng's default compression. The error is the encoder's
// own text.
tl::expected<std::string, std::string> encode_png(const RgbaImage& image);

// Baseline JPEG of the colour channels (alpha is ignored) at `quality`
// (1 to 100, standard scaling of the quantisation tables). A side of 0 or
// above 65,535 pixels fails.
tl::expected<std::string, std::string> encode_jpeg(const RgbaImage& image, int quality);

}  // namespace tarvo::documents
