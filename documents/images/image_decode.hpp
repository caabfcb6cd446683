#pragma once

// Decoding of image files into plain 8-bit RGBA pixels. The format is told
// by the file's leading bytes, never by its name; the picture's size is
// checked against a pixel limit from the header, before any pixel buffer is
// allocated, so a small file announcing a huge picture costs nothing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

namespace tarvo::documents {

// 512 MiB of RGBA (134,217,728 pixels), read from the header before
// anything is allocated: the allocation limit every reader of user images
// shares, far above a page rendered for inspection.
inline constexpr uint64_t kMaxDecodedPixels = 536'870'912 / 4;

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  // Four bytes per pixel (R, G, B, A), rows from top to bottom, pixels from
  // left to right, no gaps between rows.
  std::vector<uint8_t> pixels;
  // The share of the memory budget decoded pictures draw on (see
  // picture_memory.hpp) that these pixels hold; given back when the last
  // copy goes. Empty for pictures made other ways.
  std::shared_ptr<const void> held_memory{};
};

// The formats the leading bytes of a file can tell apart. AVIF, QOI and DDS
// files are recognised but not decoded.
enum class ImageFormat {
  kPng, kJpeg, kGif, kWebp, kTiff, kOpenExr, kBmp, kPnm, kRadianceHdr, kIco, kFarbfeld, kAvif, kQoi, kDds,
};

// The format whose signature the bytes begin with, from the same table the
// decoder dispatches on; nothing when no signature matches.
std::optional<ImageFormat> detect_image_format(std::string_view bytes);

// PNG, JPEG, GIF (its first frame), WebP, TIFF (its first page), OpenEXR
// (tone-mapped to sRGB), BMP, binary PNM, Radiance HDR (tone-mapped), ICO
// (its largest picture) and farbfeld; any other content fails. The error is
// the decoder's own text (or the pixel-limit text), meant for logs and tool
// results.
tl::expected<RgbaImage, std::string> decode_rgba_image(std::string_view bytes);

// The same for a picture whose sides may be at most `max_side` pixels: a
// longer one is refused from its header, before anything is decoded.
tl::expected<RgbaImage, std::string> decode_rgba_image_within(std::string_view bytes, uint32_t max_side);

// The size a picture of the given full size is to be shown at.
using TargetSize = std::function<std::pair<uint32_t, uint32_t>(uint32_t width, uint32_t height)>;

// The picture for showing at `target` of its full size: a JPEG decoded at
// the smallest of its scales (1/8, 1/4, 1/2) that still holds the target, so
// a huge photo for a small preview costs a fraction of a full decode; every
// other format decoded whole. Errors as above.
tl::expected<RgbaImage, std::string> decode_rgba_image_holding(std::string_view bytes, const TargetSize& target);

// The same, then scaled to the target.
tl::expected<RgbaImage, std::string> decode_scaled_rgba_image(std::string_view bytes, const TargetSize& target);

}  // namespace tarvo::documents
