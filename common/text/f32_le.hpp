#pragma once

// Vectors of single-precision numbers as bytes: each value's IEEE 754 bits in
// little-endian order, back to back, with nothing before or after. Stored
// embeddings of files and of memory episodes use this form, so the bytes are
// the same on every machine.

#include <cstdint>
#include <span>
#include <vector>

namespace tarvo::common {

// 4 bytes per value.
std::vector<std::uint8_t> encode_f32_le(std::span<const float> values);

// One value per whole 4 bytes; trailing bytes short of a value are ignored.
std::vector<float> decode_f32_le(std::span<const std::uint8_t> bytes);
// The same into `values`, whose storage is reused: for loops over many rows.
void decode_f32_le(std::span<const std::uint8_t> bytes, std::vector<float>& values);

}  // namespace tarvo::common
