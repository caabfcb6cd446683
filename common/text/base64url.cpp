/*
 * Both directions share one 64-symbol alphabet: the encoder indexes it with 6-bit values, and the
 * decoder reads its inverse, a 256-entry table built at compile time. The decoder gives nullopt
 * for text that the encoder could not have produced. Empty input gives empty output either way.
 */
#include "common/text/base64url.hpp"

#include <array>

namespace tarvo::common {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> make_decode_table() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<uint8_t, 256> kDecode = make_decode_table();

}  // namespace

std::string base64url_encode_unpadded(std::span<const uint8_t> bytes) {
  std::string out;
  // The exact symbol count, rounded up: 1 byte gives 6 / 3 = 2, 2 bytes give 10 / 3 = 3.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(group >> shift) & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t group = uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    if (rest == 2) out.push_back(kAlphabet[(group >> 6) & 63]);
  }
  return out;
}

std::string base64url_encode_unpadded(std::string_view bytes) {
  return base64url_encode_unpadded(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<uint8_t>> base64url_decode_unpadded(std::string_view text) {
  // Without this test "A" would decode to no bytes, as its six zero bits pass the final check.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  // `bits` keeps the `held` low bits not yet written. For "TQ", 19 and 16 make 1232 with 12 held;
  // 1232 >> 4 writes 77 and leaves 0.
  uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    const uint8_t value = kDecode[static_cast<uint8_t>(c)];
    if (value == kInvalid) return std::nullopt;
    bits = (bits << 6) | value;
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<uint8_t>(bits >> held));
      bits &= (1u << held) - 1;
    }
  }
  // Bits below the last whole byte must be zero, or two texts would decode
  // to the same bytes.
  if (bits != 0) return std::nullopt;
  return out;
}

}  // namespace tarvo::common
