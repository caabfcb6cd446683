#pragma once

// ASCII case folding for protocol texts (header names, keywords, file
// extensions): only A-Z change, whatever the locale; other bytes, UTF-8
// sequences included, stay as they are.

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

}  // namespace tarvo::common
