#pragma once

// The character classes and percent-encoding of the URL module. Internal to
// common/url/url.cpp and common/url/url_host.cpp.

#include "common/url/percent_encoding.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::common::url_detail {

using common::percent_decode;

inline bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
inline char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
std::string lower(std::string_view text);

// The percent-encode sets of the URL Standard.
bool in_c0_control_set(uint8_t c);
bool in_fragment_set(uint8_t c);
bool in_query_set(uint8_t c);
bool in_special_query_set(uint8_t c);
bool in_path_set(uint8_t c);
bool in_userinfo_set(uint8_t c);

// Appends `c`, as "%XX" when it is in the set.
template <class InSet>
void append_encoded(std::string& out, uint8_t c, InSet in_set) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  if (in_set(c)) {
    out.push_back('%');
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

template <class InSet>
std::string encode(std::string_view text, InSet in_set) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) append_encoded(out, static_cast<uint8_t>(c), in_set);
  return out;
}

}  // namespace tarvo::common::url_detail
