#pragma once

// Where a picture lands in its frame and which part of the source shows:
// "contain" letter-boxes the whole source, "cover" fills the frame and
// crops the source symmetrically, and an explicit crop overrides both and is
// stretched over the whole frame. Crops are carried in a picture as a source
// rectangle in thousandths of a percent.

#include "documents/presentation/model/deck.hpp"
#include "documents/records/image_crop.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::documents {

inline constexpr std::string_view kCropRangeError =
    "image crop edges must be finite fractions 0 <= edge < 1; opposite edges must sum to less than 1";
inline constexpr std::string_view kImageFitError = "image fit requires positive dimensions and contain/cover";

struct ImagePlacement {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

tl::expected<ImagePlacement, std::string> fit_image_in_frame(const ElementGeometry& frame, double source_width,
                                                             double source_height, std::string_view fit,
                                                             const std::optional<ImageCrop>& crop);

tl::expected<void, std::string> validate_crop_insets(const ImageCrop& crop);

struct SourceRect {
  std::uint32_t l = 0;
  std::uint32_t t = 0;
  std::uint32_t r = 0;
  std::uint32_t b = 0;
};

// Clamped so that at least one unit of the source stays visible in each
// direction, whatever fractions come in.
SourceRect crop_to_src_rect(const ImageCrop& crop);

// `<a:srcRect l=".." t=".." r=".." b=".."/>`, or "" when nothing is cut.
std::string src_rect_xml(const ImageCrop& crop);

}  // namespace tarvo::documents
