/*
 * Fits an image into a box by scaling both sides with one ratio, which keeps its shape up to
 * rounding.
 */
#include "documents/images/image_box_fit.hpp"

#include <algorithm>
#include <cmath>

namespace tarvo::documents {
namespace {

uint32_t scaled_side(uint32_t side, double ratio) {
  const double scaled = std::round(static_cast<double>(side) * ratio);
  // A 1000x1 image in a 100x100 box has ratio 0.1, so its height rounds to 0 and is raised to 1
  // here.
  return static_cast<uint32_t>(std::clamp(scaled, 1.0, 4294967295.0));
}

}  // namespace

ImageSize fit_into_box(uint32_t width, uint32_t height, uint32_t box_width, uint32_t box_height) {
  // 400x200 in a 100x100 box takes min(0.25, 0.5), giving 100x50; the larger ratio would overflow
  // the width.
  const double ratio = std::min(static_cast<double>(box_width) / width, static_cast<double>(box_height) / height);
  return {scaled_side(width, ratio), scaled_side(height, ratio)};
}

}  // namespace tarvo::documents
