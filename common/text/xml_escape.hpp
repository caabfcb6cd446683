#pragma once

// Text as XML character data or attribute value: the five predefined
// entities for "&", "<", ">", "'" and '"'; every other byte as it is.

#include <string>
#include <string_view>

namespace tarvo::common {

inline std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace tarvo::common
