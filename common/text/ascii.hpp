#pragma once

// ASCII helpers for protocol texts (header names and values, keywords, file
// extensions), independent of the locale. Case folding changes only A-Z;
// other bytes, UTF-8 sequences included, stay as they are.

#include <algorithm>
#include <string>
#include <string_view>

namespace tarvo::common {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Visible ASCII: 0x21 '!' to 0x7E '~', so no space, no control, no DEL and
// nothing outside ASCII. What a token-like value (a request id) may hold.
constexpr bool is_visible_ascii(char c) { return c >= 0x21 && c <= 0x7E; }

inline bool is_visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return is_visible_ascii(c); });
}

// Plain header text: visible ASCII, space and tab. What an HTTP header value
// that is read as text, or signed, may hold.
constexpr bool is_plain_header_char(char c) { return c == '\t' || c == ' ' || is_visible_ascii(c); }

inline bool is_plain_header_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return is_plain_header_char(c); });
}

}  // namespace tarvo::common
