// The RTF converter: \uN? escapes take a signed 16-bit number, so characters
// past U+FFFF go out as their two UTF-16 halves.

#include "documents/writers/rtf_from_text.hpp"

#include "common/text/unicode.hpp"

namespace tarvo::documents {
namespace {

// Turns plain text into an RTF document in one pass: backslash and braces are escaped, tabs and
// newlines become control words, and characters past ASCII go through this function. The "?" is
// what a reader without Unicode support shows instead.
void append_unicode_escape(std::string& out, std::uint32_t unit) {
  const long value = unit < 32768 ? static_cast<long>(unit) : static_cast<long>(unit) - 65536;
  out += "\\u";
  out += std::to_string(value);
  out += '?';
}

}  // namespace

std::string rtf_from_text(std::string_view text) {
  std::string out = "{\\rtf1\\ansi\\ansicpg936\\deff0\n{\\fonttbl{\\f0\\fnil\\fcharset134 SimSun;}}\n\\f0\\fs24 ";
  out.reserve(out.size() + text.size() + 16);
  std::size_t index = 0;
  while (index < text.size()) {
    const char32_t c = common::next_scalar(text, index);
    switch (c) {
      case U'\\': out += "\\\\"; break;
      case U'{': out += "\\{"; break;
      case U'}': out += "\\}"; break;
      case U'\t': out += "\\tab "; break;
      case U'\n': out += "\\par\n"; break;
      default:
        if (c <= 0x7F) {
          out.push_back(static_cast<char>(c));
        } else if (c <= 0xFFFF) {
          append_unicode_escape(out, c);
        } else {
          append_unicode_escape(out, 0xD800 + ((c - 0x10000) >> 10));
          append_unicode_escape(out, 0xDC00 + (c % 1024));
        }
    }
  }
  out += "\\par\n}";
  return out;
}

}  // namespace tarvo::documents
