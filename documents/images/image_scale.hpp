#pragma once

// Resampling of RGBA pictures to another size, the way a thumbnail filter
// does it, separately along each axis: where an axis shrinks, each target
// pixel is the average of the source area it covers (partly covered source
// pixels count by the part covered); where it grows or keeps its length,
// each target pixel is interpolated linearly between the two nearest
// source pixel centres. Channels are averaged independently.

#include <cstdint>

#include "documents/images/image_decode.hpp"

namespace tarvo::documents {

// `width` and `height` must be at least 1; a source without pixels gives
// an empty picture.
RgbaImage scale_rgba_image(const RgbaImage& source, uint32_t width, uint32_t height);

}  // namespace tarvo::documents
