#pragma once

#include <string_view>

namespace tarvo::common {

// Whether `a` and `b` hold the same bytes, in a time that depends only on
// their sizes (for comparing secrets and their digests).
inline bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace tarvo::common
