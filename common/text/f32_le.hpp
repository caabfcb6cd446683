#pragma once

// Vectors of single-precision numbers as bytes: each value's IEEE 754 bits in
// little-endian order, back to back, with nothing before or after. Stored
// embeddings of files and of memory episodes use this form, so the bytes are
// the same on every machine.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace tarvo::common {

// 4 bytes per value.
std::vector<std::uint8_t> encode_f32_le(std::span<const float> values);

// The value whose 4 bytes start at `bytes`.
inline float f32_le_at(const std::uint8_t* bytes) {
  std::uint32_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, bytes, 4);
  } else {
    word = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
  }
  return std::bit_cast<float>(word);
}

// One value per whole 4 bytes; trailing bytes short of a value are ignored.
std::vector<float> decode_f32_le(std::span<const std::uint8_t> bytes);
// The same into `values`, whose storage is reused: for loops over many rows.
void decode_f32_le(std::span<const std::uint8_t> bytes, std::vector<float>& values);

}  // namespace tarvo::common
