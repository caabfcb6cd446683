#include "store/path_text.hpp"

#include "common/unicode.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarvo::store {

namespace {

// Length of the well-formed UTF-8 sequence at `pos`, or 0 when the bytes
// there do not start one. `*prefix` receives the length of the longest
// prefix that could still have been the start of a well-formed sequence
// (the "maximal subpart" that one replacement character stands for).
std::size_t sequence_length(std::string_view s, std::size_t pos, std::size_t* prefix) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(pos);
  *prefix = 1;
  if (lead < 0x80) return 1;

  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // UTF-16 surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }

  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= s.size()) return 0;
    const std::uint8_t next = byte(pos + i);
    const std::uint8_t lo = i == 1 ? low : 0x80;
    const std::uint8_t hi = i == 1 ? high : 0xBF;
    if (next < lo || next > hi) return 0;
    *prefix = i + 1;
  }
  return length;
}

}  // namespace

std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (!common::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

std::string path_display(const std::filesystem::path& path) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const std::string& bytes = path.native();
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t prefix = 0;
    const std::size_t length = sequence_length(bytes, pos, &prefix);
    if (length == 0) {
      out += kReplacement;
      pos += prefix;
    } else {
      out.append(bytes, pos, length);
      pos += length;
    }
  }
  return out;
}

}  // namespace tarvo::store
