#pragma once

// Pictures for the model input: one image file, in whatever raster format
// and orientation, made into a PNG or JPEG data URL that fits a byte budget.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace tarvo::documents {

// Sources larger than this are not looked at.
inline constexpr std::size_t kMaxPreviewSourceBytes = 52'428'800;
// A budget below this gives nothing; above the ceiling it is lowered to it.
inline constexpr uint64_t kMinPreviewBudget = 32'768;
inline constexpr uint64_t kPreviewBudgetCeiling = 393'216;
// The longer side of a preview starts at this limit and shrinks by a
// quarter while the limit is above the floor.
inline constexpr uint32_t kPreviewSideLimit = 1536;
inline constexpr uint32_t kPreviewSideFloor = 512;

inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";
inline constexpr std::string_view kJpegDataUrlPrefix = "data:image/jpeg;base64,";

// An image made ready for the model input: its data URL and the encoded
// byte count (before Base64) charged against the image budget.
struct EncodedPreview {
  std::string data_url;
  uint64_t byte_count = 0;
};

// The source itself when it is a PNG or JPEG that fits the budget (and,
// unless `keep_dimensions`, whose upright longer side is at most 1536
// pixels); otherwise an upright copy, scaled to fit the side limit unless
// `keep_dimensions`, encoded as PNG when some pixel is not fully opaque and
// as JPEG at quality 90, 82 or 75 otherwise, taking the first that fits.
// Without `keep_dimensions` the side limit shrinks (1536, 1152, 864, 648,
// 486) until a rendition fits. Nothing when the source is too large, the
// budget too small, the image cannot be decoded or nothing fits.
std::optional<EncodedPreview> encode_model_image_preview(std::string_view source, uint64_t budget,
                                                         bool keep_dimensions);

// Why no preview was made: the picture cannot be made at all (`undecodable`:
// the decoder's text, or a source over the size looked at), which another
// round would not change; or it can, and the round has no room for it now
// (its byte budget, or the picture memory decodes share).
struct PreviewRefusal {
  bool undecodable = false;
  std::string reason;
};

inline constexpr std::string_view kPreviewBudgetSpent = "the model round's image budget is spent";

// encode_model_image_preview, saying why when it gives nothing.
tl::expected<EncodedPreview, PreviewRefusal> make_model_image_preview(std::string_view source, uint64_t budget,
                                                                      bool keep_dimensions);

// Whether a picture decodes, as the shown picture its preview is made from
// (shown_picture.hpp, so the preview that follows decodes nothing again):
// nothing when it does or when it cannot be told now (the shared picture
// memory is taken), else the decoder's text.
std::optional<std::string> preview_decode_failure(std::string_view source);

}  // namespace tarvo::documents
