/*
 * Converts float vectors to and from little-endian bytes, with one block copy where the machine's
 * own order matches and value by value elsewhere.
 */
#include "common/text/f32_le.hpp"

#include <bit>
#include <cstring>

namespace tarvo::common {

std::vector<std::uint8_t> encode_f32_le(std::span<const float> values) {
  std::vector<std::uint8_t> bytes(values.size() * 4);
  if constexpr (std::endian::native == std::endian::little) {
    // An empty vector's data() may be null, which memcpy must not get even for zero bytes.
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  } else {
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto bits = std::bit_cast<std::uint32_t>(values[i]);
      // Lowest byte first: 1.0f, bits 0x3F800000, becomes 00 00 80 3F.
      for (std::size_t b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
  }
  return bytes;
}

void decode_f32_le(std::span<const std::uint8_t> bytes, std::vector<float>& values) {
  // Rounds down: 10 bytes give 2 values.
  values.resize(bytes.size() / 4);
  if constexpr (std::endian::native == std::endian::little) {
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
  } else {
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = f32_le_at(bytes.data() + 4 * i);
  }
}

std::vector<float> decode_f32_le(std::span<const std::uint8_t> bytes) {
  std::vector<float> values;
  decode_f32_le(bytes, values);
  return values;
}

}  // namespace tarvo::common
