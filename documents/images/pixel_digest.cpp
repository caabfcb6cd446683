/*
 * Decodes the bytes to RGBA and hashes the pixels alone, so 2x8 and 4x4 pictures with equal pixel
 * bytes share a digest.
 */
#include "documents/images/pixel_digest.hpp"

#include <span>

#include "common/crypto/sha256.hpp"
#include "documents/images/image_decode.hpp"

namespace tarvo::documents {

tl::expected<std::string, std::string> image_pixel_digest(std::string_view bytes) {
  auto image = decode_rgba_image(bytes);
  if (!image) return tl::unexpected(std::move(image.error()));
  return common::sha256_hex(std::span<const uint8_t>(image->pixels));
}

}  // namespace tarvo::documents
