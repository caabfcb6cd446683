#pragma once

// A PDF as cairo and pango write it: raised and lowered letters inside
// words (a typeset logo, chemical formulas, powers) and justified lines
// whose word gaps are far wider than a space.

#include <filesystem>

namespace tarvo::extract::testing {

void write_cairo_pdf(const std::filesystem::path& path);

}  // namespace tarvo::extract::testing
