/*
 * Fits a picture file into a byte budget, as a data URL. make_model_image_preview decodes the
 * source, turns it upright and takes the first result that fits: the file's own bytes, or a new
 * encoding at falling JPEG quality and, if dimensions may change, falling size. Its refusals carry
 * a flag that tells a fault of the file from a passing shortage. encode_model_image_preview drops
 * that reason, while preview_decode_failure only asks whether the picture decodes.
 */
#include "documents/images/model_image_preview.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "common/text/base64.hpp"
#include "documents/images/decode/decode_work.hpp"
#include "documents/images/image_box_fit.hpp"
#include "documents/images/image_decode.hpp"
#include "documents/images/image_encode.hpp"
#include "documents/images/image_orientation.hpp"
#include "documents/images/image_scale.hpp"
#include "documents/images/picture_memory.hpp"
#include "documents/images/shown_picture.hpp"

namespace tarvo::documents {
namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kJpegSignature = "\xFF\xD8\xFF";
constexpr std::array<int, 3> kJpegQualities = {90, 82, 75};
constexpr std::size_t kRgbaBytes = 4;

// The count is that of the raw bytes, which is what budgets are compared with; Base64 makes the
// URL about a third longer.
EncodedPreview data_url(std::string_view prefix, std::string_view bytes) {
  std::string url(prefix);
  url += common::base64_encode(bytes);
  return {std::move(url), bytes.size()};
}

bool has_transparency(const RgbaImage& image) {
  for (std::size_t at = 3; at < image.pixels.size(); at += kRgbaBytes) {
    if (image.pixels[at] != 0xFF) return true;
  }
  return false;
}

// The whole picture scaled by one factor so that it fits `limit` x `limit`
// (a smaller picture is enlarged), each side rounded and at least 1.
RgbaImage fit_inside(const RgbaImage& image, uint32_t limit) {
  const ImageSize size = fit_into_box(image.width, image.height, limit, limit);
  return scale_rgba_image(image, size.width, size.height);
}

// Transparent pictures must be PNG, since encode_jpeg drops alpha, and get a single try because
// encode_png has no quality to lower. Opaque ones step down through the qualities until one fits;
// an encoder error ends the search at once.
std::optional<EncodedPreview> encode_within(const RgbaImage& image, uint64_t budget) {
  if (has_transparency(image)) {
    const auto png = encode_png(image);
    if (png && png->size() <= budget) return data_url(kPngDataUrlPrefix, *png);
    return std::nullopt;
  }
  for (const int quality : kJpegQualities) {
    const auto jpeg = encode_jpeg(image, quality);
    if (!jpeg) return std::nullopt;
    if (jpeg->size() <= budget) return data_url(kJpegDataUrlPrefix, *jpeg);
  }
  return std::nullopt;
}

}  // namespace

namespace {

static_assert(kShownPictureSide == kPreviewSideLimit, "the largest rendition is made from the shown picture");

// The flag is false because the file is not at fault: a larger budget may still take it.
tl::unexpected<PreviewRefusal> no_room() { return tl::unexpected(PreviewRefusal{false, std::string(kPreviewBudgetSpent)}); }

// A decode's failure: one of the moment (the shared picture memory, a
// stop) lets another round try again; any other is the file's own.
tl::unexpected<PreviewRefusal> not_decoded(std::string reason) {
  const bool later = reason == kPictureMemorySpent || reason == kDecodeStopped;
  return tl::unexpected(PreviewRefusal{!later, std::move(reason)});
}

}  // namespace

tl::expected<EncodedPreview, PreviewRefusal> make_model_image_preview(std::string_view source, uint64_t budget,
                                                                      bool keep_dimensions) {
  if (source.size() > kMaxPreviewSourceBytes) {
    return tl::unexpected(PreviewRefusal{true, "the file is larger than the 50 MB a picture may be"});
  }
  if (budget < kMinPreviewBudget) return no_room();
  budget = std::min(budget, kPreviewBudgetCeiling);
  // The renditions that fit the side limit are all made from the picture
  // every road shows, decoded once; only the full size needs its own decode.
  RgbaImage picture;
  // Longest side of the file's own picture; the shown copy may be smaller, so its sides would not
  // tell. A quarter turn does not change it.
  uint32_t full_side = 0;
  if (keep_dimensions) {
    auto decoded = decode_rgba_image(source);
    if (!decoded) return not_decoded(std::move(decoded).error());
    picture = std::move(*decoded);
    full_side = std::max(picture.width, picture.height);
  } else {
    auto shown = shown_picture(source);
    if (!shown) return not_decoded(std::move(shown).error());
    picture = (*shown)->image;
    full_side = std::max((*shown)->full_width, (*shown)->full_height);
  }
  const RgbaImage image = apply_orientation(std::move(picture), image_orientation(source));

  const bool png = source.starts_with(kPngSignature);
  const bool jpeg = source.starts_with(kJpegSignature);
  const bool fits_side = full_side <= kPreviewSideLimit;
  // The file's bytes are reused only for PNG and JPEG, and only after the decode above succeeded.
  // With keep_dimensions false, a 1200 x 800 JPEG within the budget passes as it is, while a 3000
  // x 2000 one is scaled.
  if (source.size() <= budget && (keep_dimensions || fits_side) && (png || jpeg)) {
    return data_url(png ? kPngDataUrlPrefix : kJpegDataUrlPrefix, source);
  }

  if (keep_dimensions) {
    if (auto preview = encode_within(image, budget)) return std::move(*preview);
    return no_room();
  }
  // Limits run 1536, 1152, 864 and so on; the first at or below the floor is still tried before
  // giving up. Every round scales from `image`, so losses do not add up.
  for (uint32_t limit = kPreviewSideLimit;; limit = limit * 3 / 4) {
    if (auto preview = encode_within(fit_inside(image, limit), budget)) return std::move(*preview);
    if (limit <= kPreviewSideFloor) return no_room();
  }
}

std::optional<EncodedPreview> encode_model_image_preview(std::string_view source, uint64_t budget,
                                                         bool keep_dimensions) {
  auto preview = make_model_image_preview(source, budget, keep_dimensions);
  if (!preview) return std::nullopt;
  return std::move(*preview);
}

std::optional<std::string> preview_decode_failure(std::string_view source) {
  auto shown = shown_picture(source);
  // Spent picture memory says nothing about the file, so it is not reported as a failure.
  if (shown || shown.error() == kPictureMemorySpent) return std::nullopt;
  return std::move(shown).error();
}

}  // namespace tarvo::documents
