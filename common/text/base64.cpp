#include "common/text/base64.hpp"

#include <fmt/format.h>

#include <array>

namespace tarvo::common {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> make_decode_table() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<uint8_t, 256> kDecode = make_decode_table();

std::string invalid_symbol(uint8_t byte, size_t offset) {
  return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

uint8_t at(std::string_view text, size_t i) { return static_cast<uint8_t>(text[i]); }

// The last group of up to four symbols, where padding may appear and where
// the canonical checks apply. `start` is its offset in the whole text.
tl::expected<void, std::string> decode_last_group(std::string_view text, size_t start,
                                                  std::vector<uint8_t>& out) {
  std::array<uint8_t, 4> values{};
  size_t symbols = 0;
  size_t padding = 0;
  size_t first_padding = 0;
  uint8_t last_symbol = 0;
  for (size_t i = start; i < text.size(); ++i) {
    const uint8_t c = at(text, i);
    if (c == kPad) {
      // Padding may only stand where two or three symbols came before it.
      if (i - start < 2) return tl::unexpected(invalid_symbol(c, i));
      if (padding == 0) first_padding = i;
      ++padding;
      continue;
    }
    if (padding > 0) return tl::unexpected(invalid_symbol(kPad, first_padding));
    if (kDecode[c] == kInvalid) return tl::unexpected(invalid_symbol(c, i));
    values[symbols++] = kDecode[c];
    last_symbol = c;
  }
  if (symbols < 2) return tl::unexpected(fmt::format("Invalid input length: {}", start + symbols));
  if ((symbols + padding) % 4 != 0) return tl::unexpected(std::string("Invalid padding"));

  const uint32_t bits = (uint32_t{values[0]} << 18) | (uint32_t{values[1]} << 12) |
                        (uint32_t{values[2]} << 6) | uint32_t{values[3]};
  const size_t byte_count = symbols * 6 / 8;
  // Bits below the last whole byte must be zero, or a second text would
  // decode to the same bytes.
  const uint32_t leftover_mask = (uint32_t{1} << (24 - 8 * byte_count)) - 1;
  if ((bits & leftover_mask) != 0) {
    return tl::unexpected(
        fmt::format("Invalid last symbol {}, offset {}.", last_symbol, start + symbols - 1));
  }
  for (size_t i = 0; i < byte_count; ++i) out.push_back(static_cast<uint8_t>(bits >> (16 - 8 * i)));
  return {};
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(kAlphabet[(group >> 6) & 63]);
    out.push_back(kAlphabet[group & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t group = uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : kPad);
    out.push_back(kPad);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

tl::expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text) {
  std::vector<uint8_t> out;
  if (text.empty()) return out;

  const size_t rest = text.size() % 4;
  // A stray last byte (a line break, say) is named as such rather than
  // reported as a bad length.
  if (rest == 1) {
    const uint8_t last = at(text, text.size() - 1);
    if (last != kPad && kDecode[last] == kInvalid) {
      return tl::unexpected(invalid_symbol(last, text.size() - 1));
    }
  }
  // Every whole group but the last cannot hold padding.
  const size_t body = rest == 0 ? text.size() - 4 : text.size() - rest;
  out.reserve(body / 4 * 3 + 3);
  for (size_t i = 0; i < body; i += 4) {
    uint32_t group = 0;
    for (size_t j = i; j < i + 4; ++j) {
      const uint8_t value = kDecode[at(text, j)];
      if (value == kInvalid) return tl::unexpected(invalid_symbol(at(text, j), j));
      group = (group << 6) | value;
    }
    out.push_back(static_cast<uint8_t>(group >> 16));
    out.push_back(static_cast<uint8_t>(group >> 8));
    out.push_back(static_cast<uint8_t>(group));
  }
  auto last = decode_last_group(text, body, out);
  if (!last) return tl::unexpected(std::move(last).error());
  return out;
}

}  // namespace tarvo::common
