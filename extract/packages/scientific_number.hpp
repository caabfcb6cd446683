#pragma once

// A stored number as a workbook's scientific format shows it: the mantissa
// with the format's digits, the exponent with its sign and width, the
// format's texts around them ("0.00E+000" shows 1e-12 as "1.00E-012").

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::extract {

// The number under the format code's section for its sign (a negative
// number takes the second section when there is one, else the first with a
// minus before it). With more than one integer place ("##0.0E+0") the
// exponent is a multiple of their count, as in engineering notation.
// Nothing when the text is no finite number or the section has no "E+",
// "E-", "e+" or "e-".
std::optional<std::string> scientific_text(std::string_view number, std::string_view code);

}  // namespace tarvo::extract
