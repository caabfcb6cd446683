/*
 * Looks up each byte's high half, then its low half, in a digit table: 0xAF becomes "af".
 */
#include "common/text/hex.hpp"

namespace tarvo::common {

std::string hex_encode(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace tarvo::common
