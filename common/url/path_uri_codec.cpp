/*
 * Converts path text between UTF-8 and little-endian UTF-16 bytes, and tests URI segments for
 * escapes, drive letters and ASCII equality. The tests look at the text as written, without
 * decoding it, and no function keeps state between calls.
 */
#include "common/url/path_uri_codec.hpp"

#include "common/text/unicode.hpp"

namespace tarvo::common::path_uri_detail {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

bool has_escape(std::string_view text) { return text.find('%') != std::string_view::npos; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_drive_segment(std::string_view segment) {
  if (segment.size() == 2) return is_ascii_letter(segment[0]) && segment[1] == ':';
  // The escaped colon is compared as text, so "C%3A" passes while "%43:" does not.
  return segment.size() == 4 && is_ascii_letter(segment[0]) && (segment.substr(1) == "%3A" || segment.substr(1) == "%3a");
}

bool ascii_equal_ignoring_case(std::string_view first, std::string_view second) {
  if (first.size() != second.size()) return false;
  for (size_t i = 0; i < first.size(); ++i) {
    if (lower(first[i]) != lower(second[i])) return false;
  }
  return true;
}

std::string utf16le_bytes(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  const auto put = [&](uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xff));
    out.push_back(static_cast<char>(unit >> 8));
  };
  size_t index = 0;
  while (index < utf8.size()) {
    const char32_t scalar = common::next_scalar(utf8, index);
    if (scalar >= 0x10000) {
      // U+1F600 leaves 0xF600 here, which splits into the units 0xD83D and 0xDE00.
      const uint32_t value = scalar - 0x10000;
      put(0xd800 + (value >> 10));
      put(0xdc00 + (value & 0x3ff));
    } else {
      put(scalar);
    }
  }
  return out;
}

std::string utf16le_to_utf8_lossy(std::string_view bytes) {
  std::string out;
  const auto unit_at = [&](size_t i) {
    // Without the unsigned casts, bytes from 0x80 up could sign-extend and spoil the upper bits.
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) |
           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
  };
  // An odd last byte is left out, as it cannot form a unit.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const uint32_t unit = unit_at(i);
    if (unit >= 0xd800 && unit < 0xdc00 && i + 3 < bytes.size()) {
      const uint32_t next = unit_at(i + 2);
      if (next >= 0xdc00 && next < 0xe000) {
        common::append_utf8(out, 0x10000 + ((unit - 0xd800) << 10) + (next - 0xdc00));
        i += 2;
        continue;
      }
    }
    // A high surrogate without its partner uses up one unit, so the unit after it is still read on
    // its own.
    common::append_utf8(out, unit >= 0xd800 && unit < 0xe000 ? 0xfffd : unit);
  }
  return out;
}

}  // namespace tarvo::common::path_uri_detail
