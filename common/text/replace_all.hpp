#pragma once

// Every occurrence of a non-empty text replaced, left to right; the search
// goes on after each replacement, so a replacement is never searched again.

#include <string>
#include <string_view>

namespace tarvo::common {

inline std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace tarvo::common
