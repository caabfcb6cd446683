#pragma once

// A picture as it is shown: the model's preview of it, a window's preview and
// an attachment's thumbnail are all made from one decode of the file, kept
// for a while by the file's content, so the roads of one turn that show the
// same picture (view_image and its delivery, an attachment staged and then
// sent, a cited picture's thumbnail) decode it once between them.

#include "documents/images/image_decode.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace tarvo::documents {

// The largest side anything is shown at: the model's preview and the
// windows' preview box.
inline constexpr uint32_t kShownPictureSide = 1536;

// What is kept of the decoded pictures: their pixels, at most this many
// bytes together (nine pictures of a round at the full side).
inline constexpr uint64_t kShownPicturesKept = uint64_t{96} << 20;

struct ShownPicture {
  // The picture fitted into kShownPictureSide x kShownPictureSide when it is
  // larger (a JPEG decoded at the smallest of its scales that holds the fit),
  // as it is when it fits; as stored, not turned upright.
  RgbaImage image;
  // The picture's own size.
  uint32_t full_width = 0;
  uint32_t full_height = 0;
};

// The shown picture of the file's bytes, decoded on the first call and
// kept (the decoder's text when it cannot be decoded, kept too); a call
// while another thread decodes the same bytes waits for that decode. A
// failure that another moment could change (the shared picture memory
// taken, the decode stopped or out of time) is not kept.
tl::expected<std::shared_ptr<const ShownPicture>, std::string> shown_picture(std::string_view bytes);

// The shown picture scaled to the size `target` gives for the picture's own
// size (small pictures are enlarged when the target is larger).
tl::expected<RgbaImage, std::string> shown_picture_at(std::string_view bytes, const TargetSize& target);

}  // namespace tarvo::documents
