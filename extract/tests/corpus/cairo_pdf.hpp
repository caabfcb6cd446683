#pragma once

// A PDF as cairo and pango write it: raised and lowered letters inside
// words (a typeset logo, chemical formulas, powers) and justified lines
// whose word gaps are far wider than a space.

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::extract::testing {

void write_cairo_pdf(const std::filesystem::path& path);

// One page of `lines`, each laid out by pango as a paragraph of its own in
// the direction of its text.
void write_cairo_pdf_lines(const std::filesystem::path& path, const std::vector<std::string>& lines);

}  // namespace tarvo::extract::testing
