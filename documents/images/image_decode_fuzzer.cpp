// Feeds arbitrary bytes to the image decoders as a picture a user attached
// or a tool read: the format is told from its signature, the picture decoded
// whole and once more at the scale a small preview needs.

#include "documents/images/image_decode.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)tarvo::documents::decode_rgba_image(bytes);
  (void)tarvo::documents::decode_rgba_image_holding(
      bytes, [](std::uint32_t, std::uint32_t) { return std::pair<std::uint32_t, std::uint32_t>(64, 64); });
  return 0;
}
