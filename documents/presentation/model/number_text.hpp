#pragma once

// Numbers as the deck's findings write them: the shortest digits that read
// back to the same double, in two forms.

#include "common/json/json_errors.hpp"
#include "documents/text/enum_list_text.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

// Never with an exponent, without a fraction when whole: 200, 359.5, NaN.
inline std::string display_number(double value) {
  std::string text = common::float_text(value);
  if (std::string_view(text).ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

// Always with a fraction or an exponent: 100.0, 95.25, 1e-5.
inline std::string list_number(double value) {
  return std::isfinite(value) ? double_text(value) : common::float_text(value);
}

// "[100.0, 95.25]": each number by list_number.
inline std::string number_list_text(const std::vector<double>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + list_number(values[i]);
  return out + "]";
}

}  // namespace tarvo::documents
