/*
 * Computes a picture's box and visible part, and converts crop fractions to the whole numbers a
 * picture's XML needs. fit_image_in_frame checks its input, then takes one of three paths: an
 * explicit crop, "contain", which shrinks the box, or "cover", which trims the source. The
 * conversion functions stand apart: they accept unchecked crops and clamp them.
 */
#include "documents/presentation/model/image_fit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tarvo::documents {
namespace {

bool valid_edge(double edge) { return std::isfinite(edge) && edge >= 0 && edge < 1; }

bool positive(double value) { return std::isfinite(value) && value > 0; }

// Fractions are in units of 1/100000, rounded half away from zero.
std::int64_t units(double fraction) {
  // 0.125 becomes 12500. NaN and negatives become 0, and large values, infinity included, are
  // capped so that the cast to an integer stays defined.
  const double rounded = std::round(fraction * 100000);
  if (std::isnan(rounded) || rounded < 0) return 0;
  return rounded > 1e9 ? 1000000000 : static_cast<std::int64_t>(rounded);
}

}  // namespace

tl::expected<void, std::string> validate_crop_insets(const ImageCrop& crop) {
  const bool edges = valid_edge(crop.left) && valid_edge(crop.top) && valid_edge(crop.right) && valid_edge(crop.bottom);
  // Opposite edges of 0.5 and 0.5 would leave nothing to show, so their sum must stay below 1.
  if (!edges || !(crop.left + crop.right < 1) || !(crop.top + crop.bottom < 1)) {
    return tl::unexpected(std::string(kCropRangeError));
  }
  return {};
}

tl::expected<ImagePlacement, std::string> fit_image_in_frame(const ElementGeometry& frame, double source_width,
                                                             double source_height, std::string_view fit,
                                                             const std::optional<ImageCrop>& crop) {
  if (crop) {
    if (auto valid = validate_crop_insets(*crop); !valid) return tl::unexpected(valid.error());
  }
  if (!positive(source_width) || !positive(source_height) || !positive(frame.width) || !positive(frame.height) ||
      (fit != "contain" && fit != "cover")) {
    return tl::unexpected(std::string(kImageFitError));
  }
  // Starts as the whole frame with nothing cut; the paths below change only what differs.
  ImagePlacement placed{frame.x, frame.y, frame.width, frame.height};
  if (crop) {
    placed.left = crop->left;
    placed.top = crop->top;
    placed.right = crop->right;
    placed.bottom = crop->bottom;
    return placed;
  }
  const double a = source_width / source_height;
  const double g = frame.width / frame.height;
  if (fit == "contain") {
    // A 400x200 source in a 100x100 frame has a = 2 and g = 1: the height becomes 50 and y moves
    // down by 25.
    if (a > g) {
      placed.height = frame.width / a;
      placed.y = frame.y + (frame.height - placed.height) / 2;
    } else {
      placed.width = a * frame.height;
      placed.x = frame.x + (frame.width - placed.width) / 2;
    }
    return placed;
  }
  // + 0.0 turns a negative zero into zero.
  if (a > g) {
    // The same 400x200 source under "cover" loses (1 - 1/2) / 2 = 0.25 on the left and on the
    // right, leaving its middle half.
    placed.left = placed.right = (1 - g / a) / 2 + 0.0;
  } else {
    placed.top = placed.bottom = (1 - a / g) / 2 + 0.0;
  }
  return placed;
}

SourceRect crop_to_src_rect(const ImageCrop& crop) {
  const std::int64_t l = std::min<std::int64_t>(units(crop.left), 99999);
  const std::int64_t t = std::min<std::int64_t>(units(crop.top), 99999);
  // The right edge gets what the left one leaves: 0.7 and 0.6 give 70000 and 29999, so one unit of
  // 100000 remains.
  const std::int64_t r = std::min<std::int64_t>(units(crop.right), 99999 - l);
  const std::int64_t b = std::min<std::int64_t>(units(crop.bottom), 99999 - t);
  return {static_cast<std::uint32_t>(l), static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(r),
          static_cast<std::uint32_t>(b)};
}

std::string src_rect_xml(const ImageCrop& crop) {
  const SourceRect rect = crop_to_src_rect(crop);
  // Tested after rounding, so a crop too small to reach one unit also yields no element.
  if (rect.l + rect.t + rect.r + rect.b == 0) return {};
  return fmt::format(R"(<a:srcRect l="{}" t="{}" r="{}" b="{}"/>)", rect.l, rect.t, rect.r, rect.b);
}

}  // namespace tarvo::documents
