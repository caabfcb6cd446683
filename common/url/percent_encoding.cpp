/*
 * Escapes and unescapes URL text byte by byte, with no regard for character boundaries.
 */
#include "common/url/percent_encoding.hpp"

#include "common/url/url_encoding.hpp"

namespace tarvo::common {

using url_detail::hex_value;
using url_detail::is_hex;

void append_path_segment_encoded(std::string& out, std::string_view segment, bool encode_backslash) {
  for (const char c : segment) {
    url_detail::append_encoded(out, static_cast<uint8_t>(c), [encode_backslash](uint8_t byte) {
      // "%" is escaped too, so a literal "%41" is written "%2541" and decodes back to "%41".
      return url_detail::in_path_set(byte) || byte == '/' || byte == '%' || (encode_backslash && byte == '\\');
    });
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      // Skips both digits; decoded bytes are not scanned again, so "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace tarvo::common
