#pragma once

// The stored form of a workbook formula: the leading "=" (and array braces)
// dropped, and the functions newer than the file format's first version
// written with their "_xlfn." or "_xlfn._xlws." prefix, which also says
// whether the formula is a dynamic-array formula.

#include <string>
#include <string_view>

namespace tarvo::documents {

struct FormulaText {
  std::string text;
  bool dynamic_array = false;
};

FormulaText prepare_formula_text(std::string_view expression);

}  // namespace tarvo::documents
