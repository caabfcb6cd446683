/*
 * Converts text between UTF-8 and UTF-16 held as little-endian bytes. Encoding cannot fail, since
 * next_scalar turns invalid input into U+FFFD, while decoding stops with an error at the first
 * unpaired surrogate. Both directions handle one scalar value per step.
 */
#include "common/text/utf16.hpp"

#include "common/text/unicode.hpp"

namespace tarvo::common {
namespace {

void put_unit(std::string& out, char16_t unit) {
  out.push_back(static_cast<char>(unit & 0xff));
  out.push_back(static_cast<char>(unit >> 8));
}

}  // namespace

std::string utf8_to_utf16le(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (std::size_t index = 0; index < text.size();) {
    const char32_t scalar = next_scalar(text, index);
    if (scalar < 0x10000) {
      put_unit(out, static_cast<char16_t>(scalar));
    } else {
      // Above U+FFFF the value less 0x10000 has 20 bits, ten for each surrogate: U+1F600 leaves
      // 0xF600, giving 0xD83D and 0xDE00.
      const char32_t rest = scalar - 0x10000;
      put_unit(out, static_cast<char16_t>(0xd800 + (rest >> 10)));
      put_unit(out, static_cast<char16_t>(0xdc00 + (rest & 0x3ff)));
    }
  }
  return out;
}

tl::expected<std::string, std::string> utf16le_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  auto unit_at = [&](std::size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t unit = unit_at(i);
    // The low half of a valid pair is skipped below, so a low surrogate met here has no high one
    // before it.
    if (unit >= 0xdc00 && unit <= 0xdfff) return tl::unexpected(std::string("unpaired surrogate found"));
    if (unit >= 0xd800 && unit <= 0xdbff) {
      if (i + 1 >= units) return tl::unexpected(std::string("unpaired surrogate found"));
      const char16_t low = unit_at(i + 1);
      if (low < 0xdc00 || low > 0xdfff) return tl::unexpected(std::string("unpaired surrogate found"));
      append_utf8(out, 0x10000 + ((char32_t(unit) - 0xd800) << 10) + (char32_t(low) - 0xdc00));
      ++i;
      continue;
    }
    append_utf8(out, unit);
  }
  return out;
}

}  // namespace tarvo::common
