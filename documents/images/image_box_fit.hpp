#pragma once

// The size an image takes when it is fitted into a box: thumbnails and the
// pictures sent to the model share one rule, so a preview and a model input
// never disagree about an image's shape.

#include <cstdint>

namespace tarvo::documents {

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;

  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// Scales `width` x `height` by the smaller of the two box ratios, so that the
// limiting side becomes exactly the box's; each side is rounded to the
// nearest integer (halves away from zero) and is at least 1. Small images
// are enlarged. Both sides of the image must be at least 1.
ImageSize fit_into_box(uint32_t width, uint32_t height, uint32_t box_width, uint32_t box_height);

}  // namespace tarvo::documents
