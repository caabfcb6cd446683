// WebP through libwebp, lossy or lossless, with or without alpha. An
// animated file is refused: its frames need compositing on a canvas.

#include <webp/decode.h>

#include <algorithm>
#include <fmt/format.h>

#include "assistant/image/decode_formats.hpp"

namespace tarvo::assistant::image_formats {
namespace {

// Called only with a failed status, so VP8_STATUS_OK has no case of its own.
std::string_view status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "damaged bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "data ends early";
    default: return "unknown error";
  }
}

}  // namespace

Decoded decode_webp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  WebPBitstreamFeatures features{};
  // Parses just the header, so an animated or oversized picture is turned down before memory for
  // its pixels is allocated.
  const VP8StatusCode header = WebPGetFeatures(data, bytes.size(), &features);
  if (header != VP8_STATUS_OK) {
    return tl::unexpected(fmt::format("WebP image could not be decoded: {}", status_text(header)));
  }
  if (features.has_animation != 0) return tl::unexpected(std::string("animated WebP images are not supported"));
  // The header's sizes are signed: without the clamp to 0, a width of -1 would turn into 2^64 - 1
  // in the cast.
  if (auto limit = pixel_limit_failure(static_cast<uint64_t>(std::max(features.width, 0)),
                                       static_cast<uint64_t>(std::max(features.height, 0)))) {
    return tl::unexpected(std::move(*limit));
  }
  RgbaImage decoded;
  decoded.width = static_cast<uint32_t>(features.width);
  decoded.height = static_cast<uint32_t>(features.height);
  // Widened before multiplying, so the product is not cut to 32 bits. Rows are packed without
  // padding: at 4 bytes per pixel, 100 x 50 gives a stride of 400 and a buffer of 20000 bytes.
  const std::size_t stride = std::size_t{decoded.width} * kRgbaBytes;
  decoded.pixels.resize(stride * decoded.height);
  // A good header does not prove the picture data whole; that shows only here. The call returns
  // null without a status code, hence the fixed message, and the partly filled buffer is dropped.
  if (WebPDecodeRGBAInto(data, bytes.size(), decoded.pixels.data(), decoded.pixels.size(), static_cast<int>(stride)) ==
      nullptr) {
    return tl::unexpected(std::string("WebP image could not be decoded: damaged or truncated data"));
  }
  return decoded;
}

}  // namespace tarvo::assistant::image_formats
